#pragma once
// The portable heart of an application: managed state, event listeners, the
// window and tray registries and the hooks, shared by every App handle.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "window_recovery.hpp"

namespace shell {

class Core : public Host, public std::enable_shared_from_this<Core> {
public:
    Core(std::shared_ptr<Backend> backend, Config config, std::vector<std::string> args);

    Backend& backend() { return *backend_; }
    const Config& config() const { return config_; }
    const std::vector<std::string>& args() const { return args_; }

    bool manage(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> state(std::type_index type);

    void listen(const std::string& name, EventListener listener);
    std::vector<EventListener> listeners(const std::string& name);

    // `url`: the address the window loads first.
    void add_window(std::shared_ptr<WindowImpl> window, const std::string& url);
    std::shared_ptr<WindowImpl> find_window(const std::string& label);
    std::vector<std::shared_ptr<WindowImpl>> all_windows();
    void add_tray(std::shared_ptr<TrayImpl> tray);
    std::shared_ptr<TrayImpl> find_tray(const std::string& id);

    // Dispatches the event to the page of every window that is on one of
    // the service's own sites. Any thread.
    void emit_to_pages(const std::string& name, const std::string& payload);

    // Runs `work` now when on the main thread, else hands it to the main
    // thread without waiting; an error when the loop has ended.
    Result<void> on_main(std::function<Result<void>()> work);

    SetupHook setup;
    PageLoadHook page_load_hook;
    std::vector<WindowEventListener> window_listeners;
    SessionEndHook session_end_hook;
    SessionQueryHook session_query_hook;

    // Host
    void window_event(WindowImpl& window, WindowEvent& event) override;
    void page_load(WindowImpl& window, const PageLoadEvent& event) override;
    void window_closed(WindowImpl& window) override;
    void session_ending() override;
    void session_query() override;
    void load_failed(WindowImpl& window, const LoadFailure& failure) override;
    void content_ended(WindowImpl& window, const ContentEnd& end) override;
    void load_became_download(WindowImpl& window, const std::string& url) override;
    bool reload_requested(WindowImpl& window) override;
    // Main thread.
    void window_shown(WindowImpl& window);

private:
    Window handle(WindowImpl& window);
    std::shared_ptr<WindowRecovery> recovery(const WindowImpl& window);
    void watch_connectivity();

    std::shared_ptr<Backend> backend_;
    const Config config_;
    const std::vector<std::string> args_;

    std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

    std::mutex listener_mutex_;
    std::unordered_map<std::string, std::vector<EventListener>> listeners_;

    std::mutex window_mutex_;
    std::vector<std::shared_ptr<WindowImpl>> windows_;
    std::unordered_map<const WindowImpl*, std::shared_ptr<WindowRecovery>> recoveries_;
    std::vector<std::shared_ptr<TrayImpl>> trays_;

    // Where each window's page was last reported to be (main thread only).
    std::unordered_map<const WindowImpl*, std::string> page_urls_;
    bool session_ended_ = false;          // main thread only
    bool watching_connectivity_ = false;  // main thread
};

}  // namespace shell
