// The executable: the application on the desktop backend.

#include <cstdio>

#include "fotoloom/app.hpp"
#include "shell/gtk/backend.hpp"

int main(int argc, char** argv) {
    const int status = fotoloom::run(shell::Builder(shell::gtk::make_backend()), {argv, argv + argc});
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
