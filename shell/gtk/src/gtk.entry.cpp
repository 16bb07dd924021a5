// The Linux entry point: the arguments are the bytes they are.
#include "shell/gtk/backend.hpp"
#include "shell/program.hpp"

int main(int argc, char** argv) { shell::program_main({{argv, argv + argc}, shell::gtk::make_backend}); }
