#pragma once
// Holds a web view's first navigation (and any that follows it meanwhile)
// until the cookies handed to the store before the release are in it, or
// until a bound has passed since the first navigation was held. The web
// view starts its processes at once: only the request waits, and not at
// all when the release came first.

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

namespace shell::gtk {

class FirstLoadHold {
public:
    // Holds from now on when `bound` is positive; a held navigation goes
    // by itself once `bound` has passed.
    explicit FirstLoadHold(std::chrono::milliseconds bound);
    ~FirstLoadHold();
    FirstLoadHold(const FirstLoadHold&) = delete;
    FirstLoadHold& operator=(const FirstLoadHold&) = delete;

    // A navigation's policy decision: true when it is held (the caller
    // returns TRUE from "decide-policy"), false when it goes as usual.
    bool hold(WebKitPolicyDecision* decision);
    // A cookie was handed to the store; the release waits for it.
    void cookie_handed_over() { cookies_handed_over_ = true; }
    // Lets the held navigations go once the store has answered a request
    // made after every cookie handed over so far (the store answers in
    // order). Nothing when the hold is over.
    void release(WebKitCookieManager* manager);

    struct State;

private:
    std::shared_ptr<State> state_;
    bool cookies_handed_over_ = false;
};

}  // namespace shell::gtk
