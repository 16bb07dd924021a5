/*
 * Declares the COM objects through which the code under test sees a profile's saved permissions:
 * the profile, a list of settings and a single setting. The profile works on the states held by
 * its environment, and a listing builds one setting for each of them and a list that holds
 * references to these. Setting and list keep their own copies and have no setters, so a later
 * SetPermissionState does not alter a list already handed out.
 */
#pragma once
// The profile of a view (ICoreWebView2Profile4): the permission states
// saved in it, read and changed.
//
// From ICoreWebView2Profile4: GetNonDefaultPermissionSettings lists the
// states set in this and earlier sessions; SetPermissionState changes one,
// and COREWEBVIEW2_PERMISSION_STATE_DEFAULT erases it; an origin without a
// scheme and host fails with E_INVALIDARG; both complete later.

#include <string>
#include <vector>

#include "controller.hpp"

namespace standin {

// "https://www.fotoloom.test" for "https://www.fotoloom.test/any/path";
// empty when the address has no scheme and host.
std::string origin_of(const std::string& url);

// View::get_Profile makes a new one on each call, so a field that must outlast one caller belongs
// in the environment, not here.
class Profile final : public Object<ICoreWebView2Profile4> {
public:
    explicit Profile(Environment& environment) : environment_(&environment) {}

    HRESULT STDMETHODCALLTYPE
    SetPermissionState(COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin, COREWEBVIEW2_PERMISSION_STATE state,
                       ICoreWebView2SetPermissionStateCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE GetNonDefaultPermissionSettings(
        ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler* handler) override;

    STANDIN_NOT_MODELLED(get_ProfileName, LPWSTR*)
    STANDIN_NOT_MODELLED(get_IsInPrivateModeEnabled, BOOL*)
    STANDIN_NOT_MODELLED(get_ProfilePath, LPWSTR*)
    STANDIN_NOT_MODELLED(get_DefaultDownloadFolderPath, LPWSTR*)
    STANDIN_NOT_MODELLED(put_DefaultDownloadFolderPath, LPCWSTR)
    STANDIN_NOT_MODELLED(get_PreferredColorScheme, COREWEBVIEW2_PREFERRED_COLOR_SCHEME*)
    STANDIN_NOT_MODELLED(put_PreferredColorScheme, COREWEBVIEW2_PREFERRED_COLOR_SCHEME)
    STANDIN_NOT_MODELLED(ClearBrowsingData, COREWEBVIEW2_BROWSING_DATA_KINDS,
                         ICoreWebView2ClearBrowsingDataCompletedHandler*)
    STANDIN_NOT_MODELLED(ClearBrowsingDataInTimeRange, COREWEBVIEW2_BROWSING_DATA_KINDS, double, double,
                         ICoreWebView2ClearBrowsingDataCompletedHandler*)
    STANDIN_NOT_MODELLED(ClearBrowsingDataAll, ICoreWebView2ClearBrowsingDataCompletedHandler*)
    STANDIN_NOT_MODELLED(get_PreferredTrackingPreventionLevel, COREWEBVIEW2_TRACKING_PREVENTION_LEVEL*)
    STANDIN_NOT_MODELLED(put_PreferredTrackingPreventionLevel, COREWEBVIEW2_TRACKING_PREVENTION_LEVEL)

private:
    // Accepts the whole chain of interfaces that ICoreWebView2Profile4 extends: get_Profile hands
    // out the base interface, and a caller needs the fourth one to reach the permission methods.
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2Profile) || IsEqualIID(riid, IID_ICoreWebView2Profile2) ||
               IsEqualIID(riid, IID_ICoreWebView2Profile3) || IsEqualIID(riid, IID_ICoreWebView2Profile4);
    }
    // A counted reference, so the saved states stay reachable while the code under test still
    // holds a profile.
    Ref<Environment> environment_;
};

class PermissionSetting final : public Object<ICoreWebView2PermissionSetting> {
public:
    // Takes the origin by value and moves it in, so the setting does not depend on the map key it
    // was built from.
    PermissionSetting(COREWEBVIEW2_PERMISSION_KIND kind, std::string origin,
                      COREWEBVIEW2_PERMISSION_STATE state)
        : kind_(kind), origin_(std::move(origin)), state_(state) {}
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_PermissionOrigin(LPWSTR* origin) override {
        STANDIN_OWN_THREAD("PermissionSetting::get_PermissionOrigin");
        // The text is a fresh CoTaskMemAlloc copy that the caller must free with CoTaskMemFree;
        // co_string also refuses a null out pointer.
        return co_string(widen(origin_), origin);
    }
    HRESULT STDMETHODCALLTYPE get_PermissionState(COREWEBVIEW2_PERMISSION_STATE* state) override;

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2PermissionSetting); }
    COREWEBVIEW2_PERMISSION_KIND kind_;
    std::string origin_;
    COREWEBVIEW2_PERMISSION_STATE state_;
};

// The indexes follow the order in which the listing walked the saved states and stay fixed for the
// life of the list.
class PermissionSettings final : public Object<ICoreWebView2PermissionSettingCollectionView> {
public:
    explicit PermissionSettings(std::vector<Ref<PermissionSetting>> all) : all_(std::move(all)) {}
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                              ICoreWebView2PermissionSetting** setting) override;
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override;

private:
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2PermissionSettingCollectionView);
    }
    // Each entry is a reference, so a setting taken from the list can outlive it.
    std::vector<Ref<PermissionSetting>> all_;
};

}  // namespace standin
