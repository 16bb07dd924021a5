// The configuration record, built once at start from the build settings.

#include "fotoloom/config.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "fotoloom/build_settings.hpp"
#include "fotoloom/inert_record.hpp"
#include "fotoloom/service_sites.hpp"
#include "shell/installation.hpp"
#include "shell/thread.hpp"

namespace fotoloom {

namespace {

constexpr std::uint8_t icon_rgba[] = {
#include "assets/fotoloom_icon.rgba.inc"
};
// default_icon states the width and height again by hand, so an asset of another size has to stop
// the build here: 32 * 32 pixels at 4 bytes each make 4096 bytes.
static_assert(sizeof icon_rgba == 32 * 32 * 4, "the default icon is 32 x 32 RGBA");

shell::UpdaterSettings updater_settings() {
    shell::UpdaterSettings u;
    for (auto endpoint : build::updater_endpoints) u.endpoints.emplace_back(endpoint);
    u.pubkey = build::updater_pubkey;
    u.install_mode = "passive";
    // One executable ships in both Windows packages: the package that put
    // it where it runs says which kind updates it. A copy no installer put
    // there keeps the kind it was built for.
    u.bundle_type = build::bundle_type;
    if (auto installed = shell::recorded_installation(std::string(build::identifier))) {
        u.bundle_type = installed->kind;
        u.per_machine = installed->per_machine;
    }
    u.install_allowed = build::updater_install;
    u.extra_ca_file = build::updater_extra_ca;
    return u;
}

shell::Icon default_icon() {
    return {.width = 32,
            .height = 32,
            .rgba = std::vector<std::uint8_t>(std::begin(icon_rgba), std::end(icon_rgba))};
}

}  // namespace

shell::Config make_config() {
    shell::Config c;
    c.product_name = product_name;
    c.version = build::version;
    c.identifier = build::identifier;
    c.authors = "Fotoloom Studio";
    c.description = "Fotoloom Desktop: the Fotoloom service in a native web view shell";
    c.slug = "fotoloom";
    c.windows = {declared_window()};
    c.security = security();
    c.updater = updater_settings();
    c.assets = {declared_page()};
    c.default_icon = default_icon();
    c.own_sites = service_sites();
    return c;
}

// Builds the record on a thread with a stack of config_thread_stack and hands it back through two
// locals captured by reference. Both are read right after the call, so run_on_thread must not
// return before the body has ended.
shell::Result<shell::Config> build_config_on_thread() {
    std::optional<shell::Config> config;
    std::string failure;
    auto started = shell::run_on_thread("config", config_thread_stack, [&] {
        try {
            config = make_config();
        } catch (const std::exception& e) {
            // config stays empty, which is how the failure is told below; the text is copied
            // because the exception ends with this handler.
            failure = e.what();
        }
    });
    // The size in this text is typed by hand and does not follow config_thread_stack.
    if (!started) return shell::error("unable to create thread with 8MiB stack");
    if (!config) return shell::error("failed to create the generated configuration: " + failure);
    return std::move(*config);
}

}  // namespace fotoloom
