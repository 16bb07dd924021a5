// Whether the web view composites with OpenGL: see gtk.acceleration.hpp.

#include "gtk.acceleration.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace shell::gtk {
namespace {

constexpr const char* choice_variable = "FOTOLOOM_HARDWARE_ACCELERATION";

// Null, empty and exactly "0" count as off; any other text counts as on, even "00" or "no".
bool set_and_not_zero(const char* value) { return value && *value && std::strcmp(value, "0") != 0; }

// Either signal is enough. Driver names must match whole and in lower case, so a value such as
// "llvmpipe,x" does not count.
bool software_gl_forced(const EnvironmentLookup& environment) {
    if (set_and_not_zero(environment("LIBGL_ALWAYS_SOFTWARE"))) return true;
    for (const char* name : {"GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE"}) {
        const char* value = environment(name);
        // An unset variable has to be skipped here, because comparing a string_view with a null
        // pointer is undefined behaviour.
        if (!value) continue;
        for (std::string_view software : {"llvmpipe", "softpipe", "swrast", "swr"})
            if (software == value) return true;
    }
    return false;
}

// "host:0" or "localhost:10.0" (forwarded over SSH) is drawn elsewhere; ":0"
// and a local socket path are this machine's. xrdp marks its sessions.
bool remote_display(const EnvironmentLookup& environment) {
    // The variable's presence alone counts, even with an empty value.
    if (environment("XRDP_SESSION")) return true;
    const char* display = environment("DISPLAY");
    // No display name at all is taken as local, as in a Wayland session without an X server.
    if (!display || !*display || display[0] == ':' || display[0] == '/') return false;
    const std::string_view text = display;
    // The last colon splits host from display number, so a host that itself contains colons stays
    // whole. "localhost:10.0" gives the host "localhost" and is remote; "unix:0" names the local
    // socket and is not.
    const auto colon = text.rfind(':');
    return colon != std::string_view::npos && colon > 0 && text.substr(0, colon) != "unix";
}

// Render nodes are what a GPU offers processes to draw with; without one,
// Mesa draws on the processor.
std::vector<std::string> render_node_drivers(const std::filesystem::path& sysfs) {
    std::vector<std::string> drivers;
    std::error_code error;
    // If the directory cannot be opened, the error overload yields an empty range instead of
    // throwing, and the empty list later classifies as software.
    for (const auto& entry : std::filesystem::directory_iterator(sysfs / "class" / "drm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) != 0) continue;
        std::error_code ignored;
        // The link's last path component is the driver's name: a target ending in "drivers/i915"
        // gives "i915". A node whose link cannot be read is still listed, with an empty name, and
        // so counts as a real GPU.
        const auto driver = std::filesystem::read_symlink(entry.path() / "device" / "driver", ignored);
        drivers.push_back(ignored ? std::string() : driver.filename().string());
    }
    // Directory order is unspecified; sorting gives the same list for the same machine.
    std::sort(drivers.begin(), drivers.end());
    return drivers;
}

// The display adapters of virtual machines: the host's GPU is not theirs to
// use (passing a real GPU through shows that GPU's own driver instead).
bool virtual_adapter(const std::string& driver) {
    // The size must equal the number of names: a spare slot would be an empty view and match the
    // empty name of an unreadable driver link.
    constexpr std::array<std::string_view, 7> adapters = {"virtio_gpu", "virtio-gpu", "vmwgfx",    "qxl",
                                                          "bochs",      "vboxvideo",  "hyperv_drm"};
    return std::find(adapters.begin(), adapters.end(), driver) != adapters.end();
}

}  // namespace

RenderingFacts read_rendering_facts(const EnvironmentLookup& environment,
                                    const std::filesystem::path& sysfs) {
    // The values follow the field order of RenderingFacts; the two flags are both bool, so
    // swapping them would still compile.
    return {software_gl_forced(environment), remote_display(environment), render_node_drivers(sysfs)};
}

// The order is the precedence: forced software or a remote display wins over whatever GPU the
// machine has.
Renderer classify_renderer(const RenderingFacts& facts) {
    if (facts.software_forced) return Renderer::software;
    if (facts.remote_display) return Renderer::remote_session;
    // This must come before all_of, which is true for an empty list and would report a virtual
    // machine.
    if (facts.gpu_drivers.empty()) return Renderer::software;
    // One other driver is enough for gpu: {"i915", "virtio_gpu"} does not classify as a virtual
    // machine.
    if (std::all_of(facts.gpu_drivers.begin(), facts.gpu_drivers.end(), virtual_adapter))
        return Renderer::virtual_machine;
    return Renderer::gpu;
}

// Unset and empty both mean automatic. Matching is case-sensitive, so "Never" gives none, which
// lets the caller report it.
std::optional<AccelerationChoice> parse_acceleration_choice(const char* text) {
    if (!text || !*text) return AccelerationChoice::automatic;
    const std::string_view value = text;
    if (value == "auto") return AccelerationChoice::automatic;
    if (value == "never") return AccelerationChoice::never;
    if (value == "always") return AccelerationChoice::always;
    return std::nullopt;
}

std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy(Renderer renderer,
                                                                    AccelerationChoice choice) {
    // An explicit choice wins whatever the renderer; only automatic goes on to look at it.
    switch (choice) {
        case AccelerationChoice::never:
            return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
        case AccelerationChoice::always:
            return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
        case AccelerationChoice::automatic:
            break;
    }
    if (renderer == Renderer::gpu) return std::nullopt;
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void apply_acceleration_policy(WebKitSettings* settings) {
    const char* text = std::getenv(choice_variable);
    auto choice = parse_acceleration_choice(text);
    if (!choice) {
        // The text cannot be null here, since a null one parses as automatic.
        std::fprintf(stderr, "[shell] %s=%s is none of auto, never, always: auto\n", choice_variable, text);
        choice = AccelerationChoice::automatic;
    }
    const auto facts = read_rendering_facts([](const char* name) { return std::getenv(name); }, "/sys");
    if (const auto policy = acceleration_policy(classify_renderer(facts), *choice))
        webkit_settings_set_hardware_acceleration_policy(settings, *policy);
}

}  // namespace shell::gtk
