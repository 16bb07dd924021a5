// Drives a running application's windows from a test, the way the desktop
// would:
//   winctl exists CLASS       exit 0 when a window of class CLASS exists
//   winctl command CLASS ID   posts WM_COMMAND ID (a menu choice) to the
//                             first window of class CLASS; exit 1 if none
//   winctl boxes              prints each visible dialog box as one line,
//                             "title<TAB>text" (tabs and newlines in the
//                             text as spaces), UTF-8
//   winctl press TITLE        presses OK on the dialog box titled TITLE;
//                             exit 1 if none
// clang-format off
#include <windows.h>
#include <stdio.h>
#include <wchar.h>
// clang-format on

static void write_utf8(const wchar_t* text) {
    char buffer[8192];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (n > 1) fwrite(buffer, 1, (size_t)(n - 1), stdout);
}

static int is_dialog(HWND hwnd) {
    wchar_t class_name[64];
    if (!GetClassNameW(hwnd, class_name, 64)) return 0;
    return wcscmp(class_name, L"#32770") == 0 && IsWindowVisible(hwnd);
}

static BOOL CALLBACK print_box(HWND hwnd, LPARAM unused) {
    (void)unused;
    if (!is_dialog(hwnd)) return TRUE;
    wchar_t title[512], text[4096];
    GetWindowTextW(hwnd, title, 512);
    // The message of a message box is its static control 0xFFFF.
    if (!GetDlgItemTextW(hwnd, 0xFFFF, text, 4096)) text[0] = 0;
    for (wchar_t* c = text; *c; ++c)
        if (*c == L'\n' || *c == L'\r' || *c == L'\t') *c = L' ';
    write_utf8(title);
    fputc('\t', stdout);
    write_utf8(text);
    fputc('\n', stdout);
    return TRUE;
}

struct Search {
    const wchar_t* title;
    HWND found;
};

static BOOL CALLBACK find_box(HWND hwnd, LPARAM data) {
    struct Search* search = (struct Search*)data;
    wchar_t title[512];
    if (!is_dialog(hwnd) || !GetWindowTextW(hwnd, title, 512)) return TRUE;
    if (wcscmp(title, search->title) != 0) return TRUE;
    search->found = hwnd;
    return FALSE;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && wcscmp(argv[1], L"command") == 0) {
        HWND hwnd = FindWindowW(argv[2], NULL);
        if (!hwnd) return 1;
        return PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(_wtoi(argv[3]), 0), 0) ? 0 : 2;
    }
    if (argc == 3 && wcscmp(argv[1], L"exists") == 0) return FindWindowW(argv[2], NULL) ? 0 : 1;
    if (argc == 2 && wcscmp(argv[1], L"boxes") == 0) {
        EnumWindows(print_box, 0);
        fflush(stdout);
        return 0;
    }
    if (argc == 3 && wcscmp(argv[1], L"press") == 0) {
        struct Search search = {argv[2], NULL};
        EnumWindows(find_box, (LPARAM)&search);
        if (!search.found) return 1;
        return PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0) ? 0 : 2;
    }
    fputs("usage: winctl exists CLASS | command CLASS ID | boxes | press TITLE\n", stderr);
    return 100;
}
