/*
 * Checks the cards and the dialog that show one day of one machine. formatCardData is run on plain
 * rows, and DayDetailsDialog is opened on a shown window with generated map tiles. The input is
 * built in memory: inputWith puts two fences and a log into a DayDetailsInput, and the log feeds
 * the track, the markers and, when copied into dayRecords, the progress bar. The dialog tests then
 * send the bar's and the map's events by hand and read back the configuration that each widget
 * received.
 */
#include "components/generated_tile_provider.h"
#include "components/custom_charts_progress.h"
#include "components/custom_messages_ui.h"
#include "functions/drovikaIoTFunctions/fun_main_opDia_rows.h"
#include "screens/drovikaIoT/main_opDia_details.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using qv::RecordMap;
using qv::Value;

namespace {

qint64 utc(int h, int mi)
{
    // UTC keeps the instants the same on machines with different time zones; the DT fields take
    // these seconds.
    return QDateTime(QDate(2026, 3, 2), QTime(h, mi), QTimeZone::utc()).toSecsSinceEpoch();
}

// ---- cards -----------------------------------------------------------------------------------

struct CardCase
{
    const char *name;
    QStringList rowKeys;
    QStringList cardKeys;
};

class CardData : public ::testing::TestWithParam<CardCase>
{};

TEST_P(CardData, EveryCellButTheHeadingAndRegimeOnes)
{
    DisplayRow row;
    // Each value repeats its own key, so a card paired with another cell's value fails the loop
    // below.
    for (const QString &key : GetParam().rowKeys)
        row.insert(key, key + "-value");
    const RecordMap cards = formatCardData(row);
    // Comparing lists checks the order of the cards as well as which ones are left.
    EXPECT_EQ(cards.keys(), GetParam().cardKeys);
    for (const auto &card : cards)
        EXPECT_EQ(card.value.toString(), card.key + "-value");
}

// Serves as the whole row of the first case, which must then give no card at all.
const QStringList kLeftOut{OpDiaLabel::fleetid,     OpDiaLabel::module,   OpDiaLabel::date,
                           OpDiaLabel::regimeHours, OpDiaLabel::regimeStart, OpDiaLabel::regimeEnd,
                           OpDiaLabel::regimeUsed,  kActionsCellKey};

INSTANTIATE_TEST_SUITE_P(
    Cases, CardData,
    ::testing::Values(CardCase{"only_left_out_keys", kLeftOut, {}},
                      CardCase{"row_order_kept",
                               {OpDiaLabel::fleetid, OpDiaLabel::opTotal, OpDiaLabel::date, OpDiaLabel::brand,
                                OpDiaLabel::regimeUsed, OpDiaLabel::starts},
                               {OpDiaLabel::opTotal, OpDiaLabel::brand, OpDiaLabel::starts}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- dialog ----------------------------------------------------------------------------------

RecordMap site(const QString &name, int type)
{
    // Every fence made here has the same square, latitude -23.60 to -23.50 and longitude -46.70 to
    // -46.60, so only name and type tell two of them apart.
    return RecordMap{{"name", name},
                     {"type", type},
                     {"active", true},
                     {"geoJSON", qv::ValueList{qv::GeoPoint{-23.50, -46.70}, qv::GeoPoint{-23.50, -46.60},
                                               qv::GeoPoint{-23.60, -46.60}, qv::GeoPoint{-23.60, -46.70}}}};
}

// The same log goes in as dayLog and, when withDayRecords is set, also as the list dayRecords;
// without that list the dialog has no progress bar.
DayDetailsInput inputWith(const RecordMap &dayLog, bool withDayRecords)
{
    DayDetailsInput input;
    input.row = DisplayRow{{OpDiaLabel::fleetid, "ESC-01"},
                           {OpDiaLabel::module, "M1"},
                           {OpDiaLabel::date, QString::number(utc(9, 0)) + ";02/03/26\nMonday"},
                           {OpDiaLabel::opTotal, "2.00"}};
    input.dayLog = dayLog;
    input.activeFences = RecordMap{{"f1", site("Obra", 0)}, {"f2", site("Área", 1)}};
    if (withDayRecords)
        for (const auto &entry : dayLog)
            input.dayRecords.append(entry.value.toMap());
    return input;
}

class DayDetails : public ::testing::Test
{
protected:
    // Declared before the window, so the provider is destroyed after it. The dialogs are locals of
    // the tests and go before both.
    GeneratedTileProvider tiles;
    QWidget window;
    void SetUp() override
    {
        window.resize(1400, 900);
        window.show();
    }
};

TEST_F(DayDetails, PointAndTextPositionsDrawTheTrackAndEveryRecordIsClassified)
{
    // Three ways to carry a position: a has a point, b has text and no engine event, c has none.
    // That gives three markers but two track records and two camera points.
    const RecordMap log{{"a", RecordMap{{"TL", "M1"}, {"DT", utc(9, 0)}, {"HM", 10.0}, {"engiEvent", "1"},
                                        {"GL", qv::GeoPoint{-23.55, -46.65}}}},
                        {"b", RecordMap{{"TL", "M1"}, {"DT", utc(10, 0)}, {"HM", 11.0}, {"GL", "-23.56, -46.64"}}},
                        {"c", RecordMap{{"TL", "M1"}, {"DT", utc(11, 0)}, {"HM", 12.0}, {"engiEvent", "0"}}}};
    DayDetailsDialog dialog(&window, inputWith(log, true), &tiles);
    ASSERT_EQ(dialog.trackMarkers().size(), 3);
    ASSERT_EQ(dialog.trackRecords().size(), 2);
    ASSERT_EQ(dialog.cameraPoints().size(), 2);
    EXPECT_DOUBLE_EQ(dialog.cameraPoints().at(1).latitude, -23.56);
    EXPECT_DOUBLE_EQ(dialog.cameraPoints().at(1).longitude, -46.64);
    // Point a, -23.55 and -46.65, lies in both fences; in the starting view the site's name is
    // taken.
    EXPECT_EQ(dialog.trackMarkers().first().value("fence").toString(), "Obra");
    ASSERT_NE(dialog.progressBar(), nullptr);
    EXPECT_FALSE(dialog.progressBar()->config().drawnOperationBar.isEmpty());

    // A window picked on the bar reaches the bar and the map; clearing it shows everything again.
    dialog.onWorkBarSelect({true, utc(9, 30), utc(10, 30)});
    EXPECT_EQ(dialog.progressBar()->config().selection, (WorkBarSelection{true, utc(9, 30), utc(10, 30)}));
    EXPECT_EQ(dialog.mapView()->config().workBarSelection, (WorkBarSelection{true, utc(9, 30), utc(10, 30)}));
    dialog.onWorkBarSelect({});
    EXPECT_EQ(dialog.mapView()->config().workBarSelection, WorkBarSelection{});

    // Operation areas drawn; the track keeps the sites' names.
    dialog.onMapEvent({"fenceView", 1});
    EXPECT_EQ(dialog.fenceViewMode(), 1);
    // Mode 1 leaves the type 1 fence alone on the map, while the marker tags stay as they were.
    ASSERT_EQ(dialog.mapView()->config().fences.size(), 1);
    EXPECT_EQ(dialog.mapView()->config().fences.first()["name"].toString(), "Área");
    EXPECT_EQ(dialog.mapView()->config().trackMarkers.first().value("fence").toString(), "Obra");
}

TEST_F(DayDetails, WithoutPositionsTheCameraFitsTheSitesAndWithoutDayRecordsNoBar)
{
    const RecordMap log{{"a", RecordMap{{"TL", "M1"}, {"DT", utc(9, 0)}, {"HM", 10.0}, {"engiEvent", "1"}}}};
    DayDetailsDialog dialog(&window, inputWith(log, false), &tiles);
    EXPECT_TRUE(dialog.trackRecords().isEmpty());
    EXPECT_EQ(dialog.trackMarkers().size(), 1);
    // The engine event still makes a marker, but without a position no fence can be found for it.
    EXPECT_EQ(dialog.trackMarkers().first().value("fence").toString(), "");
    // Four points are the corners of one square; no record contributes any.
    EXPECT_EQ(dialog.cameraPoints().size(), 4);
    EXPECT_EQ(dialog.progressBar(), nullptr);
    EXPECT_NE(dialog.findChild<NoData *>(), nullptr);
}

} // namespace
