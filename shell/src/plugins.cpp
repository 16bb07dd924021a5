/*
 * Builds the optional parts of an application, each as a name and a setup function that receives
 * the App and switches the feature on in its backend. Autostart differs: its setup registers an
 * object with the app, through which the login entry is turned on or off later.
 */
#include "shell/plugins.hpp"

#include "shell/backend.hpp"

namespace shell {

Result<void> Autostart::enable() { return app_.backend().autostart_enable(args_); }
Result<void> Autostart::disable() { return app_.backend().autostart_disable(); }

namespace plugins {

Plugin opener(bool intercept_links) {
    return {"opener", [intercept_links](App& app) -> Result<void> {
                app.backend().intercept_links(intercept_links);
                return success();
            }};
}

Plugin single_instance(SecondInstanceCallback callback) {
    return {"single-instance", [callback](App& app) -> Result<void> {
                // The backend keeps this handler beyond the setup call, so it holds its own copy
                // of `app` rather than the reference.
                app.backend().single_instance([app, callback](std::vector<std::string> args, std::string cwd) mutable {
                    callback(app, args, cwd);
                });
                return success();
            }};
}

Plugin autostart(std::vector<std::string> args) {
    return {"autostart", [args](App& app) -> Result<void> {
                // manage refuses a second Autostart, which makes the setup fail instead of
                // replacing the first one's arguments.
                if (!app.manage(std::make_shared<Autostart>(app, args))) return error("already registered");
                return success();
            }};
}

Plugin notification() {
    return {"notification", [](App& app) -> Result<void> {
                app.backend().notifications(true);
                return success();
            }};
}

}  // namespace plugins
}  // namespace shell
