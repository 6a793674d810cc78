/*
 * Pins the contents of the shared lookup tables: weekday names by number, link type labels, the
 * mapping of equipment type slugs to standard slugs, and two colour lists. The keyed tables are
 * read through size, rows, value and contains, and a lookup that finds no key gives an empty
 * optional, which the tests check with has_value. Sizes, keys and colours are compared exactly, so
 * a change to a table has to be matched by the numbers and strings here.
 */
#include "components/globals.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QSet>

namespace {

TEST(Globals, WeekdayNamesFollowTheCalendarNumbering)
{
    const auto &table = customWeekRef();
    EXPECT_EQ(table.size(), 7);
    EXPECT_EQ(table.rows().first().first, 7); // the table starts on Sunday
    EXPECT_EQ(table.value(7), QStringLiteral("sunday"));
    EXPECT_EQ(table.value(1), QStringLiteral("monday"));
    EXPECT_EQ(table.value(6), QStringLiteral("saturday"));
    // Keys run from 1 to 7 as in QDate::dayOfWeek(), so the numbers just outside that range must
    // find nothing instead of wrapping round to Sunday or Monday.
    EXPECT_FALSE(table.value(0).has_value());
    EXPECT_FALSE(table.value(8).has_value());
    // Looked up with a date's weekday: 14 December 2025 is a Sunday.
    EXPECT_EQ(table.value(QDate(2025, 12, 14).dayOfWeek()), QStringLiteral("sunday"));
}

TEST(Globals, LinkTypesShowTheirTextAndUnknownKeysShowNothing)
{
    const auto &table = syncType();
    EXPECT_EQ(table.size(), 5);
    EXPECT_EQ(table.value(QStringLiteral("moduleGPRS")), QStringLiteral("3G/4G"));
    EXPECT_EQ(table.value(QStringLiteral("moduleWiFi")), QStringLiteral("WiFi"));
    EXPECT_EQ(table.value(QStringLiteral("stationGPRS")), QStringLiteral("Mesh e 3G/4G"));
    EXPECT_EQ(table.value(QStringLiteral("stationWiFi")), QStringLiteral("Mesh e WiFi"));
    EXPECT_EQ(table.value(QStringLiteral("appData")), QStringLiteral("App"));
    EXPECT_FALSE(table.value(QStringLiteral("moduleLoRa")).has_value());
    EXPECT_FALSE(table.value(QStringLiteral("stationwifi")).has_value());
}

TEST(Globals, TypeSlugTableHasItsSeventyEightUniqueRows)
{
    const auto &table = equiTypeParseIcon();
    ASSERT_EQ(table.size(), 78);
    QSet<QString> keys;
    QSet<QString> standard;
    for (const auto &[key, value] : table.rows()) {
        // The set drops repeated keys, so comparing its size with the row count of 78 afterwards
        // shows that no key occurs twice.
        keys.insert(key);
        standard.insert(value);
        // Lookups are case-sensitive, so a key with a capital letter could not be found with a
        // lowercase slug.
        EXPECT_EQ(key, key.toLower());
    }
    EXPECT_EQ(keys.size(), 78);
    EXPECT_EQ(standard.size(), 37);
    // Every standard slug but one is also a key that maps to itself; the concrete mixer is only
    // reached through its four spellings.
    for (const QString &s : standard) {
        if (s == QLatin1String("caminhao_cimento"))
            EXPECT_FALSE(table.contains(s));
        else
            EXPECT_EQ(table.value(s), s) << s.toStdString();
    }
}

TEST(Globals, TypeSlugTableMatchesKeysExactly)
{
    const auto &table = equiTypeParseIcon();
    EXPECT_EQ(table.value(QStringLiteral("retrinha")), QStringLiteral("retroescavadeira"));
    EXPECT_EQ(table.value(QStringLiteral("rolo_pata")), QStringLiteral("rolo_compactador"));
    EXPECT_EQ(table.value(QStringLiteral("rolo_compactador_pata")), QStringLiteral("rolo_compactador"));
    EXPECT_EQ(table.value(QStringLiteral("compactador_chapa")), QStringLiteral("compactador_chapa"));
    EXPECT_EQ(table.value(QStringLiteral("compactador_liso")), QStringLiteral("rolo_compactador_liso"));
    EXPECT_EQ(table.value(QStringLiteral("caminhao_fora_de_destrada")), QStringLiteral("caminhao_fora_de_destrada"));
    EXPECT_EQ(table.value(QStringLiteral("mini_retro")), QStringLiteral("mini_retroescavadeira"));
    EXPECT_FALSE(table.value(QStringLiteral("Retrinha")).has_value());
    EXPECT_FALSE(table.value(QStringLiteral("caminhao_fora_de_estrada")).has_value());
}

TEST(Globals, BrandColours)
{
    const QList<QRgb> theme{0xFF1D43FE, 0xFF001DB8, 0xFF010B40, 0xFF50EEC3, 0xFFF7F7F7, 0xFFFFFFFF};
    ASSERT_EQ(themeQuorvaneColor().size(), theme.size());
    for (qsizetype i = 0; i < theme.size(); ++i)
        EXPECT_EQ(themeQuorvaneColor().at(i).rgba(), theme.at(i)) << i;

    // The last two colours are equal on purpose of the comparison: the list must have five
    // entries, repeated one included, in this order.
    const QList<QRgb> analogous{0xFF1D43FE, 0xFF3F1CFF, 0xFF1C8AFF, 0xFF1CD1FF, 0xFF1CD1FF};
    ASSERT_EQ(analogoQuorvaneColor0().size(), analogous.size());
    for (qsizetype i = 0; i < analogous.size(); ++i)
        EXPECT_EQ(analogoQuorvaneColor0().at(i).rgba(), analogous.at(i)) << i;
}

} // namespace
