// The executable: the application on the desktop backend.

#include <cstdio>
#include <cstdlib>

#include "fotoloom/app.hpp"
#include "shell/gtk/backend.hpp"

int main(int argc, char** argv) {
    const int status = fotoloom::run(shell::Builder(shell::gtk::make_backend()), {argv, argv + argc});
    // Threads that live as long as the application (the cookie poll, the
    // update checks) may still be at work: end without running static
    // destructors and library exit handlers under their feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
