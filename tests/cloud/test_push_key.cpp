/*
 * Checks push keys, ids of 20 characters made from a time in milliseconds and a random part, so
 * that plain text order is creation order. One generator serves a whole test, because a key made
 * in the same millisecond continues from the one before it.
 */
#include "support/test_support.h"

#include <qv/cloud/push_key.h>

#include <QSet>

namespace {

const QString kAlphabet = QStringLiteral("-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");

// Keys compare by the alphabet's order of value, which is also plain character order.
TEST(PushKey, AlphabetOrderIsCharacterOrder)
{
    for (qsizetype i = 1; i < kAlphabet.size(); ++i)
        EXPECT_LT(kAlphabet.at(i - 1), kAlphabet.at(i));
}

TEST(PushKey, EncodesTheTimeInTheFirstEightCharacters)
{
    qv::cloud::PushKeyGenerator gen;
    // Time 0 is eight zero digits, and the alphabet's zero is "-".
    const QString key = gen.next(0);
    EXPECT_EQ(key.size(), 20);
    EXPECT_EQ(key.left(8), QStringLiteral("--------"));
    // 1700000000000 ms in base 64 over the alphabet, most significant first.
    qint64 t = 1700000000000;
    QString expected(8, QLatin1Char('-'));
    // Filled from the right, as each remainder is the lowest digit left; the result is "-NjEtLV-".
    for (int i = 7; i >= 0; --i, t /= 64)
        expected[i] = kAlphabet.at(t % 64);
    const QString later = gen.next(1700000000000);
    EXPECT_EQ(later.left(8), expected);
    for (const QChar c : later)
        EXPECT_TRUE(kAlphabet.contains(c));
}

TEST(PushKey, SameMillisecondIncrementsTheRandomPart)
{
    qv::cloud::PushKeyGenerator gen;
    QStringList keys;
    for (int i = 0; i < 200; ++i)
        keys << gen.next(1700000000000);
    for (qsizetype i = 1; i < keys.size(); ++i) {
        EXPECT_EQ(keys.at(i).left(8), keys.at(0).left(8));
        EXPECT_LT(keys.at(i - 1), keys.at(i));
    }
    // The step is one in the last place, carrying over.
    const QString a = keys.at(0), b = keys.at(1);
    // Index 63 is "z", which wraps to "-" and carries into character 18.
    const qsizetype last = kAlphabet.indexOf(a.at(19));
    if (last < 63)
        EXPECT_EQ(b, a.left(19) + kAlphabet.at(last + 1));
    else
        EXPECT_EQ(b.at(19), QLatin1Char('-'));
}

TEST(PushKey, LaterMillisecondsSortAfterAndKeysDiffer)
{
    qv::cloud::PushKeyGenerator gen;
    QSet<QString> seen;
    // An empty string sorts before the first key.
    QString previous;
    for (qint64 ms = 1700000000000; ms < 1700000000000 + 500; ++ms) {
        const QString k = gen.next(ms);
        EXPECT_LT(previous, k);
        seen.insert(k);
        previous = k;
    }
    EXPECT_EQ(seen.size(), 500);
}

} // namespace
