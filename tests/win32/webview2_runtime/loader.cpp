// The loader's exported functions (WebView2Loader.def), as the code under
// test finds them by name in WebView2Loader.dll.

#include "control.hpp"
#include "controller.hpp"

using namespace standin;

namespace {

// Splits a version at its dots into numbers: "120.0.2210" gives 120, 0, 2210. Null or empty text
// gives an empty list.
std::vector<int> version_parts(PCWSTR version) {
    std::vector<int> parts;
    const std::string text = narrow(version ? version : L"");
    std::size_t start = 0;
    while (start < text.size()) {
        // atoi stops at the first character that is not a digit, so it reads one part and ignores
        // a suffix: "2210 beta" counts as 2210.
        parts.push_back(std::atoi(text.c_str() + start));
        const auto dot = text.find('.', start);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// What the call itself returns before anything starts: the objects need a
// single-threaded apartment on the calling thread, and a test may choose a
// refusal (E_ACCESSDENIED, ERROR_DISK_FULL, ...). The handler is then never
// called.
HRESULT refusal() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return CO_E_NOTINITIALIZED;
    if (type == APTTYPE_MTA) return RPC_E_CHANGED_MODE;
    return Runtime::get().choices().environment_call_result;
}

}  // namespace

// Made on the calling thread, which becomes the objects' UI thread; the
// environment arrives later, from that thread's loop.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    Runtime& runtime = Runtime::get();
    if (const HRESULT refused = refusal(); FAILED(refused)) {
        runtime.log("environment-refused " + hex(refused));
        return refused;
    }
    UiThread& thread = runtime.attach();
    start_control_channel(thread);
    const std::wstring folder = user_data_folder ? user_data_folder : L"";
    runtime.log("environment-requested " + narrow(folder));
    Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    UiThread* on = &thread;
    auto complete = [on, folder, done](HRESULT result) {
        if (FAILED(result)) {
            Runtime::get().log("environment-failed " + hex(result));
            done->Invoke(result, nullptr);
            return;
        }
        auto environment = Ref<Environment>::adopt(new Environment(*on, folder));
        Runtime::get().log("environment-created");
        done->Invoke(S_OK, environment.get());
    };
    if (runtime.choices().hold_creation) {
        runtime.held_environments().push_back(
            [on, complete](HRESULT result) { on->post([complete, result] { complete(result); }); });
    } else {
        const HRESULT result = runtime.choices().environment_result;
        thread.post([complete, result] { complete(result); });
    }
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE
CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Shares the whole path above, with a null folder logged as empty text.
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    // The folder argument is ignored: the answer is the same constant for every caller.
    return co_string(browser_version, version);
}

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionStringWithOptions(
    PCWSTR, ICoreWebView2EnvironmentOptions*, LPWSTR* version) {
    return co_string(browser_version, version);
}

extern "C" HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR first, PCWSTR second, int* result) {
    if (!result) return E_POINTER;
    // Vectors compare part by part as numbers, so "99.0" is below "120.0", which plain text order
    // would reverse. When one is the start of the other the shorter is lower: "120.0" comes before
    // "120.0.1".
    const auto a = version_parts(first), b = version_parts(second);
    *result = a < b ? -1 : a > b ? 1 : 0;
    return S_OK;
}
