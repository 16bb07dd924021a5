/*
 * Lets the step after an event wait for a handler's deferral: once one is taken, after_handlers
 * stores the step and completing the deferral runs it, at most once.
 */
#include "args.hpp"

namespace standin {

HRESULT Deferral::Complete() {
    if (!then_) {
        Runtime::get().log("error deferral completed twice");
        return E_FAIL;
    }
    // Emptied before the call, so a second Complete, even from inside it, is seen as one.
    auto then = std::move(then_);
    then_ = nullptr;
    then();
    return S_OK;
}

HRESULT Deferrable::take_deferral(IUnknown* owner, ICoreWebView2Deferral** out) {
    if (!out) return E_POINTER;
    deferred_ = true;
    Ref<IUnknown> keep(owner);
    *out = new Deferral([this, keep] {
        completed_ = true;
        if (auto then = std::move(then_)) {
            then_ = nullptr;
            then();
        }
    });
    return S_OK;
}

void Deferrable::after_handlers(std::function<void()> then) {
    // A deferral completed inside the handler holds nothing back.
    if (!deferred_ || completed_) return then();
    then_ = std::move(then);
}

}  // namespace standin
