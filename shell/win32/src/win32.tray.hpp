#pragma once
// The notification-area icon: Shell_NotifyIconW (version 4) on a hidden
// window of its own, which receives the icon's messages, the menu's choice
// and the taskbar's restart.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>

#include "shell/tray.hpp"
#include "win32.backend.hpp"

namespace shell::win32 {

// Message the icon sends to its window.
inline constexpr UINT tray_callback_message = WM_APP + 10;
// The command id of the menu item at `index`; 0 is "nothing chosen".
inline constexpr UINT menu_command(std::size_t index) { return static_cast<UINT>(index + 1); }

// A popup menu showing `menu`: labels, check marks, disabled items and
// separators, each item with `menu_command(index)`. Free it with DestroyMenu.
HMENU build_popup_menu(const Menu& menu);

// How the icon reaches the notification area: Shell_NotifyIconW.
using NotifyIconCall = BOOL (*)(DWORD message, NOTIFYICONDATAW* data);
// Opens the folder of a file with the file selected; runs on a worker.
using FileReveal = void (*)(const std::filesystem::path& file);

// Explorer showing `file` selected in its folder (win32.desktop.cpp).
void reveal_in_folder(const std::filesystem::path& file);

class Win32Tray final : public TrayImpl {
public:
    Win32Tray(Win32Backend& backend, const TrayOptions& options, NotifyIconCall call = Shell_NotifyIconW,
              FileReveal reveal = reveal_in_folder);
    ~Win32Tray() override;

    Result<void> start();
    const std::string& id() const override { return options_.id; }
    Result<void> set_menu(const Menu& menu) override;
    Result<void> set_visible(bool visible) override;

    // Shown at once, or as soon as the icon is in the notification area. A
    // click on a balloon with a `file` shows the file in its folder.
    Result<void> balloon(const std::string& title, const std::string& body,
                         const std::filesystem::path& file = {});
    void remove_icon();

    // The window and icon id that name the icon to the shell.
    HWND window() const { return hwnd_; }
    static constexpr UINT icon_id = 1;

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    NOTIFYICONDATAW icon_data(UINT flags) const;
    bool add_icon();
    // Tries again until the notification area takes the icon.
    void keep_adding();
    void show_waiting_balloons();
    struct Balloon {
        std::string title;
        std::string body;
        std::filesystem::path file;
    };
    Result<void> show_balloon_now(const Balloon& balloon);
    // The balloon on show was clicked, or went.
    void balloon_clicked();
    void icon_message(UINT event, POINT at);
    void icon_event(TrayIconEvent::Kind kind, TrayIconEvent::Button button);
    void show_menu(POINT at);
    void choose(UINT command);

    Win32Backend& backend_;
    TrayOptions options_;
    NotifyIconCall call_;
    FileReveal reveal_;
    int add_tries_ = 0;
    std::deque<Balloon> waiting_balloons_;
    // The file of the balloon on show, if it has one; one balloon shows at a
    // time, and a new one replaces it.
    std::filesystem::path shown_file_;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    UINT taskbar_created_ = 0;
    bool visible_ = true;
    std::atomic<bool> added_{false};  // also read by cleanup_before_exit
};

}  // namespace shell::win32
