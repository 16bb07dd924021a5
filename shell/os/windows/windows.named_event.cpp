// Named events on Windows: a manual-reset event in the session's namespace.
#include <windows.h>

#include "shell/os.hpp"
#include "windows.text.hpp"

namespace shell::os {

struct NamedEvent::Handle {
    HANDLE event = nullptr;
    ~Handle() {
        if (event) CloseHandle(event);
    }
};

namespace {

std::wstring event_name(const std::string& name) { return L"Local\\" + win::widen(name); }

}  // namespace

Result<NamedEvent> NamedEvent::create(const std::string& name) {
    auto handle = std::make_unique<Handle>();
    handle->event = CreateEventW(nullptr, TRUE, FALSE, event_name(name).c_str());
    if (!handle->event) return error(win::last_error_text());
    return NamedEvent(std::move(handle));
}

NamedEvent::NamedEvent(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
NamedEvent::NamedEvent(NamedEvent&&) noexcept = default;
NamedEvent& NamedEvent::operator=(NamedEvent&&) noexcept = default;
NamedEvent::~NamedEvent() = default;

bool NamedEvent::wait(std::chrono::milliseconds timeout) {
    return WaitForSingleObject(handle_->event, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

void set_named_event(const std::string& name) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name(name).c_str());
    if (!event) return;
    SetEvent(event);
    CloseHandle(event);
}

}  // namespace shell::os
