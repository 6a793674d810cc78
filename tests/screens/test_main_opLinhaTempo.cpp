/*
 * Runs the timeline page against the test store, with the fixture standing in for the shell. SetUp
 * writes a module history, one site and the log records, and a test then starts the page with a
 * filter table. The page picks or restores an equipment and reports it through the filter
 * callback; the fixture stores that choice and calls updateArgs, after which the page reads the
 * log of the module attached in the period. Tests wait with settled before they look at rows, map
 * or export, since the reads finish later.
 */
#include "functions/feeds_test_store.h"
#include "components/generated_tile_provider.h"
#include "components/view_test_support.h"
#include "functions/test_export_support.h"

#include "components/custom_map.h"
#include "components/custom_messages_ui.h"
#include "screens/drovikaIoT/main_opLinhaTempo.h"

#include <QTimeZone>

using namespace feedstest;
using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

namespace L = TimelineLabel;

// Start of the preference keys: the page's saved equipment is under this prefix followed by
// ";1;option", where 1 is the filter's number.
const QString kPrefix = QStringLiteral("sol;0");

qint64 utc(int d, int h, int mi)
{
    return QDateTime(QDate(2026, 3, d), QTime(h, mi), QTimeZone::utc()).toSecsSinceEpoch();
}

// The bounds are milliseconds of the local zone, unlike the UTC seconds of utc(). The equipment
// filter is left without a choice, so the page has to restore or choose one.
FilterTablePtr timelineFilters(int firstDay, int lastDay)
{
    auto table = std::make_shared<FilterTable>();
    FilterSpec period;
    period.name = QStringLiteral("Data do registro");
    period.type = FilterKind::DateInterval;
    period.required = true;
    period.filtered = RecordMap{{"start", QDate(2026, 3, firstDay).startOfDay().toMSecsSinceEpoch()},
                                {"finish", QDateTime(QDate(2026, 3, lastDay), QTime(23, 59)).toMSecsSinceEpoch()}};
    table->insert(0, period);
    FilterSpec equipment;
    equipment.name = L::fleetid;
    equipment.type = FilterKind::Option;
    equipment.required = true;
    table->insert(1, equipment);
    return table;
}

// Lists are put in brackets with commas, other items are joined by bars, so a whole message can be
// compared as one string.
QString describe(const FilterUpdateMessage &message)
{
    QStringList parts;
    for (const Value &v : message)
        parts << (v.isList() ? QStringLiteral("[") + [&] {
            QStringList items;
            for (const Value &item : v.toList())
                items << item.displayText();
            return items.join(',');
        }() + QStringLiteral("]")
                             : v.displayText());
    return parts.join(QStringLiteral(" | "));
}

class TimelinePage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s.clearCustomer({QStringLiteral("logData"), QStringLiteral("boundedFence")});
        // A choice saved by an earlier test would be restored instead of the first equipment being
        // chosen.
        UserPreferences::instance().remove(kPrefix + ";1;option");
        // TR-01 has M1 from 1 January and M2 from 3 March at 12:00. A period of 1 to 2 March must
        // therefore follow M1, and one of 4 March must follow M2.
        const qint64 attachedM1 = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        const qint64 attachedM2 = QDateTime(QDate(2026, 3, 3), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        s.setTree(QStringLiteral("customer/c1/mHist"),
                  RecordMap{{"M1-a", RecordMap{{"fleetid", "TR-01"}, {"timestamp", attachedM1}, {"typeEqui", "trator"},
                                               {"brand", "Marca"}, {"model", "T1"}}},
                            {"M2-a", RecordMap{{"fleetid", "TR-01"}, {"timestamp", attachedM2}, {"typeEqui", "trator"},
                                               {"brand", "Marca"}, {"model", "T1"}}},
                            {"M3-a", RecordMap{{"fleetid", "ESC-02"}, {"timestamp", attachedM1}, {"typeEqui", "escavadeira"},
                                               {"brand", "Outra"}, {"model", "E2"}}}});
        // The square spans latitude -24 to -23 and longitude -47 to -46, so the positions at -23.5
        // and -23.6 are inside and the exit record at -10 is outside.
        s.put(s.customerPath(QStringLiteral("boundedFence")), QStringLiteral("f1"),
              RecordMap{{"name", "Obra Norte"},
                        {"type", 0},
                        {"active", true},
                        {"geoJSON", ValueList{qv::GeoPoint{-23.0, -47.0}, qv::GeoPoint{-23.0, -46.0},
                                              qv::GeoPoint{-24.0, -46.0}, qv::GeoPoint{-24.0, -47.0}}}});
        // M1 worked on the 2nd; M2, attached on the 3rd, worked on the 4th.
        putLog("M1", utc(2, 10, 0), {{"engiEvent", "1"}, {"HM", 100.0}, {"GL", qv::GeoPoint{-23.5, -46.5}}});
        // Carries no engine event, only a new position: M1 moves between 10:00 and 10:30, whereas
        // M2 reports one position on its day and gets no stay row.
        putLog("M1", utc(2, 10, 30), {{"HM", 100.5}, {"GL", qv::GeoPoint{-23.6, -46.6}}});
        putLog("M1", utc(2, 11, 0), {{"engiEvent", "0"}, {"HM", 101.0}, {"GL", qv::GeoPoint{-23.6, -46.6}}});
        // The re-tagging's exit record: an event only, never a track point.
        putLog("M1", utc(2, 10, 40), {{"siteEvent", 202}, {"site", "Obra Norte"}, {"GL", qv::GeoPoint{-10.0, -10.0}}});
        putLog("M2", utc(4, 8, 0), {{"engiEvent", "1"}, {"HM", 5.0}, {"GL", qv::GeoPoint{-23.5, -46.5}}});
        putLog("M2", utc(4, 9, 0), {{"engiEvent", "0"}, {"HM", 6.0}, {"GL", qv::GeoPoint{-23.5, -46.5}}});
    }

    // The history is not among the collections named to clearCustomer, so it is removed here
    // before another test can read it.
    void TearDown() override { s.setTree(QStringLiteral("customer/c1/mHist"), Value()); }

    // The id is made from module and time, so two records of one module need different seconds.
    // Called while the page is open, this doubles as a live write.
    void putLog(const QString &module, qint64 dt, std::initializer_list<std::pair<QString, Value>> fields)
    {
        RecordMap record = logRecord(module, dt, fields);
        if (!record.contains("siteEvent")) {
            record.insert("lat", 0.0);
            record.insert("lon", 0.0);
        }
        s.put(s.customerPath(QStringLiteral("logData")), logId(module, dt), record);
    }

    // The shell's part: it stores a restored or chosen equipment and renders the page again.
    void onFilterUpdate(const FilterUpdateMessage &message)
    {
        // Every message is kept for the tests, but just the three-item equipment choice changes
        // the filter. The page pointer is still null while the constructor runs, hence the check.
        messages.append(message);
        if (message.value(0).toString() == QLatin1String("loadOnlyStringFilter") && message.size() == 3) {
            (*filters)[1].filtered = RecordMap{{"option", message.value(2)}};
            if (page)
                page->updateArgs(true, search, 0);
        }
    }

    // Preferences and filters must be set before this call, because the page receives the filter
    // table here and start sets the reads going.
    void makePage()
    {
        page = std::make_unique<MainOperacaoLinhaTempo>(
            true, kCustomer, EquipmentTypeSynonyms(), filters,
            [this](const FilterUpdateMessage &m) { onFilterUpdate(m); }, kPrefix, search, 0, nullptr, &tiles);
        page->resize(1400, 1100);
        page->show();
        page->start();
    }

    bool settled(qsizetype rows)
    {
        // The row count is checked together with the busy flag so that an idle page still showing
        // its previous result does not pass. Gives up with false after 10 seconds.
        return qvtest::waitUntil([&] { return !page->isBusy() && page->currentRows().size() == rows; }, 10000);
    }

    QStringList events() const
    {
        QStringList out;
        for (const DisplayRow &row : page->currentRows())
            out << row.value(L::event).toString();
        return out;
    }

    TestStore &s = store();
    GeneratedTileProvider tiles;
    FilterTablePtr filters = timelineFilters(1, 2);
    QString search;
    QList<FilterUpdateMessage> messages;
    // Declared last and so destroyed first, while the tiles, filters and message list it refers to
    // still exist.
    std::unique_ptr<MainOperacaoLinhaTempo> page;
};

TEST_F(TimelinePage, TheFirstEquipmentIsChosenAndItsModuleOfThePeriodIsShown)
{
    makePage();
    ASSERT_TRUE(settled(3)) << page->followedModule().toStdString() << " busy " << page->isBusy() << " msgs " << messages.size() << " rows " << page->currentRows().size() << " notice " << page->lastNotice().toStdString();
    QStringList sent;
    for (const FilterUpdateMessage &m : messages)
        sent << describe(m);
    EXPECT_TRUE(sent.contains("loadOnlyStringFilter | sol;0;1;option | TR-01")) << sent.join('\n').toStdString();
    // TR-01 is offered once although two modules of the history carry it.
    EXPECT_TRUE(sent.contains("typeOption | 1 | [TR-01,ESC-02]")) << sent.join('\n').toStdString();
    // M2 was attached on the 3rd, after the period of 1 to 2 March ended.
    EXPECT_EQ(page->followedModule(), "M1");
    EXPECT_EQ(events(), QStringList({"Motor Ligado", "Permanência no site", "Motor Desligado"}));
    const DisplayRow &first = page->currentRows().first();
    EXPECT_EQ(first.value(L::fleetid).toString(), "TR-01");
    EXPECT_EQ(first.value(L::typeEqui).toString(), "Trator");
    EXPECT_EQ(first.value(L::date).toString(), QString::number(utc(2, 10, 0)) + ";02/03/26");
    EXPECT_EQ(first.value(L::start).toString().section(';', 1), "10:00");

    // The map: the exit record is neither on the line nor among the markers; its module is the
    // latest attachment whatever the period.
    CustomMapView *map = page->mapView();
    ASSERT_NE(map, nullptr);
    // M1 has four records in the period; the exit record is the one left out.
    EXPECT_EQ(map->config().trackRecords.size(), 3);
    EXPECT_EQ(map->config().trackMarkers.size(), 3);
    EXPECT_EQ(map->config().moduleKey.value_or(QString()), "M2");
    EXPECT_TRUE(map->config().showProgressButton);
    // Latitude -10.0 belongs to the exit record alone, so finding it would mean the camera frames
    // that record too.
    for (const qv::GeoPoint &p : map->config().cameraPoints)
        EXPECT_NE(p.latitude, -10.0);
    EXPECT_EQ(map->config().fences.size(), 1);
}

TEST_F(TimelinePage, ASavedEquipmentIsRestoredAndALaterPeriodFollowsTheNewModule)
{
    UserPreferences::instance().setString(kPrefix + ";1;option", "TR-01");
    // The table is replaced before makePage, since the page is given the pointer when it is built.
    filters = timelineFilters(4, 4);
    makePage();
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(page->followedModule(), "M2");
    EXPECT_EQ(events(), QStringList({"Motor Ligado", "Motor Desligado"}));

    // The other equipment: a new read of its own module.
    (*filters)[1].filtered = RecordMap{{"option", "ESC-02"}};
    page->updateArgs(true, QString(), 0);
    // M3 has no log records, so the two rows of M2 have to disappear.
    ASSERT_TRUE(settled(0));
    EXPECT_EQ(page->followedModule(), "M3");
}

TEST_F(TimelinePage, SearchTextKeepsTheMatchingRowsAndLiveRecordsArrive)
{
    makePage();
    ASSERT_TRUE(settled(3));
    // Lower-case text matches "Motor Desligado" but not "Motor Ligado", which leaves one of three
    // rows.
    page->updateArgs(true, QStringLiteral("desligado"), 0);
    ASSERT_TRUE(settled(1));
    page->updateArgs(true, QString(), 0);
    ASSERT_TRUE(settled(3));
    // A second engine start inside the period, written while the page is open, adds the fourth row
    // without a new updateArgs.
    putLog("M1", utc(2, 12, 0), {{"engiEvent", "1"}, {"HM", 101.0}, {"GL", qv::GeoPoint{-23.6, -46.6}}});
    ASSERT_TRUE(settled(4));
}

TEST_F(TimelinePage, OperationAreasOnTheMapNarrowTheMovementAndRetagTheFences)
{
    makePage();
    ASSERT_TRUE(settled(3));
    // The event is sent through the map's own callback. The only fence is a site, so this mode
    // draws none and the stay row goes, leaving the two engine rows.
    page->mapView()->config().onMapEvent({MapCommand::FenceView, FenceViewMode::Operation});
    // No operation area: the movement has no fence to open an event in.
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(page->fenceViewMode(), FenceViewMode::Operation);
    EXPECT_TRUE(page->mapView()->config().fences.isEmpty());
    page->mapView()->config().onMapEvent({MapCommand::FenceView, FenceViewMode::Both});
    ASSERT_TRUE(settled(3));
}

TEST_F(TimelinePage, ARefusedReadShowsTheLockedPanel)
{
    // Built by hand because makePage opens the customer whose data may be read; the error panel
    // takes the place of rows here, so settled is not used.
    page = std::make_unique<MainOperacaoLinhaTempo>(
        true, kOtherCustomer, EquipmentTypeSynonyms(), filters,
        [this](const FilterUpdateMessage &m) { onFilterUpdate(m); }, kPrefix, search, 0, nullptr, &tiles);
    page->show();
    page->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->errorPanel() != nullptr; }, 10000));
    EXPECT_NE(qobject_cast<CustomerLocked *>(page->errorPanel()), nullptr);
}

TEST_F(TimelinePage, ExportsTheShownRows)
{
    EXPORT_REQUIRE_TOOL("unzip");
    makePage();
    ASSERT_TRUE(settled(3));
    QTemporaryDir out;
    const QString xlsx = out.filePath(QStringLiteral("linha.xlsx"));
    exporttest::ScopedSaveDialog dialog(xlsx);
    viewtest::triggerTableMenuEntry(page->table(), QStringLiteral("Exportar para Excel"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFile::exists(xlsx) && !dialog->requests().isEmpty(); }, 20000));
    EXPECT_EQ(dialog->requests().last().suggestedName, QStringLiteral("Drovika - Linha do Tempo.xlsx"));
    const auto sheets = exporttest::readXlsxOnceWritten(xlsx);
    ASSERT_FALSE(sheets.isEmpty());
    EXPECT_EQ(sheets.last().name, QStringLiteral("Linha do Tempo"));
    // One heading row and the three shown rows.
    EXPECT_EQ(sheets.last().rowCount(), 4);
}

} // namespace
