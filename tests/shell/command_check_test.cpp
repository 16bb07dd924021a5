// The command check: a command runs only when a permission set names it,
// matches the calling window and admits the kind of content.

#include <gtest/gtest.h>

#include "shell/config.hpp"

namespace shell {
namespace {

// Runs command_allowed over a table of calls against two permission sets, one tied to the window
// main and local content, the other open to every label and to remote content. A call passes when
// a single set names the command, matches the label and admits the content; conditions met by
// different sets do not add up. No shell is started, since the answer depends on the arguments
// alone.
TEST(CommandCheck, Table) {
    Security security;
    security.permissions.push_back({.identifier = "main-local",
                                    .window_labels = {"main"},
                                    .commands = {"opener:open-url", "window:show"},
                                    .local_only = true});
    security.permissions.push_back({.identifier = "any-remote",
                                    .window_labels = {"*"},
                                    .commands = {"event:listen"},
                                    .local_only = false});
    struct Case {
        std::string command;
        std::string label;
        ContentKind content;
        bool allowed;
    };
    // Names are compared whole: neither the label mainx nor the command opener:open passes as a
    // near match. A set that is not local_only admits local content too.
    const Case cases[] = {
        {"opener:open-url", "main", ContentKind::local, true},
        {"opener:open-url", "main", ContentKind::remote, false},
        {"opener:open-url", "mainx", ContentKind::local, false},
        {"opener:open-url", "", ContentKind::local, false},
        {"opener:open", "main", ContentKind::local, false},
        {"window:show", "main", ContentKind::local, true},
        {"event:listen", "anything", ContentKind::remote, true},
        {"event:listen", "main", ContentKind::local, true},
        {"event:emit", "main", ContentKind::local, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_allowed(security, c.command, c.label, c.content), c.allowed)
            << c.command << " from " << c.label;
    }
    // With no permission sets at all, the answer is a refusal.
    EXPECT_FALSE(command_allowed(Security{}, "opener:open-url", "main", ContentKind::local));
}

}  // namespace
}  // namespace shell
