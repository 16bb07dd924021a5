#pragma once
// The GTK backend's own declarations, shared by its gtk.*.cpp files.

#include <gtk/gtk.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtk.file_notices.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

// A forward declaration is enough for the shared_ptr member; the full class is needed only where
// the watch is created.
class ConnectivityWatch;

class GtkBackend final : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;

    Result<void> init(const Config& config, Host& host) override;

    int run(std::function<void()> ready) override;
    // A false result means the loop has ended and the work was dropped without running.
    bool dispatch(std::function<void()> work) override;
    // Delays are clamped to the range of a guint, so -5 ms runs as 0 ms, on the next turn of the
    // loop.
    bool dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    bool on_main_thread() const override;
    // On false the work will not run, so the caller must handle it; notify then shows the
    // notification itself.
    bool spawn(std::function<void()> work) override;
    void exit(int code) override;
    void cleanup_before_exit() override;
    // Flushes the standard streams and leaves through _exit, so no destructors or atexit handlers
    // run.
    void terminate(int code) override;

    Result<std::shared_ptr<WindowImpl>> create_window(const WindowOptions& options,
                                                      const Icon& default_icon) override;
    Result<std::shared_ptr<TrayImpl>> create_tray(const TrayOptions& options) override;

    Result<std::filesystem::path> app_data_dir(const std::string& identifier) override;
    Result<std::filesystem::path> local_data_dir(const std::string& identifier) override;
    Result<std::filesystem::path> downloads_dir() override;
    std::optional<std::filesystem::path> home_dir() override;
    std::filesystem::path executable_path() override;
    std::optional<unsigned> user_file_mask() override { return user_umask_; }
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> notify_file(const std::string& title, const std::string& body,
                             const std::filesystem::path& file) override;
    Result<void> open_url(const std::string& url) override;
    void message_box(const std::string& title, const std::string& text, BoxKind kind) override;
    // A desktop start keeps standard error in the session's journal, a
    // terminal start shows it: the line says it all.
    void tell_start_failed(const std::string&) override {}
    Result<void> launch(const std::filesystem::path& program, const std::vector<std::string>& args) override;

    void intercept_links(bool on) override { intercept_links_ = on; }
    void single_instance(SecondLaunch on_second) override;
    Result<void> autostart_enable(const std::vector<std::string>& args) override;
    Result<void> autostart_disable() override;
    bool autostart_enabled() override;
    void notifications(bool on) override;
    DataProtection& data_protection() override;
    void watch_connectivity(std::function<void(const std::string&)> regained) override;

    // For the window and tray files.
    Host& host() { return *host_; }
    const Config& config() const { return config_; }
    bool links_intercepted() const { return intercept_links_; }
    // The user's file mask, which this process does not use (gtk.private_files.hpp).
    mode_t user_umask() const { return user_umask_; }

private:
    static int on_command_line_cb(GApplication*, GApplicationCommandLine*, gpointer self);
    void command_line(GApplicationCommandLine* command_line);

    Config config_;
    Host* host_ = nullptr;
    mode_t user_umask_ = 022;
    GtkApplication* application_ = nullptr;
    std::thread::id main_thread_;
    std::function<void()> ready_;
    GtkWidget* open_box_ = nullptr;  // the message box open now; main thread
    bool ready_called_ = false;
    std::atomic<bool> loop_ended_{false};
    std::atomic<int> exit_code_{0};
    GThreadPool* pool_ = nullptr;
    std::mutex pool_mutex_;

    bool single_instance_ = false;
    SecondLaunch on_second_;
    std::atomic<bool> intercept_links_{false};
    std::atomic<bool> notifications_ = false;
    std::shared_ptr<DataProtection> protection_;
    std::shared_ptr<ConnectivityWatch> connectivity_;  // gtk.connectivity.cpp
    std::shared_ptr<FileNotices> file_notices_ = std::make_shared<FileNotices>();
};

// Windows (gtk.window.cpp) and tray icons (gtk.tray.cpp).
Result<std::shared_ptr<WindowImpl>> make_window(GtkBackend& backend, const WindowOptions& options,
                                                const Icon& default_icon);
Result<std::shared_ptr<TrayImpl>> make_tray(GtkBackend& backend, const TrayOptions& options);

// Whether the icon theme has `name` (the installed program's icon, named
// after its identifier), so that the desktop can draw it at any size.
bool themed_icon(const std::string& name);

// A pixbuf copied from an RGBA icon; null when the icon is empty or malformed.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

}  // namespace shell::gtk
