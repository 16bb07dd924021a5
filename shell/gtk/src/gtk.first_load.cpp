/*
 * Navigation decisions are queued, each with a reference of its own, while the hold is on, and
 * used in order of arrival when it ends. Two things can end it: a timer started with the first
 * queued decision, and the cookie store's answer to a query sent by the release. Both callbacks
 * carry a weak pointer to the shared state, so a late one finds nothing to do after the hold
 * object is gone.
 */
#include "gtk.first_load.hpp"

#include <cstdio>
#include <vector>

namespace shell::gtk {

struct FirstLoadHold::State {
    bool holding = false;
    std::vector<WebKitPolicyDecision*> decisions;
    guint timeout = 0;
    long long bound_ms = 0;

    // Ends the hold: the held navigations go, in the order they came.
    void let_go() {
        // The timer and the store's answer can both arrive; the second finds the hold over.
        if (!holding) return;
        holding = false;
        if (timeout) g_source_remove(timeout);
        timeout = 0;
        for (WebKitPolicyDecision* decision : decisions) {
            webkit_policy_decision_use(decision);
            g_object_unref(decision);
        }
        decisions.clear();
    }
};

namespace {

using Weak = std::weak_ptr<FirstLoadHold::State>;

void free_weak(gpointer data) { delete static_cast<Weak*>(data); }

gboolean on_bound_passed(gpointer data) {
    if (auto state = static_cast<Weak*>(data)->lock()) {
        state->timeout = 0;  // this source ends as it returns
        if (state->holding)
            std::fprintf(stderr, "[shell] first load held %lld ms without the cookie restore: it goes now\n",
                         state->bound_ms);
        state->let_go();
    }
    return G_SOURCE_REMOVE;
}

void on_store_answered(GObject* source, GAsyncResult* result, gpointer data) {
    // Owns the heap-allocated weak pointer, which is freed on return whether or not the state
    // still exists.
    std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
    GList* cookies =
        webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    // The cookies are not used: the answer's arrival is the signal, so a failed query releases the
    // hold too.
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    if (auto state = weak->lock()) state->let_go();
}

}  // namespace

FirstLoadHold::FirstLoadHold(std::chrono::milliseconds bound) : state_(std::make_shared<State>()) {
    if (bound.count() <= 0) return;
    state_->holding = true;
    state_->bound_ms = bound.count();
}

FirstLoadHold::~FirstLoadHold() {
    if (state_->timeout) g_source_remove(state_->timeout);
    state_->timeout = 0;
    for (WebKitPolicyDecision* decision : state_->decisions) g_object_unref(decision);
    state_->decisions.clear();
    state_->holding = false;
}

bool FirstLoadHold::hold(WebKitPolicyDecision* decision) {
    if (!state_->holding) return false;
    // The extra reference keeps the decision usable after the signal handler has returned.
    state_->decisions.push_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    // The bound counts from the moment the page would have gone.
    if (!state_->timeout)
        state_->timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(state_->bound_ms), on_bound_passed,
                                             new Weak(state_), free_weak);
    return true;
}

void FirstLoadHold::release(WebKitCookieManager* manager) {
    if (!state_->holding) return;
    if (!cookies_handed_over_ || !manager) return state_->let_go();
    webkit_cookie_manager_get_all_cookies(manager, nullptr, on_store_answered, new Weak(state_));
}

}  // namespace shell::gtk
