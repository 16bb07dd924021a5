#pragma once
// The stand-in runtime's process-wide state: the UI threads that made
// environments, the log of what the code under test did, the settings that
// tests choose, and the live controllers that commands act on.
//
// Threading as the WebView2 reference has it ("Threading model for WebView2
// apps"): every object belongs to the thread that created its environment;
// a call from any other thread is refused (and logged as an error); every
// completion handler and every event runs on that thread, from its message
// loop, never inside the call that caused it.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "com.hpp"

namespace standin {

class Controller;
class Download;

// One thread that runs a message loop and owns WebView2 objects, with the
// hidden message window through which completions and events reach it.
class UiThread {
public:
    explicit UiThread(DWORD id);
    DWORD id() const { return id_; }
    HWND window() const { return window_; }
    bool here() const { return GetCurrentThreadId() == id_; }
    // Runs `work` later on this thread, from its message loop.
    void post(std::function<void()> work);
    // Runs `work` on this thread and waits for it (now, when already there).
    void run(const std::function<void()>& work);

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void run_posted();

    DWORD id_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

// What tests choose about the next creations and loads.
struct Choices {
    bool hold_creation = false;              // completions wait for complete-* commands
    HRESULT environment_result = S_OK;       // given to the completion handler
    HRESULT environment_call_result = S_OK;  // returned by the call itself
    HRESULT controller_result = S_OK;
    std::map<std::string, std::string> redirects;  // address -> where it redirects
    std::map<std::string, int> failing_loads;      // address -> web error status
    // address -> after how many ms the runtime's own retry of a navigation
    // it completed as CONNECTION_ABORTED completes it again, as a success
    std::map<std::string, unsigned> retried_loads;
    // addresses whose navigations begin and never raise NavigationCompleted
    std::set<std::string> silent_loads;
    std::map<std::string, int> http_statuses;  // address -> the status its server answers
    struct DownloadLink {
        std::string name;  // the file's suggested name
        bool after;        // DownloadStarting after the navigation's completion
    };
    std::map<std::string, DownloadLink> download_links;  // address -> the file it sends
    unsigned script_ms = 0;            // how long a host's ExecuteScript runs before it completes
    bool network_down = false;         // a resumed download fails again
    bool cookie_answers_lost = false;  // GetCookies never completes
};

class Runtime {
public:
    static Runtime& get();

    // The calling thread's UI thread record, made on first use.
    UiThread& attach();
    // The thread of the newest live controller, else the newest attached one.
    UiThread* command_thread();

    void log(const std::string& line);
    std::vector<std::string> lines();
    void clear_log();
    // Also appends every line to `path` (a test's control folder).
    void log_to_file(const std::wstring& path);

    Choices& choices() { return choices_; }

    // Creations held back by `hold_creation`, completed in order by commands.
    std::deque<std::function<void(HRESULT)>>& held_environments() { return held_environments_; }
    std::deque<std::function<void(HRESULT)>>& held_controllers() { return held_controllers_; }

    void add(Controller* controller);
    void remove(Controller* controller);
    Controller* current();

    std::map<std::string, Ref<Download>>& downloads() { return downloads_; }

    // While an event's handlers run: its name, and a probe posted to the
    // thread's loop that reports a message loop run inside the handler.
    class Raising {
    public:
        explicit Raising(const char* name);
        ~Raising();
        Raising(const Raising&) = delete;
        Raising& operator=(const Raising&) = delete;

    private:
        std::uint64_t serial_;
    };
    std::string in_event();
    // Called by the probe: logs when its event is still being raised.
    void probe(std::uint64_t serial);

private:
    Runtime() = default;

    std::mutex mutex_;
    std::map<DWORD, std::unique_ptr<UiThread>> threads_;
    UiThread* newest_thread_ = nullptr;
    std::vector<std::string> lines_;
    HANDLE log_file_ = INVALID_HANDLE_VALUE;
    Choices choices_;
    std::deque<std::function<void(HRESULT)>> held_environments_, held_controllers_;
    std::vector<Controller*> controllers_;
    std::map<std::string, Ref<Download>> downloads_;
    std::vector<std::pair<std::uint64_t, std::string>> raising_;
    std::uint64_t next_serial_ = 1;
};

// Refuses (and logs) a call made on another thread than `thread`.
HRESULT check_thread(const UiThread& thread, const char* method);

// The HRESULT text of `hr`, "0x8007139f".
std::string hex(HRESULT hr);

template <class Handler>
HRESULT Event<Handler>::add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    token->value = next_++;
    handlers_.emplace_back(token->value, Ref<Handler>(handler));
    return S_OK;
}

template <class Handler>
HRESULT Event<Handler>::remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](auto& h) { return h.first == token.value; });
    return S_OK;
}

template <class Handler>
template <class... Args>
void Event<Handler>::raise(const char* name, Args... args) {
    // Handlers may add or remove handlers while they run.
    auto handlers = handlers_;
    Runtime::Raising raising(name);
    for (auto& h : handlers) h.second->Invoke(args...);
}

}  // namespace standin
