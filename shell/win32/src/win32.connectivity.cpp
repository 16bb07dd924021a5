// The moments a page that could not load is worth trying again: an IP
// interface of the computer changed (a network came up, or another one),
// or the computer woke from sleep (WM_POWERBROADCAST, which only top-level
// windows hear: the windows pass it on). Both reach the callback on the
// main thread.

// clang-format off
// The IP helper's declarations need the socket types first, in this order.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
// clang-format on

#include <cstdio>

#include "win32.backend.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

namespace {

// Called by the system on a thread of its own.
void NETIOAPI_API_ interface_changed(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE type) {
    if (type == MibInitialNotification) return;
    auto* backend = static_cast<Win32Backend*>(context);
    backend->dispatch([backend] { backend->network_changed(); });
}

}  // namespace

void Win32Backend::watch_connectivity(std::function<void(const std::string&)> regained) {
    if (regained_) return;
    regained_ = std::move(regained);
    const DWORD status = NotifyIpInterfaceChange(AF_UNSPEC, interface_changed, this, FALSE, &ip_changes_);
    if (status != NO_ERROR) {
        ip_changes_ = nullptr;
        std::fprintf(stderr, "[shell] network changes are not watched: %s\n",
                     system_error_text(status).c_str());
    }
}

void Win32Backend::network_changed() {
    if (regained_) regained_("the network changed");
}

void Win32Backend::resumed() {
    if (regained_) regained_("resumed from sleep");
}

// Waits for a callback under way, so none runs after the backend is gone.
void Win32Backend::stop_watching_connectivity() {
    if (ip_changes_) CancelMibChangeNotify2(ip_changes_);
    ip_changes_ = nullptr;
}

}  // namespace shell::win32
