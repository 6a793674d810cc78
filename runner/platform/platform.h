#pragma once

// The host's operating-system layer. Windows gets the Win32 implementation (platform_win32.cpp),
// every other system the portable one (platform_posix.cpp). No Qt here: the Win32 half is built and
// tested on its own with a cross compiler.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

// Attaches to the parent's console, or creates one when a debugger is attached and there is none;
// on success standard output and error are written to it.
void setUpConsole();
// Creates a console and reopens standard output and error on it.
void attachOrCreateConsole();

// Apartment-threaded COM for the main thread (no-ops elsewhere).
void initializeCom();
void uninitializeCom();

// UTF-16 to UTF-8. Invalid UTF-16 (an unpaired surrogate) gives the empty text, as does a null input.
std::string utf16ToUtf8(const char16_t *text, std::size_t length);
std::string utf16ToUtf8(const std::u16string &text);
#ifdef _WIN32
std::string wideToUtf8(const wchar_t *text);
#endif

// The command-line arguments after the program name, as UTF-8. On Windows the command line is read
// again from the system and argc/argv are not used.
std::vector<std::string> collectUtf8Arguments(int argc, char **argv);

// The "AppsUseLightTheme" value of the current user, when it is present and a 32-bit number.
std::optional<std::uint32_t> readAppsUseLightTheme();
// Whether the title bar is dark for that value: exactly when the value is 0.
bool darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme);
// The window attribute the dark-mode decision sets (immersive dark mode).
inline constexpr std::uint32_t kImmersiveDarkModeAttribute = 20;
// Sets the title bar of a native window after the current system theme; does nothing when the
// theme cannot be read or the system has no such title bar.
void applySystemTheme(void *nativeWindow);
// Lets the system scale the non-client area of a window with the DPI, where that is offered.
void enableNonClientDpiScaling(void *nativeWindow);

// The dots per inch of the monitor that holds a point (physical pixels); 0 when unknown.
unsigned monitorDpiAt(int x, int y);

struct WindowRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect &) const = default;
};

// Scales a logical rectangle (96 dots per inch) to a monitor's DPI: each product is truncated
// towards zero, so 10 at 144 DPI gives 15 and 1280 x 720 give 1920 x 1080.
WindowRect scaleForDpi(const WindowRect &logical, unsigned dpi);

} // namespace qv::platform
