/*
 * Turns numbers into text. Finite doubles get their shortest round-trip digits and always show a
 * fraction or an exponent; the fixed form rounds first and hands non-finite values to the double
 * form.
 */
#include "qv/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qv {

QString numberText(qint64 value)
{
    return QString::number(value);
}

QString numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Zero would otherwise reach the exponent branch as 0e+0. Since -0.0 == 0.0, only signbit
    // tells them apart.
    if (value == 0.0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits in scientific form, then laid out like the pages expect.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    const bool negative = mantissa.front() == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    const double magnitude = std::fabs(value);
    std::string out;
    if (magnitude >= 1e21 || magnitude < 1e-6) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += exponent >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        // 1234.5 has digits 12345 and exponent 3, so four go before the point; 1200 has digits 12,
        // padded to 1200.0.
        const size_t intLen = size_t(exponent) + 1;
        if (digits.size() <= intLen) {
            out = digits + std::string(intLen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    } else {
        // 0.00012 is 1.2e-04: three zeros, then 12.
        out = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QString::fromLatin1(out.c_str());
}

QString fixedText(double value, int decimals)
{
    if (!std::isfinite(value))
        return numberText(value);
    const double scale = std::pow(10.0, decimals);
    // std::round sends halves away from zero: with 0 decimals, 2.5 gives 3 and -2.5 gives -3.
    const double rounded = std::round(value * scale) / scale;
    return QString::number(rounded, 'f', decimals);
}

} // namespace qv
