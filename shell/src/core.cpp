#include "core.hpp"

#include <algorithm>

namespace shell {

Core::Core(std::shared_ptr<Backend> backend, Config config, std::vector<std::string> args)
    : backend_(std::move(backend)), config_(std::move(config)), args_(std::move(args)) {}

bool Core::manage(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(type, std::move(state)).second;
}

std::shared_ptr<void> Core::state(std::type_index type) {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
}

void Core::listen(const std::string& name, EventListener listener) {
    std::lock_guard lock(listener_mutex_);
    listeners_[name].push_back(std::move(listener));
}

std::vector<EventListener> Core::listeners(const std::string& name) {
    std::lock_guard lock(listener_mutex_);
    auto it = listeners_.find(name);
    return it == listeners_.end() ? std::vector<EventListener>{} : it->second;
}

void Core::add_window(std::shared_ptr<WindowImpl> window) {
    std::lock_guard lock(window_mutex_);
    windows_.push_back(std::move(window));
}

std::shared_ptr<WindowImpl> Core::find_window(const std::string& label) {
    std::lock_guard lock(window_mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w->label() == label; });
    return it == windows_.end() ? nullptr : *it;
}

std::vector<std::shared_ptr<WindowImpl>> Core::all_windows() {
    std::lock_guard lock(window_mutex_);
    return windows_;
}

void Core::add_tray(std::shared_ptr<TrayImpl> tray) {
    std::lock_guard lock(window_mutex_);
    trays_.push_back(std::move(tray));
}

std::shared_ptr<TrayImpl> Core::find_tray(const std::string& id) {
    std::lock_guard lock(window_mutex_);
    auto it = std::find_if(trays_.begin(), trays_.end(), [&](auto& t) { return t->id() == id; });
    return it == trays_.end() ? nullptr : *it;
}

Result<void> Core::on_main(std::function<Result<void>()> work) {
    if (backend_->on_main_thread()) return work();
    if (!backend_->dispatch([work = std::move(work)] { (void)work(); })) return error("the event loop has ended");
    return success();
}

Window Core::handle(WindowImpl& window) {
    return Window(shared_from_this(), find_window(window.label()));
}

void Core::window_event(WindowImpl& window, WindowEvent& event) {
    Window w = handle(window);
    if (!w.valid()) return;
    App app(shared_from_this());
    for (auto& listener : window_listeners) listener(app, w, event);
}

void Core::page_load(WindowImpl& window, const PageLoadEvent& event) {
    Window w = handle(window);
    if (w.valid() && page_load_hook) page_load_hook(App(shared_from_this()), w, event);
}

void Core::session_ending() {
    if (session_ended_) return;  // the way out is under way
    session_ended_ = true;
    if (session_end_hook)
        session_end_hook(App(shared_from_this()));
    else
        backend_->exit(0);
}

void Core::window_closed(WindowImpl& window) {
    std::lock_guard lock(window_mutex_);
    std::erase_if(windows_, [&](auto& w) { return w.get() == &window; });
}

}  // namespace shell
