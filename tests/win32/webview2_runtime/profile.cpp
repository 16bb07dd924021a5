/*
 * Reads and changes the permission states that a profile keeps in its environment. An address is
 * cut down to its origin, and origin plus permission kind is the key under which a state is saved,
 * so profiles made on one environment see the same states. A call checks its thread and arguments
 * first and acts at once; its completion handler is posted to the environment's thread and runs
 * from the message loop.
 */
#include "profile.hpp"

namespace standin {

std::string origin_of(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return {};
    const auto host_end = url.find_first_of("/?#", scheme + 3);
    const std::string origin = url.substr(0, host_end);
    return origin.size() > scheme + 3 ? origin : std::string();
}

HRESULT Profile::SetPermissionState(COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin,
                                    COREWEBVIEW2_PERMISSION_STATE state,
                                    ICoreWebView2SetPermissionStateCompletedHandler* handler) {
    if (HRESULT hr = check_thread(environment_->thread(), "SetPermissionState"); FAILED(hr)) return hr;
    // A null origin becomes an empty string here and is refused below like any other text without
    // a host.
    const std::string at = origin_of(narrow(origin ? origin : L""));
    if (at.empty()) return E_INVALIDARG;
    auto& saved = environment_->saved_permissions();
    if (state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
        // Default is kept as the absence of an entry, so the listing needs no filter.
        saved.erase({at, int(kind)});
    } else {
        saved[{at, int(kind)}] = state;
    }
    Runtime::get().log("permission-state " + std::to_string(kind) + " " + at + " " + std::to_string(state));
    if (handler) {
        Ref<ICoreWebView2SetPermissionStateCompletedHandler> done(handler);
        environment_->thread().post([done] { done->Invoke(S_OK); });
    }
    return S_OK;
}

HRESULT Profile::GetNonDefaultPermissionSettings(
    ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler* handler) {
    if (HRESULT hr = check_thread(environment_->thread(), "GetNonDefaultPermissionSettings"); FAILED(hr))
        return hr;
    if (!handler) return E_INVALIDARG;
    std::vector<Ref<PermissionSetting>> all;
    for (auto& [key, state] : environment_->saved_permissions())
        all.push_back(Ref<PermissionSetting>::adopt(
            new PermissionSetting(COREWEBVIEW2_PERMISSION_KIND(key.second), key.first, state)));
    auto list = Ref<PermissionSettings>::adopt(new PermissionSettings(std::move(all)));
    Ref<ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler> done(handler);
    // The captured references keep handler and list alive until the posted call has run.
    environment_->thread().post([done, list] { done->Invoke(S_OK, list.get()); });
    return S_OK;
}

HRESULT PermissionSetting::get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) {
    STANDIN_OWN_THREAD("PermissionSetting::get_PermissionKind");
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
}

HRESULT PermissionSetting::get_PermissionState(COREWEBVIEW2_PERMISSION_STATE* state) {
    STANDIN_OWN_THREAD("PermissionSetting::get_PermissionState");
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT PermissionSettings::GetValueAtIndex(UINT32 index, ICoreWebView2PermissionSetting** setting) {
    STANDIN_OWN_THREAD("PermissionSettings::GetValueAtIndex");
    if (!setting) return E_POINTER;
    // This also refuses every index of an empty list.
    if (index >= all_.size()) return E_INVALIDARG;
    return all_[index].copy_to(setting);
}

HRESULT PermissionSettings::get_Count(UINT32* count) {
    STANDIN_OWN_THREAD("PermissionSettings::get_Count");
    if (!count) return E_POINTER;
    *count = UINT32(all_.size());
    return S_OK;
}

}  // namespace standin
