// The notification-area icon, its menu and its balloons.

#include "win32.tray.hpp"

#include <objbase.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdio>

#include "win32.icon.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

namespace {

constexpr const wchar_t* tray_class = L"FotoloomShellTray";
constexpr UINT_PTR add_timer = 1;
// Balloons kept while the icon waits for the notification area.
constexpr std::size_t waiting_balloons_kept = 5;

// Copies `text` into a fixed field of the icon data, cut to fit.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
    const std::wstring wide = widen(text);
    const std::size_t length = std::min(wide.size(), N - 1);
    std::copy_n(wide.data(), length, field);
    field[length] = L'\0';
}

// "&" marks a keyboard mnemonic in menu labels; a label shows it as is.
std::wstring menu_label(const std::string& label) {
    std::wstring out;
    for (wchar_t c : widen(label)) {
        if (c == L'&') out += L'&';
        out += c;
    }
    return out;
}

void register_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = tray_class;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
}

}  // namespace

HMENU build_popup_menu(const Menu& menu) {
    HMENU popup = CreatePopupMenu();
    for (std::size_t i = 0; i < menu.size(); ++i) {
        const MenuItem& item = menu[i];
        if (item.kind == MenuItem::Kind::separator) {
            AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING;
        if (!item.enabled) flags |= MF_GRAYED;
        if (item.kind == MenuItem::Kind::check && item.checked) flags |= MF_CHECKED;
        AppendMenuW(popup, flags, menu_command(i), menu_label(item.label).c_str());
    }
    return popup;
}

Win32Tray::Win32Tray(Win32Backend& backend, const TrayOptions& options, NotifyIconCall call,
                     FileReveal reveal)
    : backend_(backend), options_(options), call_(call), reveal_(reveal) {}

Win32Tray::~Win32Tray() {
    remove_icon();
    if (hwnd_) DestroyWindow(hwnd_);
    if (icon_) DestroyIcon(icon_);
}

Result<void> Win32Tray::start() {
    register_class();
    // A hidden top-level window: the taskbar announces its restart to
    // top-level windows only, and the menu needs a window to own it.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, tray_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_) return error("tray window: " + system_error_text(GetLastError()));
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // The program's own icon at the notification area's size for the
    // system's DPI; the RGBA image for a program without one.
    if (!(icon_ = program_icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON))))
        icon_ = icon_from_rgba(options_.icon);
    // At a login start the notification area may not take icons yet.
    if (!add_icon()) keep_adding();
    return success();
}

NOTIFYICONDATAW Win32Tray::icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    data.uID = icon_id;
    data.uFlags = flags;
    return data;
}

bool Win32Tray::add_icon() {
    NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    data.uCallbackMessage = tray_callback_message;
    data.hIcon = icon_ ? icon_ : LoadIconW(nullptr, IDI_APPLICATION);
    copy_field(data.szTip, options_.tooltip);
    // An add that timed out may still have taken: then the icon can be
    // modified.
    added_ = call_(NIM_ADD, &data) != FALSE || call_(NIM_MODIFY, &data) != FALSE;
    if (!added_) return false;
    data.uVersion = NOTIFYICON_VERSION_4;
    call_(NIM_SETVERSION, &data);
    KillTimer(hwnd_, add_timer);
    add_tries_ = 0;
    show_waiting_balloons();
    return true;
}

// Every second for half a minute, then every ten seconds; the taskbar's
// "TaskbarCreated" also adds it at once.
void Win32Tray::keep_adding() {
    const UINT wait = ++add_tries_ <= 30 ? 1000 : 10000;
    SetTimer(hwnd_, add_timer, wait, nullptr);
}

void Win32Tray::show_waiting_balloons() {
    while (!waiting_balloons_.empty()) {
        const Balloon waiting = std::move(waiting_balloons_.front());
        waiting_balloons_.pop_front();
        if (auto r = show_balloon_now(waiting); !r)
            std::fprintf(stderr, "[shell] notification: %s\n", r.error().c_str());
    }
}

void Win32Tray::remove_icon() {
    if (!added_ || !hwnd_) return;
    NOTIFYICONDATAW data = icon_data(0);
    call_(NIM_DELETE, &data);
    added_ = false;
}

Result<void> Win32Tray::set_menu(const Menu& menu) {
    // The menu is built when it opens, so the next opening shows this one.
    options_.menu = menu;
    return success();
}

Result<void> Win32Tray::set_visible(bool visible) {
    visible_ = visible;
    if (!visible) {
        KillTimer(hwnd_, add_timer);
        waiting_balloons_.clear();
        remove_icon();
    } else if (!added_ && !add_icon()) {
        keep_adding();
    }
    return success();
}

Result<void> Win32Tray::balloon(const std::string& title, const std::string& body,
                                const std::filesystem::path& file) {
    if (added_) return show_balloon_now({title, body, file});
    if (!visible_) return error("the icon is hidden");
    if (waiting_balloons_.size() == waiting_balloons_kept) waiting_balloons_.pop_front();
    waiting_balloons_.push_back({title, body, file});
    return success();
}

Result<void> Win32Tray::show_balloon_now(const Balloon& balloon) {
    NOTIFYICONDATAW data = icon_data(NIF_INFO);
    copy_field(data.szInfoTitle, balloon.title);
    copy_field(data.szInfo, balloon.body);
    data.dwInfoFlags = NIIF_INFO;
    if (!call_(NIM_MODIFY, &data)) return error("the notification area refused the balloon");
    shown_file_ = balloon.file;
    return success();
}

// Off the main thread: opening a folder window may take a while, and the
// shell's folder objects want an apartment of their own.
void Win32Tray::balloon_clicked() {
    std::filesystem::path file = std::exchange(shown_file_, {});
    if (file.empty() || !reveal_) return;
    if (!backend_.spawn([reveal = reveal_, file] {
            const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            reveal(file);
            if (SUCCEEDED(com)) CoUninitialize();
        }))
        std::fputs("[shell] notification: no worker to show the file\n", stderr);
}

LRESULT CALLBACK Win32Tray::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT Win32Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == tray_callback_message) {
        // Version 4: the event in the low word, the position in wparam.
        icon_message(LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        choose(LOWORD(wparam));
        return 0;
    }
    if (taskbar_created_ && message == taskbar_created_) {
        added_ = false;
        if (visible_ && !add_icon()) keep_adding();
        return 0;
    }
    if (message == WM_TIMER && wparam == add_timer) {
        // A taken icon stops the timer itself (add_icon).
        if (!visible_) {
            KillTimer(hwnd_, add_timer);
        } else if (!add_icon()) {
            keep_adding();
        }
        return 0;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32Tray::icon_message(UINT event, POINT at) {
    switch (event) {
        case WM_LBUTTONUP:
            icon_event(TrayIconEvent::Kind::click, TrayIconEvent::Button::left);
            if (options_.menu_on_left_click) show_menu(at);
            break;
        case NIN_KEYSELECT:
            icon_event(TrayIconEvent::Kind::click, TrayIconEvent::Button::left);
            break;
        case WM_LBUTTONDBLCLK:
            icon_event(TrayIconEvent::Kind::double_click, TrayIconEvent::Button::left);
            break;
        case WM_MBUTTONUP:
            icon_event(TrayIconEvent::Kind::click, TrayIconEvent::Button::middle);
            break;
        case WM_RBUTTONUP:
            icon_event(TrayIconEvent::Kind::click, TrayIconEvent::Button::right);
            break;
        case WM_CONTEXTMENU:
            show_menu(at);
            break;
        case NIN_BALLOONUSERCLICK:
            balloon_clicked();
            break;
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONHIDE:
            shown_file_.clear();  // gone without a click
            break;
        default:
            break;  // presses, moves and NIN_SELECT (which follows WM_LBUTTONUP)
    }
}

void Win32Tray::icon_event(TrayIconEvent::Kind kind, TrayIconEvent::Button button) {
    if (!options_.on_icon) return;
    TrayIconEvent event;
    event.kind = kind;
    event.button = button;
    event.state = TrayIconEvent::ButtonState::up;
    options_.on_icon(event);
}

void Win32Tray::show_menu(POINT at) {
    HMENU popup = build_popup_menu(options_.menu);
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(hwnd_);
    const UINT flags = TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY;
    const UINT command = static_cast<UINT>(TrackPopupMenuEx(popup, flags, at.x, at.y, hwnd_, nullptr));
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(popup);
    choose(command);
}

// After the menu has closed; the handler may replace the menu.
void Win32Tray::choose(UINT command) {
    if (command == 0 || command > options_.menu.size()) return;
    const MenuItem item = options_.menu[command - 1];
    if (!item.enabled || item.kind == MenuItem::Kind::separator || !options_.on_menu) return;
    backend_.dispatch([handler = options_.on_menu, id = item.id] { handler(id); });
}

Result<std::shared_ptr<Win32Tray>> make_tray(Win32Backend& backend, const TrayOptions& options) {
    auto tray = std::make_shared<Win32Tray>(backend, options);
    if (auto r = tray->start(); !r) return r.err();
    return tray;
}

Result<void> show_balloon(Win32Tray& tray, const std::string& title, const std::string& body,
                          const std::filesystem::path& file) {
    return tray.balloon(title, body, file);
}

void remove_tray_icon(Win32Tray& tray) { tray.remove_icon(); }

}  // namespace shell::win32
