// The application builder: plugins by name and in order, the declared
// windows, and how a setup error ends the loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/testing/test_shell.hpp"

namespace shell {
namespace {

using ::testing::HasSubstr;

// Checks how the builder turns plugins, declared windows and a setup function into a running
// application, and where a failure at each stage shows up. Plugins are initialised inside build,
// so their errors come back from build. Setup belongs to the running loop, so its error appears as
// an exit status and a line on standard error. The helper's plugins append a tag to a log held by
// reference, which must outlive them; the tag is separate from the name so that two plugins of one
// name can be told apart.
Plugin recording(std::string name, std::vector<std::string>& log, std::string tag) {
    return {name, [&log, tag](App&) -> Result<void> {
                log.push_back(tag);
                return success();
            }};
}

TEST(Builder, PluginsInitialisedInRegistrationOrderAndReplacedByName) {
    testing::TestShell shell;
    std::vector<std::string> log;
    auto builder = shell.builder();
    // The second "a" takes over the first slot instead of joining the end, so the log starts with
    // a2 and a1 never appears.
    builder.plugin(recording("a", log, "a1"))
        .plugin(recording("b", log, "b"))
        .plugin(recording("c", log, "c"))
        .plugin(recording("a", log, "a2"));  // replaces "a" in its place
    EXPECT_EQ(builder.plugin_names(), (std::vector<std::string>{"a", "b", "c"}));
    auto app = builder.build({}, {"prog"});
    ASSERT_TRUE(app.ok()) << app.error();
    EXPECT_EQ(log, (std::vector<std::string>{"a2", "b", "c"}));
}

TEST(Builder, APluginErrorFailsTheBuildAndStopsLaterPlugins) {
    testing::TestShell shell;
    std::vector<std::string> log;
    auto builder = shell.builder();
    builder.plugin({"broken", [](App&) -> Result<void> { return error("no bus"); }})
        .plugin(recording("later", log, "later"));
    auto app = builder.build({}, {"prog"});
    ASSERT_FALSE(app.ok());
    // The plugin's name is put before its own message, which tells the reader of the error which
    // plugin failed.
    EXPECT_EQ(app.error(), "broken: no bus");
    EXPECT_TRUE(log.empty());
}

TEST(Builder, DeclaredWindowsAreNeverOpenedAtStart) {
    testing::TestShell shell;
    Config config;
    config.windows.push_back({.label = "main",
                              .url = "index.html",
                              .title = "T",
                              .width = 1,
                              .height = 1,
                              .create_at_start = false});
    auto app = shell.start(shell.builder(), config);
    EXPECT_TRUE(shell.window_labels().empty());

    testing::TestShell other;
    config.windows[0].create_at_start = true;
    // With the flag set, the same window makes build itself fail, so no loop is needed to see the
    // refusal.
    EXPECT_FALSE(other.builder().build(config, {"prog"}).ok());
}

TEST(Builder, SetupRunsOnceOnTheMainThreadWithTheArguments) {
    testing::TestShell shell;
    int runs = 0;
    bool on_main = false;
    std::vector<std::string> args;
    auto builder = shell.builder();
    builder.setup([&](App& app) -> Result<void> {
        ++runs;
        on_main = app.on_main_thread();
        args = app.args();
        return success();
    });
    shell.start(std::move(builder), {}, {"prog", "--start-minimised"});
    // Setup writes the captured variables on the main thread, so they are read only after the
    // queue has been drained.
    shell.drain();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(on_main);
    EXPECT_EQ(args, (std::vector<std::string>{"prog", "--start-minimised"}));
}

TEST(Builder, SetupErrorEndsTheLoopWithStatusOne) {
    testing::TestShell shell;
    auto builder = shell.builder();
    builder.setup([](App&) -> Result<void> { return error("settings: Is a directory"); });
    auto app = builder.build({}, {"prog"});
    // Build succeeds even though setup is bound to fail, because setup has not run yet at this
    // point.
    ASSERT_TRUE(app.ok());
    ::testing::internal::CaptureStderr();
    shell.start_loop([app]() mutable { return Builder::run(app.value()); });
    const auto status = shell.wait_exit();
    // Taken after wait_exit, so the loop has ended and its message is already in the captured
    // text.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_THAT(err, HasSubstr("Failed to setup app: settings: Is a directory\n"));
}

TEST(Builder, ExitStatusIsReturnedByRun) {
    testing::TestShell shell;
    auto app = shell.start(shell.builder());
    // Seven differs from both a normal 0 and the 1 of a failed setup, so the status can only come
    // from this call.
    app.exit(7);
    EXPECT_EQ(shell.wait_exit(), 7);
}

}  // namespace
}  // namespace shell
