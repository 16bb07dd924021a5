// The memory level of a hidden view: see win32.memory_level.hpp.

#include "win32.memory_level.hpp"

#include <cstdio>

#include "win32.com.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

void keep_memory_for(ICoreWebView2* view, bool shown) {
    if (!view) return;
    Com<ICoreWebView2_19> view19;
    // The result needs no check: a runtime without this interface leaves view19 null, and the test
    // below returns.
    view->QueryInterface(IID_ICoreWebView2_19, reinterpret_cast<void**>(view19.put()));
    if (!view19) return;
    const auto level =
        shown ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW;
    // Nothing is returned, so a failure shows on stderr alone and the caller goes on as usual.
    if (const HRESULT hr = view19->put_MemoryUsageTargetLevel(level); FAILED(hr))
        std::fprintf(stderr, "[shell] memory level: %s\n", hresult_text(hr).c_str());
}

}  // namespace shell::win32
