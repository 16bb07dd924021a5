#pragma once
// What a page may use of the computer when it asks. One answer per kind,
// the same on every platform: each backend names its engine's requests in
// these words and gives the answer here. Nothing asks the user (the shell
// has no prompt of its own) and no answer is kept in the web view's
// profile, so that a later version that answers otherwise is not overruled
// by what an earlier one saved.

namespace shell {

enum class PagePermission {
    multiple_downloads,  // several downloads from one action
    autoplay,            // media that plays without a click
    pointer_lock,        // the pointer held by the page until Esc
    storage_access,      // an embedded frame asking for its own cookies
    notifications,
    camera,
    microphone,
    screen_capture,
    media_devices,  // the names of the cameras and microphones
    geolocation,
    sensors,
    clipboard_read,
    file_system,  // files and folders read and written in place
    local_fonts,
    midi_system_exclusive,
    window_management,
    media_plugins,  // software installed for a media format
    protected_media,
    unknown,  // any kind this version does not know
};

// Whether the page gets it; false denies it.
bool page_permission_allowed(PagePermission kind);

}  // namespace shell
