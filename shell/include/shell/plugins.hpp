#pragma once
// The shell's own plugins. Each switches on one facility of the backend when
// the application is built.

#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// Start at login through a per-user login entry named after the product,
// which starts the running executable with `args`. Registered as managed
// state by the autostart plugin.
class Autostart {
public:
    Autostart(App app, std::vector<std::string> args) : app_(std::move(app)), args_(std::move(args)) {}
    Result<void> enable();
    Result<void> disable();

private:
    App app_;
    std::vector<std::string> args_;
};

using SecondInstanceCallback =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;

namespace plugins {

// Opens addresses with the default handler; with `intercept_links`, link
// clicks meant for a new browsing context go to the new-window handler.
Plugin opener(bool intercept_links);
// One running copy per identifier; a second launch hands over and ends.
Plugin single_instance(SecondInstanceCallback callback);
Plugin autostart(std::vector<std::string> args);
Plugin notification();

}  // namespace plugins
}  // namespace shell
