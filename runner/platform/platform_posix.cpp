#include "platform.h"

#include <cstdio>

namespace qv::platform {

// A process started from a terminal already writes there; one started from a desktop has no
// console to attach to, and nothing is created for it.
void setUpConsole() {}
void attachOrCreateConsole() {}

void initializeCom() {}
void uninitializeCom() {}

std::string utf16ToUtf8(const char16_t *text, std::size_t length)
{
    if (!text || length == 0)
        return {};
    std::string out;
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> collectUtf8Arguments(int argc, char **argv)
{
    // Arguments arrive as bytes in the locale's encoding, which is UTF-8 on every supported system.
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i)
        out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

// The desktop's window manager draws title bars here and follows the desktop theme by itself.
std::optional<std::uint32_t> readAppsUseLightTheme()
{
    return std::nullopt;
}

void applySystemTheme(void *) {}
void enableNonClientDpiScaling(void *) {}

unsigned monitorDpiAt(int, int)
{
    return 0;
}

} // namespace qv::platform
