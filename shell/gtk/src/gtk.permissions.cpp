/*
 * Sorts a WebKit permission request into one of the shell's kinds by its GObject type, then allows
 * or denies it at once as `page_permission_allowed` says for that kind.
 */
#include "gtk.permissions.hpp"

namespace shell::gtk {

namespace {

PagePermission media_permission_of(WebKitUserMediaPermissionRequest* request) {
    // The order decides for a request that covers several devices: display comes before camera,
    // and camera before microphone. One for camera and microphone together is judged as camera,
    // and that single answer covers both.
    if (webkit_user_media_permission_is_for_display_device(request)) return PagePermission::screen_capture;
    if (webkit_user_media_permission_is_for_video_device(request)) return PagePermission::camera;
    return PagePermission::microphone;
}

}  // namespace

PagePermission permission_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PagePermission::notifications;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PagePermission::geolocation;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return media_permission_of(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PagePermission::media_devices;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PagePermission::pointer_lock;
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return PagePermission::storage_access;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PagePermission::clipboard_read;
    if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request))
        return PagePermission::media_plugins;
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return PagePermission::protected_media;
    // A type not listed above still goes through the rule, as `unknown`, so `answer_permission`
    // leaves no request without an answer.
    return PagePermission::unknown;
}

void answer_permission(WebKitPermissionRequest* request) {
    if (page_permission_allowed(permission_of(request))) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
}

}  // namespace shell::gtk
