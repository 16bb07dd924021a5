#pragma once
// Whether the web view composites its pages with OpenGL. Where nothing but
// the processor renders anyway (Mesa's llvmpipe or softpipe, a virtual
// machine's display adapter, a remote session), GL compositing only adds a
// software GL stack to the web process: measured under Xvfb with llvmpipe,
// turning it off keeps about 88 MiB (30 %) less for the whole life of a
// client that was shown once, and paints its first show after a minimised
// start in 0.3 s instead of 1.2-2.6 s, with the same pixels. Where a GPU
// renders, WebKit's own choice stays: scrolling image grids, animations and
// video lean on it there.
//
// A user whose page needs the other choice sets FOTOLOOM_HARDWARE_ACCELERATION
// to "never", "always" or "auto" (the default). It is a rendering preference
// of this desktop's web engine, read where the engine's own variables are,
// and changes nothing the application builds in.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

enum class Renderer { gpu, software, virtual_machine, remote_session };

enum class AccelerationChoice { automatic, never, always };

// What decides the renderer, read from the environment and the kernel.
struct RenderingFacts {
    bool software_forced = false;          // LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER=llvmpipe...
    bool remote_display = false;           // an X display on another host, an RDP session
    std::vector<std::string> gpu_drivers;  // the kernel drivers of the render nodes
};

using EnvironmentLookup = std::function<const char*(const char*)>;

// `sysfs` is normally "/sys".
RenderingFacts read_rendering_facts(const EnvironmentLookup& environment, const std::filesystem::path& sysfs);

Renderer classify_renderer(const RenderingFacts& facts);

// The user's choice from the variable's text; none for a text it does not know.
std::optional<AccelerationChoice> parse_acceleration_choice(const char* text);

// The policy to set, or none to leave WebKit's own.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy(Renderer renderer,
                                                                    AccelerationChoice choice);

// Reads the facts and the user's choice of this process and sets the policy
// on a web view's settings.
void apply_acceleration_policy(WebKitSettings* settings);

}  // namespace shell::gtk
