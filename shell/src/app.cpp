/*
 * Gives application code its handles: App calls forward to the shared Core for state, listeners
 * and windows, and to the platform's Backend for the rest. Builder collects plugins and hooks;
 * build copies the hooks into a new Core, initialises the backend and then the plugins, and run
 * starts the event loop, where the setup hook gets its turn. Windows and trays are registered in
 * Core once the backend has made them, and later lookups go through that registry.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core.hpp"
#include "shell/opener.hpp"

namespace shell {

const Config& App::config() const { return core_->config(); }
const std::vector<std::string>& App::args() const { return core_->args(); }
Backend& App::backend() const { return core_->backend(); }

bool App::dispatch(std::function<void()> work) const { return backend().dispatch(std::move(work)); }
bool App::on_main_thread() const { return backend().on_main_thread(); }
bool App::spawn(std::function<void()> work) const { return backend().spawn(std::move(work)); }
void App::exit(int code) const { backend().exit(code); }
void App::cleanup_before_exit() const { backend().cleanup_before_exit(); }
void App::terminate(int code) const { backend().terminate(code); }

// False when Core already holds a state of this type; the first one stays.
bool App::manage_any(std::type_index type, std::shared_ptr<void> state) const {
    return core_->manage(type, std::move(state));
}
std::shared_ptr<void> App::state_any(std::type_index type) const { return core_->state(type); }

Result<void> App::emit(const std::string& name, const nlohmann::json& payload) const {
    std::string text;
    try {
        // Serialised before anyone is told: a payload that dump refuses, such as a string that is
        // not valid UTF-8, reaches neither listeners nor pages.
        text = payload.dump();
    } catch (const nlohmann::json::exception& e) {
        return error(std::string("serialize event: ") + e.what());
    }
    // Listeners run on the calling thread, over a copy of the list, so one may call listen itself;
    // a listener added meanwhile hears only later events. Pages are served on the main thread.
    for (auto& listener : core_->listeners(name)) listener(text);
    core_->emit_to_pages(name, text);
    return success();
}

void App::listen(const std::string& name, EventListener listener) const {
    core_->listen(name, std::move(listener));
}

Result<Window> App::create_window(WindowOptions options) const {
    // Keeping creation on one thread stops two threads from both passing the label check before
    // either window is registered.
    if (!on_main_thread()) return error("windows are created on the main thread");
    if (core_->find_window(options.label))
        return error("a window with the label `" + options.label + "` already exists");
    auto impl = backend().create_window(options, config().default_icon);
    if (!impl) return impl.err();
    // The first url is recorded so that events can be matched to a site before the page reports
    // its own address.
    core_->add_window(impl.value(), options.url);
    return Window(core_, impl.value());
}

std::optional<Window> App::get_window(const std::string& label) const {
    auto impl = core_->find_window(label);
    if (!impl) return std::nullopt;
    return Window(core_, std::move(impl));
}

std::vector<Window> App::windows() const {
    std::vector<Window> out;
    for (auto& impl : core_->all_windows()) out.emplace_back(core_, impl);
    return out;
}

Result<Tray> App::create_tray(TrayOptions options) const {
    if (!on_main_thread()) return error("tray icons are created on the main thread");
    if (core_->find_tray(options.id))
        return error("a tray icon with the id `" + options.id + "` already exists");
    auto impl = backend().create_tray(options);
    if (!impl) return impl.err();
    core_->add_tray(impl.value());
    return Tray(core_, impl.value());
}

std::optional<Tray> App::get_tray(const std::string& id) const {
    auto impl = core_->find_tray(id);
    if (!impl) return std::nullopt;
    return Tray(core_, std::move(impl));
}

Result<std::filesystem::path> App::app_data_dir() const {
    return backend().app_data_dir(config().identifier);
}

Result<std::filesystem::path> App::local_data_dir() const {
    return backend().local_data_dir(config().identifier);
}
Result<std::filesystem::path> App::web_profile_dir() const {
#ifdef _WIN32
    auto base = local_data_dir();
#else
    auto base = app_data_dir();
#endif
    if (!base) return base.err();
    // Only the path is put together here; nothing creates the directory.
    return *base / "webview";
}

Result<std::filesystem::path> App::downloads_dir() const { return backend().downloads_dir(); }
std::optional<std::filesystem::path> App::home_dir() const { return backend().home_dir(); }
std::filesystem::path App::executable_path() const { return backend().executable_path(); }
std::optional<unsigned> App::user_file_mask() const { return backend().user_file_mask(); }

Result<void> App::notify(const std::string& title, const std::string& body) const {
    return backend().notify(title, body);
}
Result<void> App::notify_file(const std::string& title, const std::string& body,
                              const std::filesystem::path& file) const {
    return backend().notify_file(title, body, file);
}
Result<void> App::open_url(const std::string& url) const {
    if (!opener_allows(url)) return error("not opened outside the application: " + url);
    return backend().open_url(url);
}

bool App::message_box(const std::string& title, const std::string& text, BoxKind kind) const {
    Backend* b = &backend();
    // The strings are captured by value because the box may open after this call has returned.
    // True means the work was queued, not that the box was seen.
    return b->dispatch([b, title, text, kind] { b->message_box(title, text, kind); });
}

void App::tell_start_failed(const std::string& line) const { backend().tell_start_failed(line); }

Result<void> App::launch(const std::filesystem::path& program, const std::vector<std::string>& args) const {
    return backend().launch(program, args);
}

DataProtection& App::data_protection() const { return backend().data_protection(); }

// --- Builder -------------------------------------------------------------------

Builder::Builder(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

Builder& Builder::plugin(Plugin plugin) {
    // A plugin with a known name replaces the earlier one in its place, which keeps the
    // initialisation order: a, b, then another a gives the new a, then b.
    for (auto& p : plugins_) {
        if (p.name == plugin.name) {
            p = std::move(plugin);
            return *this;
        }
    }
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
    page_load_ = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
    window_listeners_.push_back(std::move(listener));
    return *this;
}

Builder& Builder::on_session_end(SessionEndHook hook) {
    session_end_ = std::move(hook);
    return *this;
}

Builder& Builder::on_session_query(SessionQueryHook hook) {
    session_query_ = std::move(hook);
    return *this;
}

void Builder::tell_start_failed(const std::string& line) const {
    // Needs only the backend, so it also works when build has failed. Standard error is flushed
    // first, so the line is out before the backend reports it in its own way.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    backend_->tell_start_failed(line);
}

std::vector<std::string> Builder::plugin_names() const {
    std::vector<std::string> names;
    for (auto& p : plugins_) names.push_back(p.name);
    return names;
}

Result<App> Builder::build(Config config, std::vector<std::string> args) {
    for (auto& w : config.windows) {
        // Declared windows serve pages of the shell's own; this shell opens
        // none of them at start.
        if (w.create_at_start) return error("declared window `" + w.label + "` cannot be opened at start");
    }
    auto core = std::make_shared<Core>(backend_, std::move(config), std::move(args));
    // Hooks go in before init, which receives the Core as host and may report to it. They are
    // copies: later changes to the Builder do not reach this Core.
    core->setup = setup_;
    core->page_load_hook = page_load_;
    core->window_listeners = window_listeners_;
    core->session_end_hook = session_end_;
    core->session_query_hook = session_query_;
    if (auto r = backend_->init(core->config(), *core); !r) return r.err();
    App app(core);
    // Plugins start after the backend, since their init receives an App that forwards to it. They
    // run in order of registration, and the first error ends the build under that plugin's name.
    for (auto& p : plugins_) {
        if (!p.init) continue;
        if (auto r = p.init(app); !r) return error(p.name + ": " + r.error());
    }
    return app;
}

int Builder::run(App& app) {
    Core& core = app.core();
    // The callback holds app and core by reference, so app must stay alive until run returns.
    return core.backend().run([&app, &core] {
        if (!core.setup) return;
        // Setup runs inside the backend's loop, so a failure cannot be returned from here; it is
        // reported and the backend is asked to exit with code 1.
        if (auto r = core.setup(app); !r) {
            const std::string line = "Failed to setup app: " + r.error();
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
            core.backend().tell_start_failed(line);
            core.backend().exit(1);
        }
    });
}

}  // namespace shell
