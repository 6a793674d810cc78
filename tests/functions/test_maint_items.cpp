/*
 * Checks the functions behind maintenance items, which work on plain values and need no store.
 * Items are gathered into revision groups, one for each interval, by a full and a quick rebuild
 * run on the same input. Further tests cover the detail text of an item, the component labels of a
 * type, and the step from a dialog result to a stored entry.
 */
#include "functions/settingFunctions/fun_setting_adm_maintItem.h"

#include "support/test_support.h"

#include <qv/clock.h>

using qv::RecordMap;
using qv::Value;
namespace Keys = MaintenanceItemKeys;

namespace {

// An item of the given interval (null for none) and part number.
Value item(const Value &interval, const Value &partNumber = QString(), const QString &quantity = QString())
{
    RecordMap r{{Keys::description, QStringLiteral("Item")}, {Keys::component, 0}};
    // A null interval leaves the key out, which is not the same as 0: such an item joins no group,
    // while an item with 0 joins them all.
    if (!interval.isNull())
        r.insert(Keys::interval, interval);
    if (!partNumber.isNull())
        r.insert(Keys::partNumber, partNumber);
    r.insert(Keys::quantity, quantity);
    return r;
}

// Keeps the order given, so comparing with a rebuild checks the order of the groups and of the
// keys in them as well.
RevisionGroups groups(std::initializer_list<std::pair<qint64, QStringList>> list)
{
    RevisionGroups out;
    for (const auto &[n, keys] : list)
        out.append(RevisionGroup{n, keys});
    return out;
}

struct GroupCase
{
    const char *title;
    RecordMap items;
    RevisionGroups full;
    RevisionGroups quick;
};

class RevisionGrouping : public ::testing::TestWithParam<GroupCase>
{
};

TEST_P(RevisionGrouping, FullAndQuickRebuild)
{
    EXPECT_EQ(fullRebuildRevisionGroups(GetParam().items), GetParam().full);
    EXPECT_EQ(quickRebuildRevisionGroups(GetParam().items), GetParam().quick);
}

// An item is a candidate for the group of its own interval and of each longer one. The full
// rebuild sorts the groups by interval and, within a group, drops an item if another with the same
// part number has a longer interval there. The quick one drops nothing and lists groups as their
// intervals first appear: k 1000, q 250, h 500 give 1000, 250, 500. A fractional interval makes no
// group, so 250.0 counts and 250.5 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevisionGrouping,
    ::testing::Values(
        GroupCase{"empty", {}, {}, {}},
        // A and B share F1: the 500 h revision replaces it, so A leaves the 500 and 1000 groups.
        GroupCase{"sharedPartNumber",
                  RecordMap{{"A", item(250, "F1")}, {"B", item(500, "F1")}, {"C", item(1000, "")}},
                  groups({{250, {"A"}}, {500, {"B"}}, {1000, {"B", "C"}}}),
                  groups({{250, {"A"}}, {500, {"A", "B"}}, {1000, {"A", "B", "C"}}})},
        GroupCase{"distinctPartNumbers", RecordMap{{"a", item(250, "P1")}, {"b", item(500, "P2")}},
                  groups({{250, {"a"}}, {500, {"a", "b"}}}), groups({{250, {"a"}}, {500, {"a", "b"}}})},
        // The empty part number is compared like any other.
        GroupCase{"noPartNumbers", RecordMap{{"a", item(250)}, {"b", item(500)}},
                  groups({{250, {"a"}}, {500, {"b"}}}), groups({{250, {"a"}}, {500, {"a", "b"}}})},
        GroupCase{"absentPartNumberCountsAsEmpty", RecordMap{{"a", item(250, Value())}, {"b", item(500, "")}},
                  groups({{250, {"a"}}, {500, {"b"}}}), groups({{250, {"a"}}, {500, {"a", "b"}}})},
        // Items sharing the longest interval all stay.
        GroupCase{"equalIntervalsStay", RecordMap{{"a", item(500, "X")}, {"b", item(500, "X")}, {"c", item(250, "X")}},
                  groups({{250, {"c"}}, {500, {"a", "b"}}}), groups({{500, {"a", "b", "c"}}, {250, {"c"}}})},
        GroupCase{"unsortedOrder", RecordMap{{"k", item(1000, "1")}, {"q", item(250, "2")}, {"h", item(500, "3")}},
                  groups({{250, {"q"}}, {500, {"q", "h"}}, {1000, {"k", "q", "h"}}}),
                  groups({{1000, {"k", "q", "h"}}, {250, {"q"}}, {500, {"q", "h"}}})},
        GroupCase{"withoutIntervalInNoGroup", RecordMap{{"a", item(Value(), "1")}, {"b", item(250, "2")}},
                  groups({{250, {"b"}}}), groups({{250, {"b"}}})},
        GroupCase{"zeroIntervalJoinsEveryGroup", RecordMap{{"z", item(0, "1")}, {"b", item(250, "2")}},
                  groups({{0, {"z"}}, {250, {"z", "b"}}}), groups({{0, {"z"}}, {250, {"z", "b"}}})},
        GroupCase{"wholeRealInterval", RecordMap{{"a", item(250.0, "1")}, {"b", item(250.5, "2")}},
                  groups({{250, {"a"}}}), groups({{250, {"a"}}})}),
    [](const auto &info) { return std::string(info.param.title); });

struct DetailCase
{
    const char *title;
    Value partNumber;
    QString quantity;
    QString detail;
};

class ItemDetail : public ::testing::TestWithParam<DetailCase>
{
};

// Quantity comes before part number, joined by " - " only if both are present. The leading space
// is part of the text, and with neither there is no text at all, not even the brackets. A line
// break in the part number is removed.
TEST_P(ItemDetail, FromQuantityAndPartNumber)
{
    EXPECT_EQ(maintenanceItemDetailText(item(250, GetParam().partNumber, GetParam().quantity).toMap()), GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemDetail,
                         ::testing::Values(DetailCase{"none", "", "", ""}, DetailCase{"absent", Value(), "", ""},
                                           DetailCase{"quantityOnly", "", "3", " (3)"},
                                           DetailCase{"partOnly", "AB12", "", " (AB12)"},
                                           DetailCase{"both", "AB12", "2", " (2 - AB12)"},
                                           DetailCase{"lineBreakInPart", "AB\n12", "2", " (2 - AB12)"}),
                         [](const auto &info) { return std::string(info.param.title); });

// The text before the semicolon is the key into the lists. Empty pieces are dropped, so the double
// and the closing semicolon add no labels and "Cabine" stands third. An empty list or an unknown
// key gives no labels.
TEST(MaintenanceComponents, LabelsOfTheCurrentType)
{
    const RecordMap lists{{"t1", "Motor;Transmissão;;Cabine;"}, {"t2", ""}};
    EXPECT_EQ(maintenanceComponentLabels(QStringLiteral("t1;Trator"), lists), (QStringList{"Motor", "Transmissão", "Cabine"}));
    EXPECT_TRUE(maintenanceComponentLabels(QStringLiteral("t2;Rolo"), lists).isEmpty());
    EXPECT_TRUE(maintenanceComponentLabels(QStringLiteral("t9;Outro"), lists).isEmpty());
    EXPECT_TRUE(maintenanceComponentLabels(QStringLiteral("0;Nenhuma opção disponível"), lists).isEmpty());
}

TEST(MaintenanceItemEntries, NewTempIdIsTheClocksMilliseconds)
{
    qv::Clock::setFixedNow(1741575600123);
    EXPECT_EQ(newMaintenanceItemTempID(), QStringLiteral("1741575600123"));
    // Without the reset the fixed time would stay in force for tests that run later in the same
    // process.
    qv::Clock::reset();
}

TEST(MaintenanceItemEntries, DialogResultBecomesTheStoredItem)
{
    const RecordMap result{{Keys::description, "Filtro de ar"}, {Keys::component, 1}, {Keys::interval, 500},
                           {Keys::partNumber, "FA-1"}, {Keys::quantity, "1"}, {"dataID", ""}};
    const QStringList labels{"Motor", "Admissão"};
    // The component is a position counted from 0, so 1 selects "Admissão". The entry gains tempID
    // and the label, and dataID is not carried over.
    const MaintenanceItemEntry entry = maintenanceItemFromDialog(result, QStringLiteral("77"), labels);
    EXPECT_EQ(entry, (RecordMap{{Keys::description, "Filtro de ar"}, {Keys::component, 1}, {Keys::interval, 500},
                                {Keys::partNumber, "FA-1"}, {Keys::quantity, "1"}, {Keys::tempID, "77"},
                                {Keys::compStr, "Admissão"}}));
}

TEST(MaintenanceItemEntries, PositionPastTheComponentListKeepsTheStoredLabel)
{
    RecordMap result{{Keys::description, "Correia"}, {Keys::component, 4}, {Keys::interval, 1000},
                     {Keys::partNumber, ""}, {Keys::quantity, ""}, {"dataID", ""}};
    // Position 4 lies past the single label, so the label passed as the last argument is used, and
    // the position itself is kept.
    const MaintenanceItemEntry entry
        = maintenanceItemFromDialog(result, QStringLiteral("5"), QStringList{"Motor"}, QStringLiteral("Alternador"));
    EXPECT_EQ(entry.value(Keys::compStr), Value("Alternador"));
    EXPECT_EQ(entry.value(Keys::component), Value(4));
}

} // namespace
