// The answer to each kind of request, with its reason.

#include "shell/page_permissions.hpp"

namespace shell {

bool page_permission_allowed(PagePermission kind) {
    switch (kind) {
        // Each file lands in Downloads under a name of its own and is
        // announced: a page that saves the photos the user selected saves
        // them all.
        case PagePermission::multiple_downloads:
        // Uses the speakers only, as in a browser tab; WebKitGTK does not
        // even ask.
        case PagePermission::autoplay:
        // Only after a click, and Esc gives the pointer back; WebView2 does
        // not ask.
        case PagePermission::pointer_lock:
        // After a click in an embedded frame (sign-in, payment), for that
        // frame's own cookies, which WebView2 gives it without asking.
        case PagePermission::storage_access:
            return true;
        // The application announces its own events; a page's own would
        // come under the application's name with no switch to stop them.
        case PagePermission::notifications:
        // Nothing here would show the user what is asked or let them say
        // no, so nothing that records, locates or reads the user is
        // given: the service needs none of it to show and share photos.
        case PagePermission::camera:
        case PagePermission::microphone:
        case PagePermission::screen_capture:
        case PagePermission::media_devices:
        case PagePermission::geolocation:
        case PagePermission::sensors:
        // Whatever was copied elsewhere; pasting with the keyboard still works.
        case PagePermission::clipboard_read:
        // Files come in by upload and leave by download, under names that
        // never overwrite one; writing in place would pass by both.
        case PagePermission::file_system:
        // The installed fonts tell one computer from another; pages bring
        // their own.
        case PagePermission::local_fonts:
        // Can reprogram a connected instrument.
        case PagePermission::midi_system_exclusive:
        // The client opens no second window to place.
        case PagePermission::window_management:
        // A page installs no software.
        case PagePermission::media_plugins:
        // The service's media needs no licence keys.
        case PagePermission::protected_media:
        case PagePermission::unknown:
            return false;
    }
    return false;
}

}  // namespace shell
