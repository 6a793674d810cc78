#pragma once

#include <QString>

namespace qv {

// Number texts as the console shows them everywhere: a whole double keeps ".0" ("1234.0"), other
// doubles print their shortest round-trip digits ("0.1", "1e-7", "1.5e+21"), non-finite values print
// "NaN", "Infinity" and "-Infinity", and integers print without a decimal point.
QString numberText(double value);
QString numberText(qint64 value);
inline QString numberText(int value) { return numberText(qint64(value)); }

// A double with exactly `decimals` digits after the point (rounded half away from zero), the way
// the pages fix hour meters and percentages ("12.50").
QString fixedText(double value, int decimals);

} // namespace qv
