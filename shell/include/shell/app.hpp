#pragma once
// The application: a builder that collects plugins and hooks, and a copyable
// handle to the built application that any thread may use.

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/config.hpp"
#include "shell/protect.hpp"
#include "shell/result.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace shell {

// The icon of a message box: information, or error for a failure.
enum class BoxKind { information, error };

class Backend;
class Core;
class App;

// A named piece of set-up run when the application is built, in registration
// order. Registering a name that is already present replaces the earlier one.
struct Plugin {
    std::string name;
    std::function<Result<void>(App&)> init;
};

using SetupHook = std::function<Result<void>(App&)>;
// Both run on the main thread.
using PageLoadHook = std::function<void(const App&, const Window& webview, const PageLoadEvent&)>;
using WindowEventListener = std::function<void(const App&, const Window&, WindowEvent&)>;
// Main thread. Ends the application, with App::exit when it is done.
using SessionEndHook = std::function<void(const App&)>;
// Main thread; returns at once. Saves, ends nothing.
using SessionQueryHook = std::function<void(const App&)>;
using EventListener = std::function<void(const std::string& payload_json)>;

class App {
public:
    App() = default;
    explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    const Config& config() const;
    // The process's command-line arguments, the program path first.
    const std::vector<std::string>& args() const;

    // --- event loop -------------------------------------------------------
    // Runs `work` on the main thread, after work queued before it. False when
    // the loop no longer accepts work (it has ended).
    bool dispatch(std::function<void()> work) const;
    bool on_main_thread() const;
    // Runs `work` on the shell's worker pool; false when it cannot.
    bool spawn(std::function<void()> work) const;
    // Ends the event loop; `run` then returns `code`.
    void exit(int code) const;
    // Releases what the shell holds before the process is ended by `terminate`.
    void cleanup_before_exit() const;
    // Ends the process at once with `code`. (The testing shell records the
    // code and ends its loop instead, so that this call returns there.)
    void terminate(int code) const;

    // --- managed state ----------------------------------------------------
    // Registers one object per type; false when that type already has one.
    template <class T>
    bool manage(std::shared_ptr<T> state) const {
        return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(state)));
    }
    // The registered object of this type, or null. Any thread.
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_any(typeid(T)));
    }

    // --- events -----------------------------------------------------------
    // Sends `payload` to every listener of `name` (on the calling thread) and
    // to every web view whose page is on one of the configuration's own sites
    // (Config::own_sites), as a DOM CustomEvent on `window` whose detail is
    // the payload; a page of another site, or a frame, hears nothing. Nothing
    // flows back.
    Result<void> emit(const std::string& name, const nlohmann::json& payload) const;
    void listen(const std::string& name, EventListener listener) const;

    // --- windows ----------------------------------------------------------
    // Main thread only. Fails when a window with the label exists.
    Result<Window> create_window(WindowOptions options) const;
    std::optional<Window> get_window(const std::string& label) const;
    std::vector<Window> windows() const;

    // --- tray ---------------------------------------------------------------
    Result<Tray> create_tray(TrayOptions options) const;
    std::optional<Tray> get_tray(const std::string& id) const;

    // --- paths --------------------------------------------------------------
    // The per-user application data folder (settings, the session) joined
    // with the identifier: on Windows the local one (Backend::app_data_dir).
    Result<std::filesystem::path> app_data_dir() const;
    // The per-user folder for this computer's own state (logs, records of
    // the updater): the platform's local, never roaming, data folder joined
    // with the identifier.
    Result<std::filesystem::path> local_data_dir() const;
    // The web view's profile (its caches and site data): on Windows in the
    // local folder, since a web view profile must stay off roaming profiles
    // and network shares; elsewhere with the application's data.
    Result<std::filesystem::path> web_profile_dir() const;
    // The user's Downloads folder as the platform names it.
    Result<std::filesystem::path> downloads_dir() const;
    // The user's home (profile) folder, when the environment gives one.
    std::optional<std::filesystem::path> home_dir() const;
    std::filesystem::path executable_path() const;
    // Backend::user_file_mask.
    std::optional<unsigned> user_file_mask() const;

    // --- desktop services ---------------------------------------------------
    Result<void> notify(const std::string& title, const std::string& body) const;
    // A click on it shows `file` in its folder (Backend::notify_file).
    Result<void> notify_file(const std::string& title, const std::string& body,
                             const std::filesystem::path& file) const;
    // Opens an address with the system's default handler; an error for
    // addresses `opener_allows` refuses, which never leave the application.
    Result<void> open_url(const std::string& url) const;
    // Queues a message box (one OK button, the icon of `kind`) on the main
    // thread and returns without waiting for it; false when it cannot be
    // queued. It takes the place of a box still open from an earlier call.
    bool message_box(const std::string& title, const std::string& text,
                     BoxKind kind = BoxKind::information) const;
    // Tells the user, where the platform shows no console, that the start
    // failed for the reason `line` (already on standard error); returns once
    // they have seen it.
    void tell_start_failed(const std::string& line) const;
    // Starts a program detached from this one.
    Result<void> launch(const std::filesystem::path& program, const std::vector<std::string>& args) const;
    DataProtection& data_protection() const;

    Backend& backend() const;
    Core& core() const { return *core_; }
    bool valid() const { return core_ != nullptr; }

private:
    bool manage_any(std::type_index type, std::shared_ptr<void> state) const;
    std::shared_ptr<void> state_any(std::type_index type) const;

    std::shared_ptr<Core> core_;
};

class Builder {
public:
    explicit Builder(std::shared_ptr<Backend> backend);

    Builder& plugin(Plugin plugin);
    Builder& setup(SetupHook hook);
    Builder& on_page_load(PageLoadHook hook);
    Builder& on_window_event(WindowEventListener listener);
    // What the application does when the desktop session ends or the system
    // asks it to end: called once, on the main thread, however often the
    // notice comes. Without a hook the application exits with 0 at once.
    Builder& on_session_end(SessionEndHook hook);
    // What the application saves when the system asks whether the session
    // may end: the end may still be called off, so nothing ends here.
    // Called on the main thread each time the question comes.
    Builder& on_session_query(SessionQueryHook hook);

    // Ends a start that failed before the loop ran: `line` on standard
    // error, and in a box where the platform shows no console
    // (Backend::tell_start_failed).
    void tell_start_failed(const std::string& line) const;

    // Names of the registered plugins, in registration order.
    std::vector<std::string> plugin_names() const;

    // Initialises the plugins in order; the first error is returned.
    Result<App> build(Config config, std::vector<std::string> args);

    // Runs the event loop on the calling thread, which becomes the main
    // thread; runs the setup hook once when the loop is ready. Returns the
    // exit status when the application exits; a setup error ends the loop
    // with "Failed to setup app: " and the error on standard error and status 1.
    static int run(App& app);

private:
    std::shared_ptr<Backend> backend_;
    std::vector<Plugin> plugins_;
    SetupHook setup_;
    PageLoadHook page_load_;
    std::vector<WindowEventListener> window_listeners_;
    SessionEndHook session_end_;
    SessionQueryHook session_query_;
};

}  // namespace shell
