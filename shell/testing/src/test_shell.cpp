/*
 * Runs a shell without a real desktop: windows, trays, cookies, notifications and launches are
 * kept as records that a test can read back. Backend, TestWindow and TestTray are the side the
 * application calls, and TestShell is the side the test calls; both work on one shared State
 * behind one mutex. The main loop runs on a thread of its own, and the events a test simulates are
 * sent there through on_main, which waits for them to finish. Callbacks into the host or into
 * handlers run with the mutex released, because they may call back into the shell and the mutex is
 * not recursive. Delayed work runs on a clock that moves only when the test advances it.
 */
#include "shell/testing/test_shell.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <stdexcept>

namespace shell::testing {

namespace {

// Keeps bytes as they are: the testing shell protects nothing unless a test
// installs a real protection.
class PassThrough : public DataProtection {
public:
    Result<std::string> protect(std::string_view plain) override { return std::string(plain); }
    Result<std::string> unprotect(std::string_view bytes) override { return std::string(bytes); }
    std::string describe() override { return "none (testing shell)"; }
};

// A cookie with no expiry, or whose expiry holds something other than a CookieTime, does not count
// as expired. An expiry equal to the current time does. This uses the system clock, not the
// shell's own clock, so advance_clock does not age cookies.
bool expired(const Cookie& c) {
    if (!c.expires) return false;
    auto* at = std::get_if<CookieTime>(&*c.expires);
    return at &&
           *at <= std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// Name, domain and path together identify a cookie. The value and other attributes are left out,
// so storing a cookie with a new value replaces the old one instead of adding a second.
bool same_cookie(const Cookie& a, const Cookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

std::string flag(bool b) { return b ? "true" : "false"; }

}  // namespace

// Shared by the shell, its backend, the windows, the trays and the loop thread. A change that a
// waiter may depend on, such as queued work, an exit request, readiness or an exit status, must be
// followed by notify_all on the condition variable, or the loop or a waiting test sleeps on.
struct TestShell::State {
    std::mutex mutex;
    std::condition_variable changed;

    // loop
    std::deque<std::function<void()>> queue;
    bool loop_started = false;
    bool loop_ended = false;
    // Set once the ready callback has returned, and not reset when the loop ends.
    bool ready = false;
    // The code asked for by exit. It is separate from exit_status, which is filled in only after
    // the loop function has returned on its thread.
    std::optional<int> exit_request;
    std::optional<int> exit_status;
    std::thread::id main_id;
    std::thread main_thread;

    // Borrowed, not owned. Backend::init sets it and it is read without the mutex, so init must
    // come before any work that reports to the host.
    Host* host = nullptr;

    // records
    std::vector<std::shared_ptr<class TestWindow>> windows;
    std::vector<std::shared_ptr<class TestTray>> trays;
    std::vector<Cookie> cookies;
    // While set, a cookie listing is answered with this error instead of the cookies.
    std::optional<std::string> cookie_error;
    // Takes precedence over cookie_error: a listing is then not answered at all, neither with
    // cookies nor with an error.
    bool cookie_answers_lost = false;
    // Answers never given, kept so that they are dropped only with the shell.
    std::vector<std::function<void(Result<std::vector<Cookie>>)>> lost_cookie_answers;
    int cookie_listings = 0;
    // Decides whether watch_cookies accepts a watcher. It is read at registration only, so turning
    // it off does not silence the watchers already in the list.
    bool cookie_changes_reported = false;
    std::vector<std::function<void()>> cookie_watchers;
    std::vector<std::function<void()>> cookie_store_watchers;
    // The three folders start as errors, so a test that needs one must set it first.
    Result<std::filesystem::path> app_data_dir = error("no application data folder");
    Result<std::filesystem::path> local_data_dir = error("no local data folder");
    Result<std::filesystem::path> downloads_dir = error("no Downloads folder");
    std::optional<std::filesystem::path> home_dir;
    std::filesystem::path executable_path = "/usr/bin/fotoloom";
    std::vector<Notification> notifications;
    bool fail_notifications = false;
    std::vector<std::string> opened_urls;
    std::vector<MessageBoxRecord> message_boxes;
    std::vector<std::string> start_failures;
    std::vector<LaunchRecord> launches;
    bool fail_launches = false;
    bool autostart = false;
    std::vector<std::string> autostart_args;
    std::filesystem::path autostart_program;
    bool fail_autostart = false;
    bool links_intercepted = false;
    bool notifications_enabled = false;
    std::function<void(std::vector<std::string>, std::string)> on_second;
    std::shared_ptr<DataProtection> protection = std::make_shared<PassThrough>();
    int cleanups = 0;
    std::optional<int> terminated_with;
    bool alpha_supported = true;

    // timers, on the shell's own clock
    struct Timer {
        std::chrono::milliseconds due;
        std::function<void()> work;
    };
    // Starts at zero and is moved only by advance_clock. Timer due times are points on this clock,
    // not delays.
    std::chrono::milliseconds clock{0};
    std::vector<Timer> timers;  // in the order they were set
    std::function<void(const std::string&)> connectivity;

    // The caller must hold the mutex. An exit request closes the shell to new work at once, even
    // while the loop is still finishing the piece it is running.
    bool accepts_work() const { return loop_started && !loop_ended && !exit_request; }
};

class TestWindow : public WindowImpl {
public:
    TestWindow(std::shared_ptr<TestShell::State> state, const WindowOptions& options)
        : state_(std::move(state)) {
        record.options = options;
        record.url = options.url;
        record.visible = options.visible;
        // A separate copy of the label lets label() return a reference without taking the mutex.
        // find_live relies on this, since it calls label() while the mutex is already held.
        label_ = options.label;
    }

    WindowRecord record;  // guarded by the state's mutex

    const std::string& label() const override { return label_; }

    Result<void> show() override {
        return change("show", [](WindowRecord& r) { r.visible = true; });
    }
    Result<void> hide() override {
        return change("hide", [](WindowRecord& r) { r.visible = false; });
    }
    Result<void> unminimize() override {
        return change("unminimize", [](WindowRecord& r) { r.minimised = false; });
    }
    Result<void> minimize() override {
        return change("minimize", [](WindowRecord& r) { r.minimised = true; });
    }
    Result<void> set_focus() override {
        return change("set_focus", [](WindowRecord& r) { r.focused = true; });
    }
    Result<void> set_always_on_top(bool on_top) override {
        return change("set_always_on_top(" + flag(on_top) + ")",
                      [on_top](WindowRecord& r) { r.always_on_top = on_top; });
    }
    bool set_alpha(std::uint8_t alpha) override {
        std::lock_guard lock(state_->mutex);
        // The call is recorded before the support check, so a test sees the attempt even when the
        // answer is false and the stored alpha stays as it was.
        record.calls.push_back("set_alpha(" + std::to_string(alpha) + ")");
        if (!state_->alpha_supported) return false;
        record.alpha = alpha;
        return true;
    }
    Result<void> destroy() override {
        {
            // The lock covers only the record and ends before the host is told, since
            // window_closed may call back into the shell. Marking the window destroyed under the
            // lock also means that a second destroy gets the error, so the host hears of the
            // closing once.
            std::lock_guard lock(state_->mutex);
            if (record.destroyed) return error("the window is already destroyed");
            record.calls.push_back("destroy");
            record.destroyed = true;
            record.visible = false;
        }
        state_->host->window_closed(*this);
        return success();
    }
    Result<void> eval(const std::string& script) override {
        std::lock_guard lock(state_->mutex);
        // Scripts go into a list of their own and do not appear among the recorded calls. Nothing
        // is executed; success means only that the script was noted.
        record.scripts.push_back(script);
        return success();
    }
    Result<void> navigate(const std::string& url) override {
        return change("navigate(" + url + ")", [url](WindowRecord& r) {
            r.url = url;
            r.showing_local_page = false;
        });
    }
    Result<void> show_local_page(const std::string& html) override {
        return change("show_local_page", [html](WindowRecord& r) {
            r.local_pages.push_back(html);
            r.showing_local_page = true;
        });
    }
    // Answers on the calling thread, before this method returns, unless answers are being lost.
    // The callback gets a copy of the cookies and runs without the mutex, so it may store cookies
    // or ask for another listing.
    void cookies(std::function<void(Result<std::vector<Cookie>>)> done) override {
        std::unique_lock lock(state_->mutex);
        // Counted before the outcome is chosen, so lost and failed listings count as well.
        ++state_->cookie_listings;
        if (state_->cookie_answers_lost) {
            state_->lost_cookie_answers.push_back(std::move(done));
            return;
        }
        if (state_->cookie_error) {
            auto e = *state_->cookie_error;
            lock.unlock();
            done(error(e));
            return;
        }
        auto all = state_->cookies;
        lock.unlock();
        done(std::move(all));
    }
    void set_cookie(const Cookie& cookie) override { store_cookie(*state_, cookie); }
    void release_first_load() override {
        std::lock_guard lock(state_->mutex);
        record.calls.push_back("release_first_load");
        // Only the first release takes the snapshot. Later ones add to the recorded calls but
        // leave it alone, so it shows which cookies were present when the first load was let go.
        if (!record.cookies_at_release) record.cookies_at_release = state_->cookies;
    }
    bool watch_cookies(std::function<void()> changed) override {
        std::lock_guard lock(state_->mutex);
        // A refused watcher is not remembered. Turning reporting on later does not bring it back;
        // the caller has to register again.
        if (!state_->cookie_changes_reported) return false;
        state_->cookie_watchers.push_back(std::move(changed));
        return true;
    }

    bool watch_cookie_store(std::function<void()> renewed) override {
        std::lock_guard lock(state_->mutex);
        state_->cookie_store_watchers.push_back(std::move(renewed));
        return true;
    }

    // Static, so that put_cookie can use it without a window. It takes the mutex itself, so the
    // caller must not hold it.
    static void store_cookie(TestShell::State& state, const Cookie& cookie) {
        std::lock_guard lock(state.mutex);
        auto it = std::find_if(state.cookies.begin(), state.cookies.end(),
                               [&](const Cookie& c) { return same_cookie(c, cookie); });
        // Storing an expired cookie is how a cookie gets deleted. If no cookie with the same
        // identity exists, nothing changes and the watchers are not told. Replacing a cookie is
        // reported even when the new one is identical.
        if (expired(cookie)) {
            if (it == state.cookies.end()) return;
            state.cookies.erase(it);
        } else if (it != state.cookies.end()) {
            *it = cookie;
        } else {
            state.cookies.push_back(cookie);
        }
        report_cookie_change(state);
    }

    // Queues every watcher on the main thread, as a web view reports a change.
    // The state's mutex is held.
    static void report_cookie_change(TestShell::State& state) {
        // Without a running loop the notice is dropped, not kept for later; the cookie change
        // itself stays. Two changes in a row queue each watcher twice, as notices are not merged.
        if (!state.accepts_work()) return;
        for (const auto& watcher : state.cookie_watchers) state.queue.push_back(watcher);
        if (!state.cookie_watchers.empty()) state.changed.notify_all();
    }

private:
    // Common path for the simple window operations: the call is noted and the record changed under
    // one lock, so a test sees both or neither. On a destroyed window it returns an error and
    // notes nothing. The function passed in runs with the mutex held, so it must touch only the
    // record.
    template <class F>
    Result<void> change(std::string call, F f) {
        std::lock_guard lock(state_->mutex);
        if (record.destroyed) return error("the window is destroyed");
        record.calls.push_back(std::move(call));
        f(record);
        return success();
    }

    std::shared_ptr<TestShell::State> state_;
    std::string label_;
};

class TestTray : public TrayImpl {
public:
    TestTray(std::shared_ptr<TestShell::State> state, const TrayOptions& options) : state_(std::move(state)) {
        record.options = options;
    }

    TrayRecord record;  // guarded by the state's mutex

    // Returned without the mutex, because nothing here changes the id after construction. The tray
    // lookups call this while holding the mutex, so locking here would deadlock.
    const std::string& id() const override { return record.options.id; }
    Result<void> set_menu(const Menu& menu) override {
        std::lock_guard lock(state_->mutex);
        record.options.menu = menu;
        // Counts the menus set after creation; the one given in the options does not raise the
        // count.
        record.menu_installs++;
        return success();
    }
    Result<void> set_visible(bool visible) override {
        std::lock_guard lock(state_->mutex);
        record.visible = visible;
        return success();
    }
    bool hosted() const override {
        std::lock_guard lock(state_->mutex);
        return record.hosted;
    }

private:
    std::shared_ptr<TestShell::State> state_;
};

class TestShell::Backend : public shell::Backend {
public:
    explicit Backend(std::shared_ptr<State> state) : state_(std::move(state)) {}

    Result<void> init(const Config&, Host& host) override {
        state_->host = &host;
        return success();
    }

    // Runs on the thread that calls it, which becomes the main thread, and returns the requested
    // exit code. The mutex is held while the next piece of work is picked and released while it
    // runs, so work may dispatch more work, change windows or ask for an exit.
    int run(std::function<void()> ready) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->main_id = std::this_thread::get_id();
            state_->loop_started = true;
            // The ready callback goes to the front, so it is the first work the loop runs. The
            // flag is set only after it returns, so wait_ready also means that the callback has
            // finished.
            state_->queue.push_front([this, ready = std::move(ready)] {
                ready();
                std::lock_guard inner(state_->mutex);
                state_->ready = true;
                state_->changed.notify_all();
            });
        }
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(state_->mutex);
                state_->changed.wait(lock, [&] { return state_->exit_request || !state_->queue.empty(); });
                // An exit request is looked at before the queue, so work still waiting is
                // discarded, not finished. With three pieces queued and the first calling exit(2),
                // the other two do not run and the loop returns 2.
                if (state_->exit_request) {
                    state_->loop_ended = true;
                    state_->queue.clear();
                    state_->changed.notify_all();
                    return *state_->exit_request;
                }
                work = std::move(state_->queue.front());
                state_->queue.pop_front();
            }
            work();
        }
    }

    // True means queued, not done: an exit request that arrives first still discards the work.
    // Pieces run in the order they were queued.
    bool dispatch(std::function<void()> work) override {
        std::lock_guard lock(state_->mutex);
        if (!state_->accepts_work()) return false;
        state_->queue.push_back(std::move(work));
        state_->changed.notify_all();
        return true;
    }

    // Only notes the timer. Real time does not fire it; it runs when advance_clock reaches its due
    // time. With the clock at 200 ms, a delay of 50 ms is due at 250 ms.
    bool dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::lock_guard lock(state_->mutex);
        if (!state_->accepts_work()) return false;
        state_->timers.push_back({state_->clock + delay, std::move(work)});
        return true;
    }

    bool on_main_thread() const override {
        std::lock_guard lock(state_->mutex);
        // The id means something only once the loop has started, so before that the answer is
        // false on whatever thread asks.
        return state_->loop_started && state_->main_id == std::this_thread::get_id();
    }

    bool spawn(std::function<void()> work) override {
        // The thread is detached and nothing joins it, not even the shell's destructor, so the
        // work must own or share all that it uses.
        std::thread(std::move(work)).detach();
        return true;
    }

    void exit(int code) override {
        std::lock_guard lock(state_->mutex);
        // The first code wins. After exit(3), a later exit(0), such as the one in the shell's
        // destructor, leaves 3 in place.
        if (!state_->exit_request) state_->exit_request = code;
        state_->changed.notify_all();
    }

    void cleanup_before_exit() override {
        std::lock_guard lock(state_->mutex);
        state_->cleanups++;
    }

    // Does not end the process: it records the code and then asks the loop to end. If an exit was
    // already requested, the loop returns that earlier code while terminated_with holds this one.
    void terminate(int code) override {
        {
            // This block must end before exit is called, because exit takes the same mutex.
            std::lock_guard lock(state_->mutex);
            state_->terminated_with = code;
        }
        exit(code);
    }

    Result<std::shared_ptr<WindowImpl>> create_window(const WindowOptions& options, const Icon&) override {
        auto window = std::make_shared<TestWindow>(state_, options);
        std::lock_guard lock(state_->mutex);
        // The list and the caller share the window, so its record outlives the caller's pointer.
        state_->windows.push_back(window);
        return std::shared_ptr<WindowImpl>(window);
    }

    Result<std::shared_ptr<TrayImpl>> create_tray(const TrayOptions& options) override {
        auto tray = std::make_shared<TestTray>(state_, options);
        std::lock_guard lock(state_->mutex);
        state_->trays.push_back(tray);
        return std::shared_ptr<TrayImpl>(tray);
    }

    // The argument is ignored here and in local_data_dir: the folder set by the test is returned
    // whatever is passed.
    Result<std::filesystem::path> app_data_dir(const std::string&) override {
        std::lock_guard lock(state_->mutex);
        return state_->app_data_dir;
    }
    Result<std::filesystem::path> local_data_dir(const std::string&) override {
        std::lock_guard lock(state_->mutex);
        return state_->local_data_dir;
    }
    Result<std::filesystem::path> downloads_dir() override {
        std::lock_guard lock(state_->mutex);
        return state_->downloads_dir;
    }
    std::optional<std::filesystem::path> home_dir() override {
        std::lock_guard lock(state_->mutex);
        return state_->home_dir;
    }
    std::filesystem::path executable_path() override {
        std::lock_guard lock(state_->mutex);
        return state_->executable_path;
    }

    Result<void> notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(state_->mutex);
        if (state_->fail_notifications) return error("no notification service");
        state_->notifications.push_back({title, body, {}});
        return success();
    }
    Result<void> notify_file(const std::string& title, const std::string& body,
                             const std::filesystem::path& file) override {
        std::lock_guard lock(state_->mutex);
        if (state_->fail_notifications) return error("no notification service");
        state_->notifications.push_back({title, body, file});
        return success();
    }
    Result<void> open_url(const std::string& url) override {
        std::lock_guard lock(state_->mutex);
        state_->opened_urls.push_back(url);
        return success();
    }
    void message_box(const std::string& title, const std::string& text, BoxKind kind) override {
        std::lock_guard lock(state_->mutex);
        state_->message_boxes.push_back({title, text, kind});
    }
    void tell_start_failed(const std::string& line) override {
        std::lock_guard lock(state_->mutex);
        state_->start_failures.push_back(line);
    }
    // Starts no program; success means that the launch was recorded. A failing launch leaves no
    // record.
    Result<void> launch(const std::filesystem::path& program, const std::vector<std::string>& args) override {
        std::lock_guard lock(state_->mutex);
        if (state_->fail_launches) return error("this program is blocked by group policy");
        state_->launches.push_back({program, args});
        return success();
    }

    void intercept_links(bool on) override {
        std::lock_guard lock(state_->mutex);
        state_->links_intercepted = on;
    }
    void single_instance(std::function<void(std::vector<std::string>, std::string)> on_second) override {
        std::lock_guard lock(state_->mutex);
        // One callback is kept, so a second registration replaces the first.
        state_->on_second = std::move(on_second);
    }
    Result<void> autostart_enable(const std::vector<std::string>& args) override {
        std::lock_guard lock(state_->mutex);
        // Checked first, so a failure leaves an earlier entry unchanged.
        if (state_->fail_autostart) return error("cannot write the login entry");
        state_->autostart = true;
        state_->autostart_args = args;
        // Copied at this moment. Changing the executable path later does not alter the entry, so a
        // test can tell an entry for an old location from a current one.
        state_->autostart_program = state_->executable_path;
        return success();
    }
    Result<void> autostart_disable() override {
        std::lock_guard lock(state_->mutex);
        if (state_->fail_autostart) return error("cannot remove the login entry");
        state_->autostart = false;
        return success();
    }
    bool autostart_enabled() override {
        std::lock_guard lock(state_->mutex);
        return state_->autostart;
    }
    void notifications(bool on) override {
        std::lock_guard lock(state_->mutex);
        state_->notifications_enabled = on;
    }
    DataProtection& data_protection() override {
        std::lock_guard lock(state_->mutex);
        // The lock covers only the lookup. The state owns the object behind this reference, so do
        // not keep the reference across a call to set_data_protection, which replaces it.
        return *state_->protection;
    }
    void watch_connectivity(std::function<void(const std::string&)> regained) override {
        std::lock_guard lock(state_->mutex);
        state_->connectivity = std::move(regained);
    }

private:
    std::shared_ptr<State> state_;
};

// --- TestShell -------------------------------------------------------------------

TestShell::TestShell() : state_(std::make_shared<State>()), backend_(std::make_shared<Backend>(state_)) {}

// Asks the loop to end and waits for its thread. It must not run on the main thread, which cannot
// join itself. A shell whose loop was not started has nothing to join.
TestShell::~TestShell() {
    backend_->exit(0);
    if (state_->main_thread.joinable()) state_->main_thread.join();
}

Builder TestShell::builder() { return Builder(backend_); }

// Builds the app on the calling thread, runs it on the loop thread and returns once the ready
// callback has finished. A failed build or a loop that is not ready in time throws; in the second
// case the thread is still joined by the destructor.
App TestShell::start(Builder builder, Config config, std::vector<std::string> args) {
    auto app = builder.build(std::move(config), std::move(args));
    if (!app) throw std::runtime_error("build: " + app.error());
    App handle = app.value();
    start_loop([handle]() mutable { return Builder::run(handle); });
    if (!wait_ready()) throw std::runtime_error("the loop did not become ready");
    return handle;
}

// May be called once per shell, since assigning over a thread that is still joinable ends the
// process. The thread holds its own share of the state.
void TestShell::start_loop(std::function<int()> loop) {
    state_->main_thread = std::thread([state = state_, loop = std::move(loop)] {
        int status = loop();
        std::lock_guard lock(state->mutex);
        state->exit_status = status;
        // Also set here for a loop function that returns without having run the backend's loop.
        // Otherwise wait_ready would sleep through its whole timeout.
        state->loop_ended = true;
        state->changed.notify_all();
    });
}

// Waits for the loop function's result, not merely for the loop to stop taking work. Empty means
// that the time ran out.
std::optional<int> TestShell::wait_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout, [&] { return state_->exit_status.has_value(); }))
        return std::nullopt;
    return state_->exit_status;
}

bool TestShell::wait_ready(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // The end of the loop also wakes the wait, so a failed start is reported early. The result is
    // the ready flag alone, so a loop that became ready and has since ended still gives true.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->ready || state_->loop_ended; }) &&
           state_->ready;
}

bool TestShell::running() {
    std::lock_guard lock(state_->mutex);
    return state_->accepts_work();
}

// Runs the work on the main thread and returns after it has finished, which is why callers may
// capture their locals by reference. The caller must not hold the state's mutex, as both the
// thread check and dispatch take it.
bool TestShell::on_main(std::function<void()> work) {
    // Already on the main thread, the work runs directly. Queuing it and waiting would block the
    // very thread that has to run it.
    if (backend_->on_main_thread()) {
        work();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!backend_->dispatch([work = std::move(work), done] {
            work();
            done->set_value();
        }))
        return false;
    // The loop may end before the work runs; then the promise is dropped.
    try {
        future.get();
    } catch (const std::future_error&) {
        return false;
    }
    return true;
}

// The queue is first in, first out, so work queued before this call has run when the empty piece
// has. Work which that work queues in turn may still be waiting. Called on the main thread, this
// returns at once without running the queue.
void TestShell::drain() {
    on_main([] {});
}

// --- windows ---------------------------------------------------------------------

namespace {
// Searches from the newest window back, so a window that reuses a label hides the destroyed one
// before it. It does not check the destroyed flag: if the newest match is destroyed, that one is
// returned. The caller must hold the mutex.
template <class Items, class Key>
auto find_live(Items& items, const Key& key) {
    auto it = std::find_if(items.rbegin(), items.rend(), [&](auto& item) { return item->label() == key; });
    return it == items.rend() ? nullptr : *it;
}
}  // namespace

// Returns a copy, which later changes do not reach. A destroyed window is still found, with its
// destroyed flag set.
std::optional<WindowRecord> TestShell::window(const std::string& label) {
    std::lock_guard lock(state_->mutex);
    auto w = find_live(state_->windows, label);
    if (!w) return std::nullopt;
    return w->record;
}

std::vector<std::string> TestShell::window_labels() {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (auto& w : state_->windows)
        if (!w->record.destroyed) out.push_back(w->label());
    return out;
}

// Acts out a user closing the window: the host is asked first, and the window is destroyed unless
// the event was prevented. True only if this call destroyed it. If a handler destroys the window
// while the event is being handled, the second destroy fails and the answer is false.
bool TestShell::request_close(const std::string& label) {
    bool closed = false;
    on_main([&] {
        std::shared_ptr<TestWindow> w;
        {
            std::lock_guard lock(state_->mutex);
            w = find_live(state_->windows, label);
            if (!w || w->record.destroyed) return;
        }
        WindowEvent event;
        event.kind = WindowEvent::Kind::close_requested;
        state_->host->window_event(*w, event);
        if (!event.close_prevented()) closed = w->destroy().ok();
    });
    return closed;
}

void TestShell::end_session() {
    on_main([&] { state_->host->session_ending(); });
}

void TestShell::query_session_end() {
    on_main([&] { state_->host->session_query(); });
}

void TestShell::set_focus(const std::string& label, bool focused) {
    on_main([&] {
        std::shared_ptr<TestWindow> w;
        {
            std::lock_guard lock(state_->mutex);
            w = find_live(state_->windows, label);
            if (!w) return;
            // The record changes before the host is told, so a handler that reads the window sees
            // the new focus.
            w->record.focused = focused;
        }
        WindowEvent event;
        event.kind = WindowEvent::Kind::focus_changed;
        event.focused = focused;
        state_->host->window_event(*w, event);
    });
}

void TestShell::page_load(const std::string& label, PageLoadEvent::Kind kind, const std::string& url) {
    on_main([&] {
        std::shared_ptr<TestWindow> w;
        {
            std::lock_guard lock(state_->mutex);
            w = find_live(state_->windows, label);
            if (!w) return;
            // Only the start of a load moves the window to the new address; other kinds are passed
            // to the host and leave the record as it is.
            if (kind == PageLoadEvent::Kind::started) w->record.url = url;
        }
        state_->host->page_load(*w, PageLoadEvent{kind, url});
    });
}

bool TestShell::download(const std::string& label, DownloadEvent& event) {
    // The answer stays true when there is no such window, no download handler or no running loop.
    // The handler gets the caller's own event, so what it writes there is visible after the call.
    bool answer = true;
    on_main([&] {
        DownloadHandler handler;
        {
            std::lock_guard lock(state_->mutex);
            auto w = find_live(state_->windows, label);
            if (!w) return;
            handler = w->record.options.on_download;
        }
        if (handler) answer = handler(event);
    });
    return answer;
}

void TestShell::new_window_request(const std::string& label, const std::string& url) {
    on_main([&] {
        NewWindowHandler handler;
        {
            std::lock_guard lock(state_->mutex);
            auto w = find_live(state_->windows, label);
            if (!w) return;
            handler = w->record.options.on_new_window;
        }
        if (handler) handler(url);
    });
}

void TestShell::set_alpha_supported(bool supported) {
    std::lock_guard lock(state_->mutex);
    state_->alpha_supported = supported;
}

// --- page recovery -------------------------------------------------------------------

void TestShell::load_became_download(const std::string& label, const std::string& url) {
    on_main([&] {
        std::shared_ptr<TestWindow> w;
        {
            std::lock_guard lock(state_->mutex);
            w = find_live(state_->windows, label);
            if (!w) return;
        }
        state_->host->load_became_download(*w, url);
    });
}

bool TestShell::reload_requested(const std::string& label) {
    bool taken = false;
    on_main([&] {
        std::shared_ptr<TestWindow> w;
        {
            std::lock_guard lock(state_->mutex);
            w = find_live(state_->windows, label);
            if (!w) return;
        }
        taken = state_->host->reload_requested(*w);
    });
    return taken;
}

void TestShell::load_failed(const std::string& label, const LoadFailure& failure) {
    on_main([&] {
        std::shared_ptr<TestWindow> w;
        {
            std::lock_guard lock(state_->mutex);
            w = find_live(state_->windows, label);
            if (!w) return;
        }
        state_->host->load_failed(*w, failure);
    });
}

void TestShell::content_ended(const std::string& label, const ContentEnd& end) {
    on_main([&] {
        std::shared_ptr<TestWindow> w;
        {
            std::lock_guard lock(state_->mutex);
            w = find_live(state_->windows, label);
            if (!w) return;
            // Cleared before the host is told. If the host answers by showing a local page, that
            // sets the flag again and it stays set; clearing it afterwards would wipe that out.
            w->record.showing_local_page = false;
        }
        state_->host->content_ended(*w, end);
    });
}

bool TestShell::watching_connectivity() {
    std::lock_guard lock(state_->mutex);
    return state_->connectivity != nullptr;
}

void TestShell::connectivity_regained(const std::string& why) {
    on_main([&] {
        std::function<void(const std::string&)> watcher;
        {
            std::lock_guard lock(state_->mutex);
            watcher = state_->connectivity;
        }
        if (watcher) watcher(why);
    });
}

std::vector<std::chrono::milliseconds> TestShell::pending_timers() {
    std::lock_guard lock(state_->mutex);
    std::vector<std::chrono::milliseconds> waits;
    // Gives the time left, not the due time. With the clock at 200 ms and timers due at 500 and
    // 300 ms, the result is 100 and 300 ms.
    for (auto& t : state_->timers) waits.push_back(t.due - state_->clock);
    std::stable_sort(waits.begin(), waits.end());
    return waits;
}

// Fires the due timers one at a time in order of due time, and waits for each. The target is fixed
// at the start, and the list is searched afresh each round, so timers set by a timer's work count
// too. From 0 with a span of 100 ms, a timer at 40 that sets another for 50 ms later makes that
// one run at 90, and the clock ends at 100. A timer that keeps setting itself with no delay would
// hold this loop forever.
void TestShell::advance_clock(std::chrono::milliseconds span) {
    const auto until = [&] {
        std::lock_guard lock(state_->mutex);
        return state_->clock + span;
    }();
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(state_->mutex);
            // Among equal due times the first element is chosen, and timers are stored in the
            // order they were set, so ties run in that order.
            auto next = std::min_element(state_->timers.begin(), state_->timers.end(),
                                         [](auto& a, auto& b) { return a.due < b.due; });
            if (next == state_->timers.end() || next->due > until) {
                state_->clock = until;
                return;
            }
            // The clock moves to the due time before the work runs, so a delay set inside the work
            // counts from there and not from the target.
            state_->clock = next->due;
            work = std::move(next->work);
            state_->timers.erase(next);
        }
        // If the loop no longer takes work, the advance stops here: the clock stays at this
        // timer's due time and the timer is already gone from the list.
        if (!on_main(std::move(work))) return;
    }
}

// --- tray ------------------------------------------------------------------------

std::optional<TrayRecord> TestShell::tray(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    for (auto& t : state_->trays)
        if (t->id() == id) return t->record;
    return std::nullopt;
}

// True only if a handler was called. An unknown tray or item, a separator, a disabled item or a
// tray without a menu handler gives false. The handler belongs to the tray and learns from the
// item id what was clicked.
bool TestShell::click_menu(const std::string& tray_id, const std::string& item_id) {
    bool called = false;
    on_main([&] {
        MenuHandler handler;
        {
            std::lock_guard lock(state_->mutex);
            for (auto& t : state_->trays) {
                if (t->id() != tray_id) continue;
                for (auto& item : t->record.options.menu) {
                    if (item.id == item_id && item.kind != MenuItem::Kind::separator && item.enabled)
                        handler = t->record.options.on_menu;
                }
            }
        }
        if (handler) {
            handler(item_id);
            called = true;
        }
    });
    return called;
}

void TestShell::tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
    on_main([&] {
        TrayIconHandler handler;
        {
            std::lock_guard lock(state_->mutex);
            for (auto& t : state_->trays)
                if (t->id() == tray_id) handler = t->record.options.on_icon;
        }
        if (handler) handler(event);
    });
}

void TestShell::set_tray_hosted(const std::string& tray_id, bool hosted) {
    std::lock_guard lock(state_->mutex);
    for (auto& t : state_->trays)
        if (t->id() == tray_id) t->record.hosted = hosted;
}

// --- cookies ---------------------------------------------------------------------

std::vector<Cookie> TestShell::cookies() {
    std::lock_guard lock(state_->mutex);
    return state_->cookies;
}

void TestShell::put_cookie(const Cookie& cookie) { TestWindow::store_cookie(*state_, cookie); }

void TestShell::clear_cookies() {
    std::lock_guard lock(state_->mutex);
    state_->cookies.clear();
    // Called with the mutex still held, as it requires. The change is reported even if the store
    // was already empty.
    TestWindow::report_cookie_change(*state_);
}

// One piece of main-thread work, so that no listing is answered between the
// loss of the store and the watchers' notice of it.
bool TestShell::renew_cookie_store(std::vector<Cookie> on_disk) {
    std::lock_guard lock(state_->mutex);
    if (!state_->accepts_work()) return false;
    state_->queue.push_back([state = state_, on_disk = std::move(on_disk)]() mutable {
        std::vector<std::function<void()>> watchers;
        {
            std::lock_guard inner(state->mutex);
            state->cookies = std::move(on_disk);
            // Copied so that the watchers run without the mutex and may list cookies or register
            // again without upsetting the loop over them.
            watchers = state->cookie_store_watchers;
        }
        for (auto& renewed : watchers) renewed();
    });
    state_->changed.notify_all();
    return true;
}

void TestShell::report_cookie_changes(bool reported) {
    std::lock_guard lock(state_->mutex);
    state_->cookie_changes_reported = reported;
}

int TestShell::cookie_listings() {
    std::lock_guard lock(state_->mutex);
    return state_->cookie_listings;
}

void TestShell::fail_cookie_listing(std::optional<std::string> e) {
    std::lock_guard lock(state_->mutex);
    // An empty value ends the failures, and listings succeed again.
    state_->cookie_error = std::move(e);
}

void TestShell::lose_cookie_answers(bool lost) {
    std::lock_guard lock(state_->mutex);
    // Turning this off affects later listings only; the answers already lost stay unanswered.
    state_->cookie_answers_lost = lost;
}

// --- paths and services -------------------------------------------------------------

#define TEST_SHELL_SETTER(name, type, field) \
    void TestShell::name(type value) {       \
        std::lock_guard lock(state_->mutex); \
        state_->field = std::move(value);    \
    }

// The setters made here, and the getters further down, hold the mutex for a single field. Getters
// return copies, so a test can go through a list while the loop thread adds to the original.
TEST_SHELL_SETTER(set_app_data_dir, Result<std::filesystem::path>, app_data_dir)
TEST_SHELL_SETTER(set_local_data_dir, Result<std::filesystem::path>, local_data_dir)
TEST_SHELL_SETTER(set_downloads_dir, Result<std::filesystem::path>, downloads_dir)
TEST_SHELL_SETTER(set_home_dir, std::optional<std::filesystem::path>, home_dir)
TEST_SHELL_SETTER(set_executable_path, std::filesystem::path, executable_path)
TEST_SHELL_SETTER(fail_notifications, bool, fail_notifications)
TEST_SHELL_SETTER(fail_autostart, bool, fail_autostart)
TEST_SHELL_SETTER(fail_launches, bool, fail_launches)
TEST_SHELL_SETTER(set_data_protection, std::shared_ptr<DataProtection>, protection)

#undef TEST_SHELL_SETTER

#define TEST_SHELL_GETTER(name, type, field) \
    type TestShell::name() {                 \
        std::lock_guard lock(state_->mutex); \
        return state_->field;                \
    }

TEST_SHELL_GETTER(notifications, std::vector<Notification>, notifications)
TEST_SHELL_GETTER(opened_urls, std::vector<std::string>, opened_urls)
TEST_SHELL_GETTER(message_boxes, std::vector<MessageBoxRecord>, message_boxes)
TEST_SHELL_GETTER(start_failures, std::vector<std::string>, start_failures)
TEST_SHELL_GETTER(launches, std::vector<LaunchRecord>, launches)
TEST_SHELL_GETTER(autostart_enabled, bool, autostart)
TEST_SHELL_GETTER(autostart_args, std::vector<std::string>, autostart_args)
TEST_SHELL_GETTER(autostart_program, std::filesystem::path, autostart_program)

void TestShell::set_autostart_entry(std::filesystem::path program) {
    // Puts an entry in place without the application's help, for instance one naming another
    // program. The stored arguments are left as they were, and fail_autostart has no say here.
    std::lock_guard lock(state_->mutex);
    state_->autostart = true;
    state_->autostart_program = std::move(program);
}
TEST_SHELL_GETTER(links_intercepted, bool, links_intercepted)
TEST_SHELL_GETTER(notifications_enabled, bool, notifications_enabled)
TEST_SHELL_GETTER(cleanups, int, cleanups)
TEST_SHELL_GETTER(terminated_with, std::optional<int>, terminated_with)

#undef TEST_SHELL_GETTER

bool TestShell::second_launch(std::vector<std::string> args, std::string cwd) {
    std::function<void(std::vector<std::string>, std::string)> callback;
    {
        std::lock_guard lock(state_->mutex);
        // Copied out so that the callback runs on the main thread without the mutex. The answer is
        // false if none was registered or the loop takes no work; otherwise the callback has
        // returned by the time this does.
        callback = state_->on_second;
    }
    if (!callback) return false;
    return on_main([&] { callback(args, cwd); });
}

}  // namespace shell::testing
