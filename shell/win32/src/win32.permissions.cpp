// A page's permission requests on WebView2, answered by the shell's rule
// (shell/page_permissions.hpp) and never saved in the profile.

#include <cstdio>

#include "shell/log_address.hpp"
#include "shell/page_permissions.hpp"
#include "win32.webview.hpp"

namespace shell::win32 {

namespace {

// Translates the runtime's kind into the shell's own, so that the rule in page_permission_allowed
// needs no WebView2 types.
PagePermission permission_of(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
            return PagePermission::microphone;
        case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
            return PagePermission::camera;
        case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
            return PagePermission::geolocation;
        case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
            return PagePermission::notifications;
        case COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS:
            return PagePermission::sensors;
        case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
            return PagePermission::clipboard_read;
        case COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS:
            return PagePermission::multiple_downloads;
        case COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE:
            return PagePermission::file_system;
        case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY:
            return PagePermission::autoplay;
        case COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS:
            return PagePermission::local_fonts;
        case COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES:
            return PagePermission::midi_system_exclusive;
        case COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT:
            return PagePermission::window_management;
        // Takes in WebView2's own unknown kind and those without a case above; the rule still
        // decides on them, as unknown.
        default:
            return PagePermission::unknown;
    }
}

// Sets the state to allow or deny and never leaves it at default, which would let WebView2 put its
// own prompt to the user. No deferral is taken, so the answer must be complete when this returns.
HRESULT answer(ICoreWebView2PermissionRequestedEventArgs* args) {
    // If the kind cannot be read, it stays unknown and is judged as such.
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    args->get_PermissionKind(&kind);
    // Saved, an answer would outlive the version that gave it and overrule
    // the next one; a runtime too old to be told so saves it.
    Com<ICoreWebView2PermissionRequestedEventArgs3> unsaved;
    args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3,
                         reinterpret_cast<void**>(unsaved.put()));
    if (unsaved) unsaved->put_SavesInProfile(FALSE);
    args->put_State(page_permission_allowed(permission_of(kind)) ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                                 : COREWEBVIEW2_PERMISSION_STATE_DENY);
    return S_OK;
}

// Erases each state an earlier version saved in the profile: WebView2
// answers a saved state by itself, without asking the handler again.
void forget(ICoreWebView2Profile4* profile, ICoreWebView2PermissionSettingCollectionView* saved) {
    UINT32 count = 0;
    if (!saved || FAILED(saved->get_Count(&count)) || count == 0) return;
    for (UINT32 i = 0; i < count; ++i) {
        Com<ICoreWebView2PermissionSetting> setting;
        // A setting that cannot be read is skipped, so that the others are still erased.
        if (FAILED(saved->GetValueAtIndex(i, setting.put())) || !setting) continue;
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        LPWSTR origin = nullptr;
        setting->get_PermissionKind(&kind);
        if (FAILED(setting->get_PermissionOrigin(&origin)) || !origin) continue;
        const std::string at = take_string(origin);
        // Each call gets its own completion handler, which ignores the result: only a call refused
        // at once reaches the log line below.
        auto done = make_handler<ICoreWebView2SetPermissionStateCompletedHandler,
                                 IID_ICoreWebView2SetPermissionStateCompletedHandler, HRESULT>(
            [](HRESULT) { return S_OK; });
        // A saved state belongs to one kind at one origin, so both are passed. Setting it to
        // default removes it: a microphone permission saved as allowed raises the request event
        // again the next time the page asks.
        const HRESULT hr = profile->SetPermissionState(kind, widen(at).c_str(),
                                                       COREWEBVIEW2_PERMISSION_STATE_DEFAULT, done.get());
        if (FAILED(hr))
            std::fprintf(stderr, "[shell] permissions: saved answer for %s: %s\n", log_address(at).c_str(),
                         hresult_text(hr).c_str());
    }
}

// Needs a runtime that offers both ICoreWebView2_13 and ICoreWebView2Profile4. On an older one it
// returns without a word, and saved states stay in force.
void forget_saved_answers(ICoreWebView2* view) {
    Com<ICoreWebView2_13> view13;
    view->QueryInterface(IID_ICoreWebView2_13, reinterpret_cast<void**>(view13.put()));
    Com<ICoreWebView2Profile> profile;
    if (!view13 || FAILED(view13->get_Profile(profile.put())) || !profile) return;
    auto profile4 = profile.as<ICoreWebView2Profile4>(IID_ICoreWebView2Profile4);
    if (!profile4) return;
    // The list arrives later, when this function has returned, so the handler captures profile4 by
    // value; forget needs it to reset the states.
    auto listed = make_handler<ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler,
                               IID_ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler, HRESULT,
                               ICoreWebView2PermissionSettingCollectionView*>(
        [profile4](HRESULT hr, ICoreWebView2PermissionSettingCollectionView* saved) {
            if (SUCCEEDED(hr)) forget(profile4.get(), saved);
            return S_OK;
        });
    // Only starts the listing. Until the handler has run, a saved state can still answer a request
    // before the shell's rule is asked.
    profile4->GetNonDefaultPermissionSettings(listed.get());
}

}  // namespace

// Meant to be called once for each view, as every call registers another handler. The handler is
// added without waiting for the saved states to be erased.
void answer_permissions(ICoreWebView2* view) {
    forget_saved_answers(view);
    auto requested = make_handler<ICoreWebView2PermissionRequestedEventHandler,
                                  IID_ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2PermissionRequestedEventArgs*>(
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) { return answer(args); });
    // The token is needed only to remove the handler; it is not kept, so the handler stays
    // registered as long as the view lives.
    EventRegistrationToken token{};
    view->add_PermissionRequested(requested.get(), &token);
}

}  // namespace shell::win32
