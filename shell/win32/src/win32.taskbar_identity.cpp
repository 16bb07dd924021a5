/*
 * Gives the whole process an explicit taskbar identity, widening the UTF-8 identifier for Windows;
 * a refusal is only logged, and the caller carries on.
 */
#include "win32.taskbar_identity.hpp"

#include <shobjidl.h>
#include <windows.h>

#include <cstdio>

#include "win32.text.hpp"

namespace shell::win32 {

void name_process_for_taskbar(const std::string& identifier) {
    const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(widen(identifier).c_str());
    if (FAILED(hr))
        std::fprintf(stderr, "[shell] AppUserModelID %s: error 0x%08lx\n", identifier.c_str(),
                     static_cast<unsigned long>(hr));
}

}  // namespace shell::win32
