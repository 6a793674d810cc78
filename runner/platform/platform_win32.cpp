/*
 * Implements the host's system layer on Win32: console, COM, text conversion, arguments, title bar
 * theme and monitor DPI. Text passes through one strict UTF-8 conversion that gives an empty
 * string on failure. The DPI functions are looked up in their libraries at run time, so a system
 * that lacks them still starts the program and gets a fallback or no action.
 */
#include "platform.h"

#include <windows.h>
#include <dwmapi.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <cwchar>
#include <iostream>

namespace qv::platform {

void attachOrCreateConsole()
{
    // Fails when the process already has a console, and then the streams stay as they are.
    if (!::AllocConsole())
        return;
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

void setUpConsole()
{
    // A new console is made only when there is no parent console to attach to and a debugger is
    // present.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent())
        attachOrCreateConsole();
}

void initializeCom()
{
    (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void uninitializeCom()
{
    ::CoUninitialize();
}

std::string wideToUtf8(const wchar_t *text)
{
    if (!text)
        return {};
    // The length -1 makes the count include the terminator: "é" gives 3, for two bytes and the
    // null. A result of 0 is an error and 1 is empty text, so both return early.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(size_t(size - 1), '\0');
    // The terminator is left out of this call: the text already holds its own.
    const int written = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, int(std::wcslen(text)), out.data(),
                                              size - 1, nullptr, nullptr);
    if (written == 0)
        return {};
    return out;
}

std::string utf16ToUtf8(const char16_t *text, std::size_t length)
{
    if (!text)
        return {};
    // The copy adds the terminator that wideToUtf8 needs, since the caller's text is only bounded
    // by its length.
    std::wstring w(reinterpret_cast<const wchar_t *>(text), length);
    return wideToUtf8(w.c_str());
}

std::vector<std::string> collectUtf8Arguments(int, char **)
{
    int count = 0;
    wchar_t **args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!args)
        return {};
    std::vector<std::string> out;
    // Starts after the program name. An argument that can't be converted still adds an empty
    // entry, so the later ones keep their positions.
    for (int i = 1; i < count; ++i)
        out.push_back(wideToUtf8(args[i]));
    ::LocalFree(args);
    return out;
}

std::optional<std::uint32_t> readAppsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type flag makes the call fail for a value that isn't a DWORD, which then counts as
    // absent.
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER,
                                          L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return std::uint32_t(value);
}

void applySystemTheme(void *nativeWindow)
{
    const auto theme = readAppsUseLightTheme();
    if (!theme)
        return;
    // The attribute is passed by address and size as a BOOL, so a C++ bool would not do here.
    BOOL dark = darkTitleBarFor(theme) ? TRUE : FALSE;
    ::DwmSetWindowAttribute(static_cast<HWND>(nativeWindow), kImmersiveDarkModeAttribute, &dark, sizeof dark);
}

void enableNonClientDpiScaling(void *nativeWindow)
{
    HMODULE user32 = ::LoadLibraryA("User32.dll");
    if (!user32)
        return;
    using Fn = BOOL(WINAPI *)(HWND);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void *>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (fn)
        fn(static_cast<HWND>(nativeWindow));
    ::FreeLibrary(user32);
}

unsigned monitorDpiAt(int x, int y)
{
    const POINT origin{x, y};
    // The nearest monitor is taken, so a point outside the desktop still gets an answer.
    HMONITOR monitor = ::MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    HMODULE shcore = ::LoadLibraryA("Shcore.dll");
    // Stays 96 when Shcore loads but the function is absent or fails. Without Shcore the DPI comes
    // from the screen's device context instead.
    unsigned dpi = 96;
    if (shcore) {
        using Fn = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
        auto fn = reinterpret_cast<Fn>(reinterpret_cast<void *>(::GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT dx = 0, dy = 0;
        if (fn && SUCCEEDED(fn(monitor, 0 /* effective DPI */, &dx, &dy)) && dx > 0)
            dpi = dx;
        ::FreeLibrary(shcore);
    } else {
        HDC screen = ::GetDC(nullptr);
        dpi = unsigned(::GetDeviceCaps(screen, LOGPIXELSX));
        ::ReleaseDC(nullptr, screen);
    }
    return dpi;
}

} // namespace qv::platform
