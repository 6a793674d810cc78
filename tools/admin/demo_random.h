#pragma once

// The demo's random numbers. The engine is std::mt19937_64, whose output the standard fixes; the
// distributions are written out here because the standard library's differ between library
// versions, and a demo built from one seed must come out the same everywhere.

#include <QString>

#include <cmath>
#include <cstdint>
#include <random>

namespace demo {

// A 64-bit mix (splitmix64) to derive independent streams from one seed.
inline std::uint64_t mix64(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

class Random
{
public:
    explicit Random(std::uint64_t seed) : m_engine(seed) {}
    // A stream of its own for one purpose (a module, a day, ...), the same for the same keys.
    static Random stream(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0)
    {
        return Random(mix64(mix64(mix64(seed ^ 0x51ed2701f3a5c0deULL) ^ a) ^ (b * 0x2545f4914f6cdd1dULL)) ^ c);
    }

    std::uint64_t bits() { return m_engine(); }
    // In [0, 1).
    double unit() { return double(m_engine() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // In [lo, hi], both included.
    qint64 between(qint64 lo, qint64 hi) { return lo + qint64(m_engine() % std::uint64_t(hi - lo + 1)); }
    bool chance(double p) { return unit() < p; }
    // Box-Muller; one value per call keeps the stream's use independent of earlier calls.
    double normal(double mean, double sd)
    {
        const double u1 = 1.0 - unit();
        const double u2 = unit();
        return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }
    template<class List>
    const auto &pick(const List &items)
    {
        return items.at(qsizetype(between(0, items.size() - 1)));
    }

private:
    std::mt19937_64 m_engine;
};

// A key in the form of the realtime tree's push keys (time in the first 8 characters, 12 random
// ones after), drawn from the demo's stream so that a rebuilt demo keeps its keys.
inline QString pushKey(qint64 ms, Random &rng)
{
    static const char kChars[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    QString key(20, QLatin1Char('-'));
    for (int i = 7; i >= 0; --i) {
        key[i] = QLatin1Char(kChars[ms % 64]);
        ms /= 64;
    }
    for (int i = 8; i < 20; ++i)
        key[i] = QLatin1Char(kChars[rng.between(0, 63)]);
    return key;
}

} // namespace demo
