/*
 * Holds what the App handles share and takes the platform's reports. Registering a window creates
 * a WindowRecovery beside it; load failures, ended content and reload requests are passed to that,
 * and page loads also update the recorded url that emit_to_pages checks. The registries and
 * listeners sit behind mutexes, released before hooks or listeners run, while page_urls_ and the
 * two flags have no lock and belong to the main thread. Callbacks handed out from here hold the
 * Core weakly.
 */
#include "core.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace shell {

Core::Core(std::shared_ptr<Backend> backend, Config config, std::vector<std::string> args)
    : backend_(std::move(backend)), config_(std::move(config)), args_(std::move(args)) {}

bool Core::manage(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(state_mutex_);
    // emplace keeps an existing entry and reports false, so a state already handed out for a type
    // stays the current one.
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
    // A copy, so that listeners run without the lock and may register others.
    return it == listeners_.end() ? std::vector<EventListener>{} : it->second;
}

void Core::add_window(std::shared_ptr<WindowImpl> window, const std::string& url) {
    page_urls_[window.get()] = url;
    // Weak, because the Core owns the recovery, and a strong reference in its callback could keep
    // both alive for good.
    std::weak_ptr<Core> self = weak_from_this();
    auto recovery = std::make_shared<WindowRecovery>(*backend_, config_.product_name, window, [self] {
        if (auto core = self.lock()) core->watch_connectivity();
    });
    std::lock_guard lock(window_mutex_);
    recoveries_.emplace(window.get(), std::move(recovery));
    windows_.push_back(std::move(window));
}

std::shared_ptr<WindowRecovery> Core::recovery(const WindowImpl& window) {
    std::lock_guard lock(window_mutex_);
    auto it = recoveries_.find(&window);
    return it == recoveries_.end() ? nullptr : it->second;
}

// The platform's watch starts with the first page that fails, and then
// serves every window.
void Core::watch_connectivity() {
    if (watching_connectivity_) return;
    // Set before the backend is called, so a second failing page does not start a second watch.
    watching_connectivity_ = true;
    std::weak_ptr<Core> self = weak_from_this();
    backend_->watch_connectivity([self](const std::string& why) {
        auto core = self.lock();
        if (!core) return;
        // Gathered under the lock, called after it: a retry that comes back into the Core could
        // otherwise lock window_mutex_ twice. The shared pointers keep each recovery alive if its
        // window closes meanwhile.
        std::vector<std::shared_ptr<WindowRecovery>> all;
        {
            std::lock_guard lock(core->window_mutex_);
            for (auto& [window, recovery] : core->recoveries_) all.push_back(recovery);
        }
        for (auto& recovery : all) recovery->retry_now(why);
    });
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

namespace {

// The event reaches the document only when it is still the one at
// `origin`: the window may have moved on to another site since its last
// report, and the script runs in whatever document it shows by then. A
// page can replace neither `location` nor its `origin`, nor `===`.
std::string page_event_script(const std::string& origin, const std::string& name,
                              const std::string& payload) {
    // Dumping turns origin and name into quoted script strings; payload goes in as it is and must
    // already be JSON. The name saved with payload {"n":1} gives new CustomEvent("saved", {detail:
    // {"n":1}}).
    return "if (location.origin === " + nlohmann::json(origin).dump() +
           ") window.dispatchEvent(new CustomEvent(" + nlohmann::json(name).dump() + ", {detail: " + payload +
           "}));";
}

}  // namespace

void Core::emit_to_pages(const std::string& name, const std::string& payload) {
    std::weak_ptr<Core> self = weak_from_this();
    (void)on_main([self, name, payload]() -> Result<void> {
        auto core = self.lock();
        if (!core) return success();
        for (auto& window : core->all_windows()) {
            // Read at delivery time on the main thread, so a window that has left the service's
            // sites since the emit is skipped below.
            const std::string& url = core->page_urls_[window.get()];
            const auto place = web_place(url);
            if (!place || !on_own_site(core->config_.own_sites, url)) continue;
            (void)window->eval(page_event_script(place->origin, name, payload));
        }
        return success();
    });
}

Result<void> Core::on_main(std::function<Result<void>()> work) {
    if (backend_->on_main_thread()) return work();
    // From another thread the result of work is lost: success then means only that it was queued.
    if (!backend_->dispatch([work = std::move(work)] { (void)work(); }))
        return error("the event loop has ended");
    return success();
}

// The label leads back to the shared pointer the registry holds; callers check valid() because the
// window may no longer be registered.
Window Core::handle(WindowImpl& window) { return Window(shared_from_this(), find_window(window.label())); }

void Core::window_event(WindowImpl& window, WindowEvent& event) {
    Window w = handle(window);
    if (!w.valid()) return;
    App app(shared_from_this());
    // The listeners get the same event in order of registration, so a change one makes is seen by
    // the next.
    for (auto& listener : window_listeners) listener(app, w, event);
}

void Core::page_load(WindowImpl& window, const PageLoadEvent& event) {
    // Recorded first, so that an event emitted from the hook is matched against the new address.
    page_urls_[&window] = event.url;
    if (auto r = recovery(window)) r->page_load(event);
    Window w = handle(window);
    if (w.valid() && page_load_hook) page_load_hook(App(shared_from_this()), w, event);
}

void Core::session_ending() {
    if (session_ended_) return;  // the way out is under way
    // Set before the hook runs, so a repeated report does nothing. With a hook, leaving is up to
    // it; without one, the backend exits with 0.
    session_ended_ = true;
    if (session_end_hook)
        session_end_hook(App(shared_from_this()));
    else
        backend_->exit(0);
}

void Core::session_query() {
    if (session_ended_ || !session_query_hook) return;
    session_query_hook(App(shared_from_this()));
}

void Core::window_closed(WindowImpl& window) {
    // Both maps are keyed by pointer, and a later window may get the same address. A stale
    // recovery would then win over the new one, since the emplace in add_window does not replace.
    page_urls_.erase(&window);
    std::lock_guard lock(window_mutex_);
    recoveries_.erase(&window);
    // May release the last reference, so window is not touched after this.
    std::erase_if(windows_, [&](auto& w) { return w.get() == &window; });
}

void Core::load_failed(WindowImpl& window, const LoadFailure& failure) {
    if (auto r = recovery(window)) r->load_failed(failure);
}

void Core::content_ended(WindowImpl& window, const ContentEnd& end) {
    if (auto r = recovery(window)) r->content_ended(end);
}

void Core::load_became_download(WindowImpl& window, const std::string& url) {
    if (auto r = recovery(window)) r->load_became_download(url);
}

bool Core::reload_requested(WindowImpl& window) {
    auto r = recovery(window);
    // False when the window has no recovery, as after closing.
    return r && r->reload();
}

// A window brought up after hours in the tray shows its page, not an
// offline page that is waiting for its next retry.
void Core::window_shown(WindowImpl& window) {
    if (auto r = recovery(window)) r->retry_now("the window was shown");
}

}  // namespace shell
