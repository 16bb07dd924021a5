/*
 * Gives callers on any thread a handle to a window whose implementation works on the main thread.
 * Most changes go through the core's on_main and return its result. Cookie and first-load requests
 * are queued on the backend instead, and those that need an answer wait for it through a promise,
 * for a bounded time. The queued work holds impl_ itself, so it does not depend on the Window that
 * queued it.
 */
#include "shell/window.hpp"

#include <future>
#include <string>

#include "core.hpp"

namespace shell {

const std::string& Window::label() const { return impl_->label(); }

// For calls without arguments; those with some spell out the lambda to capture copies of them.
#define SHELL_ON_MAIN(call) core_->on_main([impl = impl_]() -> Result<void> { return impl->call; })

Result<void> Window::show() {
    return core_->on_main([core = core_, impl = impl_]() -> Result<void> {
        auto shown = impl->show();
        // Told in the same piece of main-thread work, and only when the window was really shown.
        if (shown) core->window_shown(*impl);
        return shown;
    });
}
Result<void> Window::hide() { return SHELL_ON_MAIN(hide()); }
Result<void> Window::unminimize() { return SHELL_ON_MAIN(unminimize()); }
Result<void> Window::minimize() { return SHELL_ON_MAIN(minimize()); }
Result<void> Window::set_focus() { return SHELL_ON_MAIN(set_focus()); }
Result<void> Window::set_always_on_top(bool on_top) {
    return core_->on_main([impl = impl_, on_top] { return impl->set_always_on_top(on_top); });
}
Result<void> Window::destroy() { return SHELL_ON_MAIN(destroy()); }
Result<void> Window::eval(const std::string& script) {
    return core_->on_main([impl = impl_, script] { return impl->eval(script); });
}
Result<void> Window::navigate(const std::string& url) {
    return core_->on_main([impl = impl_, url] { return impl->navigate(url); });
}

#undef SHELL_ON_MAIN

// On the main thread the answer is whether the alpha was set; from another thread it is only
// whether the request was queued.
bool Window::set_alpha(std::uint8_t alpha) {
    if (core_->backend().on_main_thread()) return impl_->set_alpha(alpha);
    return core_->backend().dispatch([impl = impl_, alpha] { impl->set_alpha(alpha); });
}

Result<std::vector<Cookie>> Window::cookies() const {
    // The wait below would block the very thread that has to run the request.
    if (core_->backend().on_main_thread()) return error("cookies cannot be listed on the main thread");
    // Shared with the callback, so an answer that comes after the wait has given up still finds
    // its promise.
    auto answer = std::make_shared<std::promise<Result<std::vector<Cookie>>>>();
    auto future = answer->get_future();
    bool queued = core_->backend().dispatch([impl = impl_, answer] {
        impl->cookies([answer](Result<std::vector<Cookie>> r) { answer->set_value(std::move(r)); });
    });
    if (!queued) return error("the event loop has ended");
    // A web view whose browser process goes while it lists may never answer.
    if (future.wait_for(cookie_answer_bound) != std::future_status::ready)
        return error("no cookie list from the web view within " +
                     std::to_string(cookie_answer_bound.count()) + " s");
    // A loop that ends before it runs the request drops it unanswered.
    try {
        // A promise destroyed without a value makes get throw, which is how a dropped request
        // shows itself.
        return future.get();
    } catch (const std::future_error&) {
        return error("the event loop has ended");
    }
}

// Success means that the cookie was queued, not that the web view has stored it.
Result<void> Window::set_cookie(const Cookie& cookie) {
    if (!core_->backend().dispatch([impl = impl_, cookie] { impl->set_cookie(cookie); }))
        return error("the event loop has ended");
    return success();
}

// Dispatched like set_cookie, so that it reaches the window after them.
Result<void> Window::release_first_load() {
    if (!core_->backend().dispatch([impl = impl_] { impl->release_first_load(); }))
        return error("the event loop has ended");
    return success();
}

namespace {

// Runs `watch` on the main thread and waits for its answer, as `cookies` does.
bool ask_main_thread(Core& core, std::function<bool()> watch) {
    // False stands for every way of getting no yes: called on the main thread, loop ended, no
    // answer in time, or `watch` itself declining.
    if (core.backend().on_main_thread()) return false;
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    bool queued =
        core.backend().dispatch([answer, watch = std::move(watch)]() mutable { answer->set_value(watch()); });
    if (!queued || future.wait_for(Window::cookie_answer_bound) != std::future_status::ready) return false;
    try {
        return future.get();
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace

bool Window::watch_cookies(std::function<void()> changed) {
    // The lambda gives `changed` away when it runs, so it is good for one call, which is all
    // ask_main_thread makes.
    return ask_main_thread(*core_, [impl = impl_, changed = std::move(changed)]() mutable {
        return impl->watch_cookies(std::move(changed));
    });
}

bool Window::watch_cookie_store(std::function<void()> renewed) {
    return ask_main_thread(*core_, [impl = impl_, renewed = std::move(renewed)]() mutable {
        return impl->watch_cookie_store(std::move(renewed));
    });
}

}  // namespace shell
