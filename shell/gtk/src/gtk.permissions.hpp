#pragma once
// A page's permission requests on WebKitGTK, answered by the shell's rule
// (shell/page_permissions.hpp).

#include <webkit2/webkit2.h>

#include "shell/page_permissions.hpp"

namespace shell::gtk {

// The request in the shell's words.
PagePermission permission_of(WebKitPermissionRequest* request);

// Allows or denies `request` by the rule; WebKit keeps no answer.
void answer_permission(WebKitPermissionRequest* request);

}  // namespace shell::gtk
