// Prints the build settings compiled into the application, one per line.
// Built on demand only (target fotoloom_build_settings_probe), so that a test
// can check that settings given at configure time reach the program.

#include <iostream>

#include "fotoloom/build_settings.hpp"

int main() {
    namespace b = fotoloom::build;
    std::cout << "version=" << b::version << "\n";
    std::cout << "home_url=" << b::home_url << "\n";
    std::cout << "cookie_domains=";
    for (std::size_t i = 0; i < b::cookie_domains.size(); ++i)
        std::cout << (i ? "," : "") << b::cookie_domains[i];
    std::cout << "\n";
    std::cout << "updater_install=" << b::updater_install << "\n";
    std::cout << "bundle_type=" << b::bundle_type << "\n";
    return 0;
}
