// Which renderer this desktop has and whether the web view composites with
// OpenGL on it: software rendering of every kind turns it off, a GPU keeps
// WebKit's own choice, and the user's choice wins over both.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "gtk.acceleration.hpp"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

// A /sys of render nodes, each bound to the named kernel driver.
class FakeSysfs {
public:
    // The process id in the name keeps test processes that run side by side apart. Within one
    // process each instance gets the same path, so a second one made while the first is alive
    // would delete the first one's tree: build them one at a time.
    FakeSysfs() : root_(fs::temp_directory_path() / ("acceleration-test-" + std::to_string(::getpid()))) {
        // Clears what a crashed process with the same id may have left; creating a symlink where
        // one already exists would throw.
        fs::remove_all(root_);
        fs::create_directories(root_ / "class" / "drm");
    }
    // remove_all deletes symlinks without following them, so the loop from a node's "device" back
    // to the GPU folder around it does no harm.
    ~FakeSysfs() { fs::remove_all(root_); }

    // As the kernel lays it out: the class entry leads to the node, whose
    // "device" is the GPU, whose "driver" is the driver bound to it.
    void add_node(const std::string& node, const std::string& driver) {
        const fs::path gpu = root_ / "devices" / ("gpu-" + node);
        const fs::path node_dir = gpu / "drm" / node;
        // Makes the GPU folder on the way, which must exist before the "driver" link can be put in
        // it.
        fs::create_directories(node_dir);
        // Nodes may share a driver: a folder that is already there is accepted.
        fs::create_directories(root_ / "bus" / "drivers" / driver);
        fs::create_directory_symlink(root_ / "bus" / "drivers" / driver, gpu / "driver");
        fs::create_directory_symlink(gpu, node_dir / "device");
        fs::create_directory_symlink(node_dir, root_ / "class" / "drm" / node);
    }
    // A card node is the display side of a GPU, not something to render with.
    void add_card(const std::string& node) { fs::create_directories(root_ / "class" / "drm" / node); }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Stands in for getenv: a missing name gives nullptr, which differs from a variable set to "". The
// lambda holds its own copy of the map, so the caller's may go, but the returned pointers lead
// into that copy and last only as long as it does.
EnvironmentLookup environment_of(const std::map<std::string, std::string>& values) {
    return [values](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

TEST(Acceleration, RendererFromTheEnvironmentAndTheRenderNodes) {
    // Several rows differ in one detail from a neighbour. LIBGL_ALWAYS_SOFTWARE counts by its
    // value, since "0" leaves the GPU in use. One real GPU outweighs a virtual adapter beside it.
    // A host name before the colon in DISPLAY means a remote session, except "unix", and ":10" has
    // no host but is remote through XRDP_SESSION.
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        std::map<std::string, std::string> nodes;  // render node -> driver
        Renderer renderer;
    } cases[] = {
        {"a local GPU", {{"DISPLAY", ":0"}}, {{"renderD128", "i915"}}, Renderer::gpu},
        {"a GPU beside a virtual adapter",
         {{"DISPLAY", ":0"}},
         {{"renderD128", "virtio_gpu"}, {"renderD129", "amdgpu"}},
         Renderer::gpu},
        {"no render node (Xvfb in a container)", {{"DISPLAY", ":99"}}, {}, Renderer::software},
        {"software GL asked for",
         {{"DISPLAY", ":0"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
         {{"renderD128", "i915"}},
         Renderer::software},
        {"software GL turned off again",
         {{"DISPLAY", ":0"}, {"LIBGL_ALWAYS_SOFTWARE", "0"}},
         {{"renderD128", "i915"}},
         Renderer::gpu},
        {"llvmpipe named", {{"GALLIUM_DRIVER", "llvmpipe"}}, {{"renderD128", "amdgpu"}}, Renderer::software},
        {"softpipe named", {{"GALLIUM_DRIVER", "softpipe"}}, {{"renderD128", "amdgpu"}}, Renderer::software},
        {"a hardware gallium driver named",
         {{"GALLIUM_DRIVER", "radeonsi"}},
         {{"renderD128", "amdgpu"}},
         Renderer::gpu},
        {"virtio adapter", {{"DISPLAY", ":0"}}, {{"renderD128", "virtio_gpu"}}, Renderer::virtual_machine},
        {"VMware adapter", {{"DISPLAY", ":0"}}, {{"renderD128", "vmwgfx"}}, Renderer::virtual_machine},
        {"QXL adapter", {{"DISPLAY", ":0"}}, {{"renderD128", "qxl"}}, Renderer::virtual_machine},
        {"X forwarded over SSH",
         {{"DISPLAY", "localhost:10.0"}, {"SSH_CONNECTION", "a b c d"}},
         {{"renderD128", "i915"}},
         Renderer::remote_session},
        {"another host's display",
         {{"DISPLAY", "desk.example:0"}},
         {{"renderD128", "i915"}},
         Renderer::remote_session},
        {"local socket display", {{"DISPLAY", "unix:0"}}, {{"renderD128", "i915"}}, Renderer::gpu},
        {"an xrdp session",
         {{"DISPLAY", ":10"}, {"XRDP_SESSION", "1"}},
         {{"renderD128", "i915"}},
         Renderer::remote_session},
        {"Wayland, no X display",
         {{"WAYLAND_DISPLAY", "wayland-0"}},
         {{"renderD128", "i915"}},
         Renderer::gpu},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case, removed at the end of the pass, so that no render node
        // carries over into the next one.
        FakeSysfs sysfs;
        // Present in each case, so the row without render nodes also shows that a card alone still
        // means software.
        sysfs.add_card("card0");
        for (const auto& [node, driver] : c.nodes) sysfs.add_node(node, driver);
        const auto facts = read_rendering_facts(environment_of(c.environment), sysfs.root());
        EXPECT_EQ(classify_renderer(facts), c.renderer) << c.name;
    }
}

// The lookup finds no variable and the folder does not exist: reading the facts must cope with
// that without throwing, and the result is the same as for a /sys without render nodes.
TEST(Acceleration, AMachineWithoutDrmClassIsSoftware) {
    const auto facts = read_rendering_facts(environment_of({}), "/nonexistent-sysfs");
    EXPECT_EQ(classify_renderer(facts), Renderer::software);
}

TEST(Acceleration, PolicyByRendererAndTheUsersChoice) {
    constexpr auto never = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    constexpr auto always = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    // Left empty on purpose: it equals only an empty result, which stands for setting no policy at
    // all, and not any of WebKit's policy values.
    const std::optional<WebKitHardwareAccelerationPolicy> engine_default;
    // With the automatic choice the renderer decides; the other two choices give their own policy
    // whatever the renderer, so "always" holds even on software rendering.
    const struct {
        Renderer renderer;
        AccelerationChoice choice;
        std::optional<WebKitHardwareAccelerationPolicy> policy;
    } cases[] = {
        {Renderer::gpu, AccelerationChoice::automatic, engine_default},
        {Renderer::software, AccelerationChoice::automatic, never},
        {Renderer::virtual_machine, AccelerationChoice::automatic, never},
        {Renderer::remote_session, AccelerationChoice::automatic, never},
        {Renderer::gpu, AccelerationChoice::never, never},
        {Renderer::software, AccelerationChoice::always, always},
        {Renderer::virtual_machine, AccelerationChoice::always, always},
        {Renderer::remote_session, AccelerationChoice::never, never},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acceleration_policy(c.renderer, c.choice), c.policy)
            << int(c.renderer) << " " << int(c.choice);
}

TEST(Acceleration, TheUsersChoiceFromItsText) {
    // An empty choice means the text was not understood, which is kept apart from automatic:
    // unset, "" and "auto" are automatic, while "NEVER" fails because case matters.
    const struct {
        const char* text;
        std::optional<AccelerationChoice> choice;
    } cases[] = {
        {nullptr, AccelerationChoice::automatic},
        {"", AccelerationChoice::automatic},
        {"auto", AccelerationChoice::automatic},
        {"never", AccelerationChoice::never},
        {"always", AccelerationChoice::always},
        {"NEVER", std::nullopt},
        {"on", std::nullopt},
        {"0", std::nullopt},
    };
    // The message needs its own null check, as the first case has no text to print.
    for (const auto& c : cases)
        EXPECT_EQ(parse_acceleration_choice(c.text), c.choice) << (c.text ? c.text : "(unset)");
}

}  // namespace
}  // namespace shell::gtk
