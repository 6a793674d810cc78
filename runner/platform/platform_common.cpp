/*
 * Holds the platform rules that need no system call: text forwarding, the dark title bar decision
 * and rectangle scaling.
 */
#include "platform.h"

namespace qv::platform {

std::string utf16ToUtf8(const std::u16string &text)
{
    return utf16ToUtf8(text.data(), text.size());
}

bool darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme)
{
    // An unreadable setting counts as light.
    return appsUseLightTheme.has_value() && *appsUseLightTheme == 0;
}

WindowRect scaleForDpi(const WindowRect &logical, unsigned dpi)
{
    // A DPI of 0 scales by 1. At 120 DPI the factor is 1.25, so 10 becomes 12.
    const double scale = (dpi == 0 ? 96.0 : double(dpi)) / 96.0;
    auto s = [scale](int v) { return static_cast<int>(v * scale); };
    return WindowRect{s(logical.x), s(logical.y), s(logical.width), s(logical.height)};
}

} // namespace qv::platform
