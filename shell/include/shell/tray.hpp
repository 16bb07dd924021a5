#pragma once
// Tray icon and its menu.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace shell {

struct MenuItem {
    enum class Kind { normal, check, separator };
    Kind kind = Kind::normal;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;

    static MenuItem normal(std::string id, std::string label, bool enabled = true) {
        return {Kind::normal, std::move(id), std::move(label), enabled, false};
    }
    static MenuItem check(std::string id, std::string label, bool checked, bool enabled = true) {
        return {Kind::check, std::move(id), std::move(label), enabled, checked};
    }
    static MenuItem separator() { return {Kind::separator, {}, {}, true, false}; }

    bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    enum class Button { left, right, middle };
    enum class ButtonState { up, down };
    Kind kind = Kind::click;
    Button button = Button::left;
    ButtonState state = ButtonState::up;
};

// Both handlers run on the main thread. The shell never calls the menu
// handler for a disabled item or a separator.
using MenuHandler = std::function<void(const std::string& item_id)>;
using TrayIconHandler = std::function<void(const TrayIconEvent&)>;

struct TrayOptions {
    std::string id;
    Icon icon;
    Menu menu;
    std::string tooltip;
    bool menu_on_left_click = false;
    MenuHandler on_menu;
    TrayIconHandler on_icon;
};

class Core;
class TrayImpl;

// A copyable handle to a tray icon.
class Tray {
public:
    Tray() = default;
    Tray(std::shared_ptr<Core> core, std::shared_ptr<TrayImpl> impl)
        : core_(std::move(core)), impl_(std::move(impl)) {}
    const std::string& id() const;
    // Replaces the whole menu. Like window operations, these dispatch to the
    // main thread when called elsewhere.
    Result<void> set_menu(const Menu& menu);
    Result<void> set_visible(bool visible);
    // Whether a notification area shows the icon now (TrayImpl::hosted). Any thread.
    bool hosted() const;
    TrayImpl* impl() const { return impl_.get(); }

private:
    std::shared_ptr<Core> core_;
    std::shared_ptr<TrayImpl> impl_;
};

}  // namespace shell
