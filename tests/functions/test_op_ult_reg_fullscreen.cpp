/*
 * Checks how display rows and event records become the groups, cards and feed lines of a fleet
 * screen. Rows built by row() pass through formatListEquipament into CentreGroups, and those
 * groups are then the input for the card lookup and for buildCentreFeed, whose entries are turned
 * into text by feedEntryLook. Group names, states and shown texts are compared as the literal
 * Portuguese strings, so rewording one changes both a key and a label. The today test changes the
 * clock's local zone for the whole process and resets it at its end.
 */
#include "functions/drovikaIoTFunctions/fun_main_opUltReg_fullscreen.h"
#include "functions/filter_tables.h"

#include <support/test_support.h>

#include <qv/clock.h>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;
namespace L = UltRegLabel;

namespace {

// The module is derived from the id, so fleet "A" gets module "m-A"; the lookup and detail tests
// rely on that pairing. The extra pairs go in last and replace a default that has the same key.
DisplayRow row(const QString &fleetid, const QString &type, std::initializer_list<std::pair<QString, Value>> more = {})
{
    DisplayRow r{{L::fleetid, fleetid}, {L::typeEqui, type}, {L::module, QStringLiteral("m-") + fleetid}};
    for (const auto &[k, v] : more)
        r.insert(k, v);
    return r;
}

// Returns the keys in the container's own order, which the tests take as the order of the groups
// on screen.
QStringList names(const CentreGroups &groups)
{
    return groups.keys();
}

// Keeps the order of the rows, so comparing the result checks sorting as well as membership.
QStringList idsOf(const QList<DisplayRow> &rows)
{
    QStringList out;
    for (const DisplayRow &r : rows)
        out << r.value(L::fleetid).toString();
    return out;
}

// DT is in seconds, while the feed's current time is passed in milliseconds. TL is built like the
// module in row(), so an event and a row made from the same id belong to the same module.
RecordMap event(const QString &fleetid, qint64 dt, std::initializer_list<std::pair<QString, Value>> more)
{
    RecordMap r{{"fleetid", fleetid}, {"TL", QStringLiteral("m-") + fleetid}, {"DT", dt}};
    for (const auto &[k, v] : more)
        r.insert(k, v);
    return r;
}

// The first number is the bound from which a card is green, the second the bound from which it is
// orange; an efficiency below the second is red.
const ValueList kThresholds{70, 60};

} // namespace

// --- groupings

TEST(CentreGroups, NoRowsGiveNoGroupInEveryMode)
{
    // Modes 0 to 4 are the valid groupings. Mode 0 has one fixed group, yet without rows even that
    // group must be absent.
    for (int mode = 0; mode <= 4; ++mode)
        EXPECT_TRUE(formatListEquipament({}, mode).isEmpty()) << mode;
}

TEST(CentreGroups, WithoutGroupingEveryRowIsUnderEquipamentosByType)
{
    const CentreGroups g = formatListEquipament({row("A", "Trator"), row("B", "Escavadeira"), row("C", "Caminhão")}, 0);
    ASSERT_EQ(names(g), QStringList{"Equipamentos"});
    // The input order A, B, C comes out reversed because the rows are sorted by type: Caminhão,
    // Escavadeira, Trator.
    EXPECT_EQ(idsOf(g.value("Equipamentos")), (QStringList{"C", "B", "A"}));
    // The count in the header is whatever the caller passes; the function gets no rows to count.
    EXPECT_EQ(centreGroupHeader("Equipamentos", 3), QStringLiteral("Equipamentos (3)"));
}

struct FenceCase
{
    // Becomes the suffix of the generated test name, so it must be unique and made of ASCII
    // letters, digits or underscores. The two texts below hold UTF-8 and are decoded in the test
    // body.
    const char *name;
    const char *location;
    const char *group;
};

class CentreFenceGroups : public ::testing::TestWithParam<FenceCase>
{
};

TEST_P(CentreFenceGroups, LocationNamesTheGroup)
{
    const FenceCase c = GetParam();
    EXPECT_EQ(centreGroupName(row("A", "Trator", {{L::location, QString::fromUtf8(c.location)}}), CentreGrouping::Fence),
              QString::fromUtf8(c.group));
}

// Both coordinate pairs have a negative longitude and differ in the sign of the latitude, so a
// minus sign somewhere in the text is not what decides. The pair with negative latitude falls
// under the unidentified group, while the other pair, like a fence or a city, is its own group
// name.
INSTANTIATE_TEST_SUITE_P(
    Locations, CentreFenceGroups,
    ::testing::Values(FenceCase{"Empty", "", "Sem registro de posição"},
                      FenceCase{"SouthernPosition", "-22.900000, -47.060000", "Posição não identificada"},
                      FenceCase{"NorthernPosition", "2.800000, -60.670000", "2.800000, -60.670000"},
                      FenceCase{"FenceName", "Pátio Central", "Pátio Central"},
                      FenceCase{"City", "Campinas;SP", "Campinas;SP"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CentreGroups, GroupsAreOrderedByNameAndTheirRowsByTypeExceptUnderType)
{
    const QList<DisplayRow> rows{
        row("A", "Trator", {{L::stConnect, "Online"}}),         row("B", "Escavadeira", {{L::stConnect, "Offline"}}),
        row("C", "Caminhão", {{L::stConnect, "Online"}}),       row("D", "", {{L::stConnect, "Reconectando"}}),
        row("E", "Escavadeira", {{L::stConnect, "Online"}}),
    };
    const CentreGroups connection = formatListEquipament(rows, CentreGrouping::Connection);
    EXPECT_EQ(names(connection), (QStringList{"Offline", "Online", "Reconectando"}));
    // A, C and E are online in input order; sorting by type puts Caminhão (C) before Escavadeira
    // (E) and Trator (A).
    EXPECT_EQ(idsOf(connection.value("Online")), (QStringList{"C", "E", "A"}));

    // Under the type grouping the rows keep the bundle's order, and rows without a type form the
    // group with an empty name, shown first.
    const CentreGroups type = formatListEquipament(rows, CentreGrouping::Type);
    EXPECT_EQ(names(type), (QStringList{"", "Caminhão", "Escavadeira", "Trator"}));
    // B and E share a type and stay in the order in which they were passed in.
    EXPECT_EQ(idsOf(type.value("Escavadeira")), (QStringList{"B", "E"}));
    EXPECT_EQ(centreGroupHeader("", 1), QStringLiteral(" (1)"));

    const CentreGroups efficiency = formatListEquipament(
        {row("A", "T", {{L::efCateg, "Sem informação"}}), row("B", "T", {{L::efCateg, "Excelente"}}),
         row("C", "T", {{L::efCateg, "Insatisfatório"}}), row("D", "T", {{L::efCateg, "Aceitável"}})},
        CentreGrouping::Efficiency);
    // The order is alphabetical, not from best to worst: "Aceitável" comes before "Excelente".
    EXPECT_EQ(names(efficiency), (QStringList{"Aceitável", "Excelente", "Insatisfatório", "Sem informação"}));

    // A mode outside 0 to 4 gives no groups even though there are rows, so the caller gets an
    // empty result instead of a fallback grouping.
    EXPECT_TRUE(formatListEquipament(rows, 5).isEmpty());
    EXPECT_TRUE(formatListEquipament(rows, -1).isEmpty());
}

TEST(CentreGroups, ModuleCardsAreFoundByModuleNotByPosition)
{
    CentreGroups g = formatListEquipament({row("A", "Trator", {{L::stConnect, "Online"}}),
                                           row("B", "Escavadeira", {{L::stConnect, "Offline"}})},
                                          CentreGrouping::Connection);
    // The pair is the group index followed by the row index. "Offline" sorts before "Online", so B
    // is in group 0 and A is the first row of group 1.
    EXPECT_EQ(findModuleCard(g, "m-A"), std::make_optional(std::make_pair(1, 0)));
    EXPECT_EQ(moduleAt(g, 0, 0), QStringLiteral("m-B"));
    EXPECT_EQ(findModuleCard(g, "m-Z"), std::nullopt);
    // There are two groups, so index 2 is past the end; the answer is an empty string and not a
    // failed access.
    EXPECT_EQ(moduleAt(g, 2, 0), QString());
    // A later bundle moves A into another group: the module is still found.
    g = formatListEquipament({row("A", "Trator", {{L::stConnect, "Offline"}}),
                              row("B", "Escavadeira", {{L::stConnect, "Offline"}})},
                             CentreGrouping::Connection);
    // Both rows are now in the single "Offline" group, where Escavadeira (B) sorts before Trator
    // (A), so A is at row 1 of group 0.
    EXPECT_EQ(findModuleCard(g, "m-A"), std::make_optional(std::make_pair(0, 1)));
}

// --- cards

struct TintCase
{
    const char *name;
    // These three are Values rather than numbers so that a case can pass an empty text for a
    // missing reading.
    Value opTotal;
    Value hourMeter;
    Value efficiency;
    EfficiencyTint tint;
};

class CentreCardTints : public ::testing::TestWithParam<TintCase>
{
};

TEST_P(CentreCardTints, IconFollowsOperationAndEfficiency)
{
    const TintCase c = GetParam();
    DisplayRow r = row("A", "Trator", {{L::opTotal, c.opTotal}, {L::hourMeter, c.hourMeter}, {L::efTotal, c.efficiency}});
    EXPECT_EQ(centreCardLook(r, true, kThresholds).tint, c.tint);
}

INSTANTIATE_TEST_SUITE_P(
    Tints, CentreCardTints,
    ::testing::Values(TintCase{"NoOperation", "", 100.0, 90.0, EfficiencyTint::Grey},
                      TintCase{"NoHourMeter", "02:00", "", 90.0, EfficiencyTint::Grey},
                      TintCase{"NoEfficiency", "02:00", 100.0, "", EfficiencyTint::Red},
                      TintCase{"Below", "02:00", 100.0, 59.99, EfficiencyTint::Red},
                      TintCase{"AtUnsatisfactoryBound", "02:00", 100.0, 60.0, EfficiencyTint::Orange},
                      TintCase{"Between", "02:00", 100.0, 65.0, EfficiencyTint::Orange},
                      TintCase{"AtExcellentBound", "02:00", 100.0, 70.0, EfficiencyTint::Green}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CentreCards, OfflineCardsAreDimmedOnlyOnToday)
{
    const DisplayRow offline = row("A", "Trator", {{L::stConnect, "Offline"}});
    const DisplayRow reconnecting = row("B", "Trator", {{L::stConnect, "Reconectando"}});
    // The second argument says whether the shown period is today. The same offline row has opacity
    // 0.5 and elevation 1 with true, but 1.0 and 6 with false, because the current connection says
    // nothing about a past day.
    EXPECT_EQ(centreCardLook(offline, true, kThresholds).opacity, 0.5);
    EXPECT_EQ(centreCardLook(offline, true, kThresholds).elevation, 1);
    EXPECT_EQ(centreCardLook(reconnecting, true, kThresholds).opacity, 0.85);
    EXPECT_EQ(centreCardLook(offline, false, kThresholds).opacity, 1.0);
    EXPECT_EQ(centreCardLook(offline, false, kThresholds).elevation, 6);
}

TEST(CentreCards, BadgesAndOperationLine)
{
    DisplayRow r = row("A", "Trator",
                       {{L::opTotal, "03:15"}, {L::hourMeter, 120.0}, {L::stEngine, "Motor Operando"}, {L::statPrev, "Vencida"}});
    CentreCardLook look = centreCardLook(r, true, kThresholds);
    EXPECT_TRUE(look.running);
    EXPECT_EQ(look.maintenance, MaintenanceBadge::Overdue);
    EXPECT_EQ(look.operation, std::make_optional(QStringLiteral("03:15")));

    // Inserting under an existing key replaces its value, so one row is taken through several
    // states and the look is computed anew after each change.
    r.insert(L::stEngine, QStringLiteral("Motor Desligado"));
    r.insert(L::statPrev, QStringLiteral("Atenção"));
    look = centreCardLook(r, true, kThresholds);
    EXPECT_FALSE(look.running);
    EXPECT_EQ(look.maintenance, MaintenanceBadge::Attention);

    r.insert(L::hourMeter, QString());
    r.insert(L::stEngine, QStringLiteral("Motor Ligado"));
    r.insert(L::statPrev, QStringLiteral("Acompanhar"));
    look = centreCardLook(r, true, kThresholds);
    // "Motor Ligado" does not count as running; of the engine states tried here, "Motor Operando"
    // alone sets the flag.
    EXPECT_FALSE(look.running);
    EXPECT_EQ(look.maintenance, MaintenanceBadge::None);
    // The operation time is still "03:15" in the row, but the line disappears because the hour
    // meter is now empty. Both values must be present.
    EXPECT_EQ(look.operation, std::nullopt);
}

TEST(CentreCards, TodayTestReadsThePeriodDay)
{
    qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
    const QTimeZone zone("America/Sao_Paulo");
    // 23:30 in São Paulo is already 02:30 of 11 March in UTC, so a comparison of days made in UTC
    // would give the wrong answer here.
    const qint64 now = QDateTime(QDate(2025, 3, 10), QTime(23, 30), zone).toMSecsSinceEpoch();
    FilterTable today = PageFilterTables::latestRecords(dayPeriod(QDate(2025, 3, 10), QDate(2025, 3, 10)));
    FilterTable past = PageFilterTables::latestRecords(dayPeriod(QDate(2025, 3, 9), QDate(2025, 3, 9)));
    EXPECT_TRUE(centrePeriodIsToday(today, now));
    EXPECT_FALSE(centrePeriodIsToday(past, now));
    // The zone is shared by the whole process; without the reset, later tests would run with the
    // one set above.
    qv::Clock::reset();
}

// --- feed

TEST(CentreFeed, NewestFirstWithAlertsLeadingAndOnlyDisplayedEquipment)
{
    // A (overdue) and D (to follow) give an alert each, while B (regular) and C (no status) give
    // none.
    const CentreGroups groups = formatListEquipament(
        {row("A", "Trator", {{L::statPrev, "Vencida"}, {L::maintPrev, "500 horas"}}),
         row("B", "Trator", {{L::statPrev, "Regular"}}), row("C", "Trator", {{L::statPrev, ""}}),
         row("D", "Trator", {{L::statPrev, "Acompanhar"}})},
        0);
    const QList<RecordMap> events{
        event("A", 1000, {{"engiEvent", "1"}}), event("B", 3000, {{"engiEvent", "0"}}),
        event("Z", 4000, {{"engiEvent", "1"}}), event("C", 2000, {{"siteEvent", 201}, {"site", "Pátio"}}),
    };
    const qint64 nowMs = 5'000'500;
    const QList<FeedEntry> feed = buildCentreFeed(groups, events, {}, nowMs);
    // Two alerts and three events. The event of Z is dropped because no displayed row has that id.
    // The assertion stops the test before the indexed reads below could run past the end.
    ASSERT_EQ(feed.size(), 5);
    EXPECT_TRUE(feed.at(0).alert);
    EXPECT_TRUE(feed.at(1).alert);
    // An alert carries the current time converted to seconds: 5,000,500 ms becomes 5000.5.
    EXPECT_DOUBLE_EQ(feed.at(0).time, 5000.5);
    QStringList order;
    for (const FeedEntry &e : feed.mid(2))
        order << e.event.value("fleetid").toString();
    EXPECT_EQ(order, (QStringList{"B", "C", "A"}));
}

TEST(CentreFeed, WindowKeepsItemsInsideBothBoundsAndDropsAlertsOfThePast)
{
    const CentreGroups groups = formatListEquipament({row("A", "Trator", {{L::statPrev, "Atenção"}})}, 0);
    const QList<RecordMap> events{event("A", 1000, {{"engiEvent", "1"}}), event("A", 2000, {{"engiEvent", "0"}}),
                                  event("A", 2001, {{"engiEvent", "1"}}), event("A", 999, {{"engiEvent", "0"}})};
    // Both bounds are inclusive: 1000 and 2000 stay, 999 and 2001 go. The alert of A is stamped
    // 9000 seconds, which is outside the window, so two entries are left.
    const QList<FeedEntry> inside = buildCentreFeed(groups, events, WorkBarSelection{true, 1000, 2000}, 9'000'000);
    ASSERT_EQ(inside.size(), 2);
    EXPECT_EQ(inside.at(0).event.value("DT").toInt(), 2000);
    EXPECT_EQ(inside.at(1).event.value("DT").toInt(), 1000);
    // With the flag off the bounds are ignored, which gives four events plus one alert.
    EXPECT_EQ(buildCentreFeed(groups, events, WorkBarSelection{false, 1000, 2000}, 9'000'000).size(), 5);
}

TEST(CentreFeed, NoRowsNoEntries)
{
    EXPECT_TRUE(buildCentreFeed({}, {event("A", 1, {{"engiEvent", "1"}})}, {}, 1000).isEmpty());
}

struct LookCase
{
    const char *name;
    RecordMap record;
    bool shown;
    // Compared only when the entry is shown, so cases that expect a hidden entry leave it empty.
    const char *line;
};

class CentreFeedEvents : public ::testing::TestWithParam<LookCase>
{
};

TEST_P(CentreFeedEvents, EventReads)
{
    const LookCase c = GetParam();
    // False and an empty module select the general feed, where entries are not narrowed to one
    // module.
    const FeedEntryLook look = feedEntryLook(FeedEntry{false, c.record, {}, 0}, false, {});
    EXPECT_EQ(look.shown, c.shown);
    if (c.shown) {
        EXPECT_EQ(look.line, QString::fromUtf8(c.line));
    }
}

// When a record holds both a site event and an engine event, the site text wins, as in
// ExitWithEngine. A site event without a site name and an event without a fleet id are hidden
// instead of being shown with a gap.
INSTANTIATE_TEST_SUITE_P(
    Events, CentreFeedEvents,
    ::testing::Values(
        LookCase{"Entry", event("A", 0, {{"siteEvent", 201}, {"site", "Pátio"}}), true, "Entrou no site Pátio"},
        LookCase{"ExitWithEngine", event("A", 0, {{"siteEvent", 202}, {"site", "Pátio"}, {"engiEvent", "1"}}), true,
                 "Saiu do site Pátio"},
        LookCase{"EngineOff", event("A", 0, {{"engiEvent", "0"}}), true, "Desligou o equipamento"},
        LookCase{"EngineOn", event("A", 0, {{"engiEvent", "1"}}), true, "Ligou o equipamento"},
        LookCase{"SiteWithoutName", event("A", 0, {{"siteEvent", 201}}), false, ""},
        LookCase{"NoFleetId", event("", 0, {{"engiEvent", "1"}}), false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CentreFeed, EventTimeIsUtcAndDetailKeepsOnlyTheModulesEventsAndEveryAlert)
{
    // 22:13:20 UTC is 19:13 in São Paulo; the feed shows the UTC clock.
    const qint64 dt = QDateTime(QDate(2025, 3, 10), QTime(22, 13, 20), QTimeZone::utc()).toSecsSinceEpoch();
    const FeedEntry e{false, event("A", dt, {{"engiEvent", "1"}}), {}, double(dt)};
    EXPECT_EQ(feedEntryLook(e, false, {}).time, QStringLiteral("22:13"));
    EXPECT_TRUE(feedEntryLook(e, true, "m-A").shown);
    // In the detail view, the event of module m-A is hidden when m-B is the one selected.
    EXPECT_FALSE(feedEntryLook(e, true, "m-B").shown);

    // The alert belongs to B, yet it must show in the detail of m-A: alerts are not filtered by
    // module.
    const FeedEntry alert{true, {}, row("B", "Trator", {{L::statPrev, "Atenção"}, {L::maintPrev, "250 horas"}}), 0};
    const FeedEntryLook a = feedEntryLook(alert, true, "m-A");
    EXPECT_TRUE(a.shown);
    EXPECT_EQ(a.title, QStringLiteral("B"));
    EXPECT_EQ(a.line, QStringLiteral("Atenção para preventiva de 250 horas."));
    EXPECT_FALSE(a.overdue);
    const FeedEntry overdue{true, {}, row("B", "Trator", {{L::statPrev, "Vencida"}, {L::maintPrev, "250 horas"}}), 0};
    EXPECT_EQ(feedEntryLook(overdue, false, {}).line, QStringLiteral("Preventiva de 250 horas vencida."));
    EXPECT_TRUE(feedEntryLook(overdue, false, {}).overdue);
    const FeedEntry follow{true, {}, row("B", "Trator", {{L::statPrev, "Acompanhar"}}), 0};
    // "Acompanhar" does produce an alert entry in the feed, but it has no sentence of its own, so
    // the line is empty.
    EXPECT_EQ(feedEntryLook(follow, false, {}).line, QString());
}

TEST(CentreFilterMenu, LineBreaksBecomeBlanks)
{
    // The label that serves as a row key is also the source of the menu text, so a change to its
    // wording shows up here.
    EXPECT_EQ(centreFilterMenuText(L::fleetid), QStringLiteral("Identificação (N. Frota, série, TAG...)"));
}
