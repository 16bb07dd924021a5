#pragma once
// The Win32 backend's own declarations, shared by its win32.*.cpp files.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace shell::win32 {

using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

class Win32Tray;

class Win32Backend final : public Backend {
public:
    Win32Backend();
    ~Win32Backend() override;

    Result<void> init(const Config& config, Host& host) override;

    int run(std::function<void()> ready) override;
    bool dispatch(std::function<void()> work) override;
    bool dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    bool on_main_thread() const override;
    bool spawn(std::function<void()> work) override;
    void exit(int code) override;
    void cleanup_before_exit() override;
    void terminate(int code) override;

    Result<std::shared_ptr<WindowImpl>> create_window(const WindowOptions& options,
                                                      const Icon& default_icon) override;
    Result<std::shared_ptr<TrayImpl>> create_tray(const TrayOptions& options) override;

    Result<std::filesystem::path> app_data_dir(const std::string& identifier) override;
    Result<std::filesystem::path> local_data_dir(const std::string& identifier) override;
    Result<std::filesystem::path> downloads_dir() override;
    std::optional<std::filesystem::path> home_dir() override;
    std::filesystem::path executable_path() override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> notify_file(const std::string& title, const std::string& body,
                             const std::filesystem::path& file) override;
    Result<void> open_url(const std::string& url) override;
    void message_box(const std::string& title, const std::string& text, BoxKind kind) override;
    void tell_start_failed(const std::string& line) override;
    Result<void> launch(const std::filesystem::path& program, const std::vector<std::string>& args) override;

    void intercept_links(bool on) override { intercept_links_ = on; }
    void single_instance(SecondLaunch on_second) override;
    Result<void> autostart_enable(const std::vector<std::string>& args) override;
    Result<void> autostart_disable() override;
    bool autostart_enabled() override;
    void notifications(bool on) override { notifications_ = on; }
    DataProtection& data_protection() override;
    void watch_connectivity(std::function<void(const std::string&)> regained) override;

    // For the window, tray and instance files.
    Host& host() { return *host_; }
    const Config& config() const { return config_; }
    bool links_intercepted() const { return intercept_links_; }
    // The message-only window that carries dispatched work and hand-overs.
    HWND dispatcher() const { return dispatcher_; }
    void second_launch(std::vector<std::string> args, std::string cwd);
    // Runs the loop's messages until `exit` has been called or `timeout`
    // has passed; the end of the session waits here (win32.session.cpp).
    void serve_until_exit(std::chrono::milliseconds timeout);
    // The computer woke from sleep (a top-level window heard it); an IP
    // interface changed. Main thread.
    void resumed();
    void network_changed();

private:
    static LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    Result<void> create_dispatcher();
    // The hidden top-level window that hears the end of the desktop session.
    Result<void> create_session_window();
    void run_queued_work();
    void run_timer(UINT_PTR id);
    void stop_watching_connectivity();
    void forget_dead_trays();
    // Moves the data earlier versions kept in the roaming folder (win32.desktop.cpp).
    void adopt_roaming_data(const std::string& identifier);
    void remove_tray_icons();

    Config config_;
    Host* host_ = nullptr;
    DWORD main_thread_ = 0;
    HWND dispatcher_ = nullptr;
    HWND session_window_ = nullptr;
    std::function<void()> ready_;

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    std::atomic<bool> accepting_{true};
    std::atomic<int> exit_code_{0};

    // Timers of dispatch_after, on the dispatcher window; main thread.
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR next_timer_ = 1;

    // win32.connectivity.cpp; the callback runs on the main thread.
    std::function<void(const std::string&)> regained_;
    HANDLE ip_changes_ = nullptr;

    std::mutex tray_mutex_;
    std::vector<std::weak_ptr<Win32Tray>> trays_;

    bool single_instance_ = false;
    SecondLaunch on_second_;
    HANDLE instance_mutex_ = nullptr;
    std::atomic<bool> intercept_links_{false};
    std::atomic<bool> notifications_{false};
    std::shared_ptr<DataProtection> protection_;
    // Titles of the message boxes open now, the newest last; main thread.
    std::vector<std::wstring> open_boxes_;
};

// Message numbers of the dispatcher window.
inline constexpr UINT work_message = WM_APP + 1;
inline constexpr UINT quit_message = WM_APP + 2;

// Window class of the dispatcher; its window name is the identifier, so
// that a second launch finds the running copy's (win32.instance.cpp).
inline constexpr const wchar_t* dispatcher_class = L"FotoloomShellDispatcher";

// Single instance (win32.instance.cpp).
// Claims the session-wide name of `identifier`; false when a running copy
// holds it. The handle is kept until `release_instance`.
bool claim_instance(const std::string& identifier, HANDLE& mutex);
void release_instance(HANDLE& mutex);
// Hands `args` and the working directory to the running copy and lets it
// take the foreground; false when no running copy answered.
bool hand_to_running_copy(const std::string& identifier, const std::vector<std::string>& args);
// The WM_COPYDATA payload of a hand-over, and back.
std::string encode_hand_over(const std::vector<std::string>& args, const std::string& cwd);
bool decode_hand_over(std::string_view payload, std::vector<std::string>& args, std::string& cwd);
inline constexpr ULONG_PTR hand_over_tag = 0x464C4F4F;  // "FLOO"

// This process's arguments as UTF-8, the program first.
std::vector<std::string> own_arguments();

// Windows (win32.window.cpp) and tray icons (win32.tray.cpp).
Result<std::shared_ptr<WindowImpl>> make_window(Win32Backend& backend, const WindowOptions& options,
                                                const Icon& default_icon);
Result<std::shared_ptr<Win32Tray>> make_tray(Win32Backend& backend, const TrayOptions& options);
// A balloon on `tray`; an error when the icon is not in the notification
// area. A click on it shows `file`, when given, in its folder.
Result<void> show_balloon(Win32Tray& tray, const std::string& title, const std::string& body,
                          const std::filesystem::path& file = {});
void remove_tray_icon(Win32Tray& tray);

}  // namespace shell::win32
