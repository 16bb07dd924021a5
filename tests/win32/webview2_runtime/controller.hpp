#pragma once
// The environment, the controller and its web view, and the view's
// settings: the objects the code under test creates and drives.

#include <map>
#include <string>
#include <utility>

#include "cookie_store.hpp"
#include "runtime.hpp"

namespace standin {

// A forward declaration is enough here because the class is used only by reference and inside Ref;
// code that calls into a view needs view.hpp.
class View;

// The environment of one user data folder (the profile).
class Environment final : public Object<ICoreWebView2Environment> {
public:
    Environment(UiThread& thread, std::wstring data_folder);

    UiThread& thread() const { return thread_; }
    const std::wstring& data_folder() const { return data_folder_; }
    // The profile's cookies, shared by every view of the data folder.
    CookieStore& cookies();
    // The permission states saved in the profile, by origin and kind.
    std::map<std::pair<std::string, int>, COREWEBVIEW2_PERMISSION_STATE>& saved_permissions() {
        return saved_permissions_of(data_folder_);
    }
    static std::map<std::pair<std::string, int>, COREWEBVIEW2_PERMISSION_STATE>& saved_permissions_of(
        const std::wstring& data_folder);

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
    // The interface's methods are pure virtual, so those without behaviour here still need an
    // override, or the class could not be instantiated. The macro takes the method name, then its
    // parameter types.
    STANDIN_NOT_MODELLED(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR,
                         ICoreWebView2WebResourceResponse**)
    STANDIN_NOT_MODELLED(add_NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_NewBrowserVersionAvailable, EventRegistrationToken)

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2Environment); }

    // A plain reference, not an owner: the thread object must outlive every environment and,
    // through them, every controller.
    UiThread& thread_;
    std::wstring data_folder_;
};

// The version every stand-in reports.
inline constexpr const wchar_t* browser_version = L"131.0.2903.70";

// One web view in a parent window. It shows nothing, but it is a real child
// window: it is shown and hidden with IsVisible, placed by Bounds and takes
// the keyboard focus on MoveFocus, as the runtime's own window does.
class Controller final : public Object<ICoreWebView2Controller> {
public:
    Controller(Environment& environment, HWND parent);

    UiThread& thread() const { return environment_->thread(); }
    Environment& environment() const { return *environment_; }
    View& view() const { return *view_; }
    bool closed() const { return closed_; }
    bool visible() const { return visible_; }
    const RECT& bounds() const { return bounds_; }
    HWND window() const { return window_; }
    HWND parent() const { return parent_; }
    // The browser process went away: the view is closed without a Close call.
    void browser_exited();
    // Its view was given to a page as the window it opened: commands keep
    // acting on the page's own view.
    void mark_opened() { opened_ = true; }
    bool opened() const { return opened_; }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
    STANDIN_NOT_MODELLED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_ZoomFactorChanged, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    STANDIN_NOT_MODELLED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_MoveFocusRequested, EventRegistrationToken)
    STANDIN_NOT_MODELLED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_GotFocus, EventRegistrationToken)
    STANDIN_NOT_MODELLED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_LostFocus, EventRegistrationToken)
    STANDIN_NOT_MODELLED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_AcceleratorKeyPressed, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    STANDIN_NOT_MODELLED(put_ParentWindow, HWND)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;

private:
    ~Controller() override;
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2Controller); }
    // S_OK when the call may go on: right thread, not closed.
    HRESULT usable(const char* method) const;
    void shut(const char* why, bool orderly = true);

    Ref<Environment> environment_;
    Ref<View> view_;
    HWND parent_;
    HWND window_ = nullptr;
    bool visible_ = true;
    RECT bounds_{};
    double zoom_ = 1.0;
    bool closed_ = false;
    bool opened_ = false;
};

// The view's settings; every change is logged as "setting <Name> <value>".
class Settings final : public Object<ICoreWebView2Settings3> {
public:
#define STANDIN_FLAG(Name)                                                           \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                     \
        STANDIN_OWN_THREAD("get_" #Name);                                            \
        if (!value) return E_POINTER;                                                \
        *value = Name##_;                                                            \
        return S_OK;                                                                 \
    }                                                                                \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                      \
        Name##_ = value;                                                             \
        Runtime::get().log(std::string("setting " #Name " ") + (value ? "1" : "0")); \
        return S_OK;                                                                 \
    }                                                                                \
    BOOL Name##_ = TRUE;
    STANDIN_FLAG(IsScriptEnabled)
    STANDIN_FLAG(IsWebMessageEnabled)
    STANDIN_FLAG(AreDefaultScriptDialogsEnabled)
    STANDIN_FLAG(IsStatusBarEnabled)
    STANDIN_FLAG(AreDevToolsEnabled)
    STANDIN_FLAG(AreDefaultContextMenusEnabled)
    STANDIN_FLAG(AreHostObjectsAllowed)
    STANDIN_FLAG(IsZoomControlEnabled)
    STANDIN_FLAG(IsBuiltInErrorPageEnabled)
    STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled)
#undef STANDIN_FLAG
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
        STANDIN_OWN_THREAD("get_UserAgent");
        return co_string(user_agent_, value);
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;

    const std::wstring& user_agent() const { return user_agent_; }

private:
    // The three interfaces form one inheritance chain, so the same object serves a client that
    // asks for an older one. Without the older IDs, such a query would not be answered here.
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2Settings) || IsEqualIID(riid, IID_ICoreWebView2Settings2) ||
               IsEqualIID(riid, IID_ICoreWebView2Settings3);
    }
    // What get_UserAgent returns until put_UserAgent replaces it; that method refuses null but
    // accepts an empty string.
    std::wstring user_agent_ =
        L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        L"Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0";
};

}  // namespace standin
