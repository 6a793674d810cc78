// Checks of the host's Win32 layer, cross-compiled with mingw-w64 and run under wine.
// Usage: platform_win32_checks.exe alpha <non-ASCII text>  (the runner script passes them)
#include "platform/platform.h"

#include "resource.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Filled by check() and read at the end of main, where a single failure is enough for exit code 1.
int g_passed = 0;
int g_failed = 0;

// A failure is counted and printed but doesn't stop the run, so one run reports every broken
// check. The text states what was expected to hold.
void check(bool ok, const char *what)
{
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAILED: %s\n", what);
    }
}

const wchar_t *kThemeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// RegCreateKeyExW opens the key or creates it, so this also works for a user who has no such key
// yet. It writes the real setting of the user running the checks.
void setThemeDword(DWORD value)
{
    HKEY key;
    RegCreateKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    RegCloseKey(key);
}

void setThemeText(const wchar_t *text)
{
    HKEY key;
    RegCreateKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    // The size is in bytes and includes the terminator. L"0" takes 2 units of 2 bytes, 4 in all,
    // just like a DWORD, so only the value's type tells the two apart.
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                   DWORD((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Opens without creating and deletes the value alone; a missing key or value is no error.
void removeTheme()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"AppsUseLightTheme");
        RegCloseKey(key);
    }
}

// Reads the running program's own version block, so the resources must be linked into this
// executable. Any failure gives the empty text, which then fails the comparison in main.
std::wstring versionString(const wchar_t *name)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (!size)
        return {};
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data()))
        return {};
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    wchar_t *value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void **>(&value), &len) || !value)
        return {};
    // The value points into data, so it is copied before the buffer goes.
    return std::wstring(value);
}

} // namespace

int main()
{
    using namespace qv::platform;

    // UTF-16 to UTF-8 through the system converter.
    check(wideToUtf8(nullptr).empty(), "null input gives the empty text");
    check(wideToUtf8(L"").empty(), "empty input gives the empty text");
    check(wideToUtf8(L"abc") == "abc", "ASCII converts unchanged");
    // For example U+00E7 becomes the two bytes C3 A7. The hex escape before the o ends there
    // because o is no hex digit.
    check(wideToUtf8(L"Opera\u00e7\u00e3o") == "Opera\xc3\xa7\xc3\xa3o", "letters outside ASCII convert to UTF-8");
    // wchar_t has 16 bits on Windows, so this literal holds the units D83D and DE9C, which must be
    // converted together to give the four bytes.
    check(wideToUtf8(L"\U0001F69C") == "\xf0\x9f\x9a\x9c", "a surrogate pair converts to one code point");
    // Built as an array because a literal can't name a lone surrogate. The valid letters around it
    // are dropped too: the result is empty, not "ab".
    const wchar_t unpaired[] = {L'a', wchar_t(0xD800), L'b', 0};
    check(wideToUtf8(unpaired).empty(), "an unpaired high surrogate gives the empty text");
    const wchar_t lowAlone[] = {wchar_t(0xDC00), 0};
    check(wideToUtf8(lowAlone).empty(), "an unpaired low surrogate gives the empty text");

    // Arguments after the program name, in order, as UTF-8; the runner passes "alpha" and "Ação 1".
    const auto args = collectUtf8Arguments(0, nullptr);
    check(args.size() == 2, "two arguments collected, the program name left out");
    // Keeps a wrong count from indexing past the end.
    if (args.size() == 2) {
        check(args[0] == "alpha", "first argument");
        check(args[1] == "A\xc3\xa7\xc3\xa3o 1", "second argument in UTF-8 with its blank kept");
    }

    // The title-bar theme read.
    setThemeDword(0);
    check(readAppsUseLightTheme() == std::optional<std::uint32_t>(0) && darkTitleBarFor(readAppsUseLightTheme()),
          "value 0 reads as dark");
    setThemeDword(1);
    check(readAppsUseLightTheme() == std::optional<std::uint32_t>(1) && !darkTitleBarFor(readAppsUseLightTheme()),
          "value 1 reads as light");
    // Read as a number, this text would be 0 and mean dark, so the check shows that the type
    // decides.
    setThemeText(L"0");
    check(!readAppsUseLightTheme().has_value(), "a text value is not a 32-bit number and is ignored");
    removeTheme();
    check(!readAppsUseLightTheme().has_value() && !darkTitleBarFor(readAppsUseLightTheme()),
          "an absent value keeps the default title bar");

    // DPI scaling of the window rectangle.
    check(scaleForDpi({10, 10, 1280, 720}, 96) == WindowRect{10, 10, 1280, 720}, "96 DPI keeps the logical size");
    // The position scales with the size: 144 / 96 = 1.5 takes 10 to 15 and 1280 to 1920.
    check(scaleForDpi({10, 10, 1280, 720}, 144) == WindowRect{15, 15, 1920, 1080}, "144 DPI scales by 1.5");
    // 120 / 96 = 1.25 takes 10 to 12.5, which is cut to 12, while 1280 and 720 give whole numbers.
    check(scaleForDpi({10, 10, 1280, 720}, 120) == WindowRect{12, 12, 1600, 900}, "120 DPI truncates towards zero");
    // The exact DPI depends on the display, so only the lower bound is checked.
    check(monitorDpiAt(10, 10) >= 96, "the monitor DPI is read");

    // A real window: the theme call and the non-client scaling lookup do not fail on it.
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuorvaneCheckWindow";
    RegisterClassW(&wc);
    // Created without WS_VISIBLE and never shown, so the visibility check below would catch either
    // platform call showing it.
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Quorvane Valdomar", WS_OVERLAPPEDWINDOW, 10, 10, 100, 100,
                                nullptr, nullptr, wc.hInstance, nullptr);
    check(hwnd != nullptr, "a window can be created");
    setThemeDword(0);
    applySystemTheme(hwnd);
    enableNonClientDpiScaling(hwnd);
    check(!IsWindowVisible(hwnd), "the window stays hidden until shown");
    DestroyWindow(hwnd);
    // Leaves no theme value behind for the user or the next run.
    removeTheme();

    // Resources: icon 101 and the version block.
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON,
                                               128, 128, 0));
    check(icon != nullptr, "icon resource 101 loads at 128 x 128");
    check(versionString(L"ProductVersion") == L"1.0.0+1", "product version 1.0.0+1");
    check(versionString(L"FileVersion") == L"1.0.0+1", "file version 1.0.0+1");
    check(versionString(L"ProductName") == L"Quorvane Valdomar", "product name");
    check(versionString(L"OriginalFilename") == L"quorvane.exe", "file name entry");

    // COM initialises apartment-threaded and uninitialises.
    initializeCom();
    uninitializeCom();

    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
