/*
 * Checks how DrovikaIoTReadFence turns position records into fence tag changes when a fence is
 * created, changed or removed. A test seeds the log collection, awaits one of the three queries
 * and compares the returned list, in its order, as texts of kind and record id. A module's first
 * record inside the polygon is an entry and the following ones are marks, until a jump in the hour
 * meter ends the presence: then an exit is made from the module's previous record and a new entry
 * follows. Changing or removing a fence adds untags for its former records. Times are built in
 * seconds from t0 and passed to the queries in milliseconds.
 */
#include "test_fence_support.h"

#include <gtest/gtest.h>

using namespace fencetest;
using Kind = FenceTagChange::Kind;
using qv::RecordMap;
using qv::Value;

namespace {

constexpr qint64 t0 = 1715335200; // 2024-05-10 10:00 UTC, seconds
// The fences start a minute before the first record: a record at the start second itself is read
// only when its module id sorts after "TS0".
constexpr qint64 start = t0 - 60;

// An id starts with the record's time in seconds and an underscore; the short-presence test reads
// the time back from that part.
QString id(const QString &module, qint64 dt)
{
    return feedstest::logId(module, dt);
}

class FenceScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        counted();
        feedstest::store().clear(logPath());
        // Reset after the clearing, so that the count a test reads covers its own scan.
        counted().reset();
    }

    FenceTagUpdate create(qint64 startSeconds = start, qint64 type = 0, const QString &name = QStringLiteral("Pátio"))
    {
        return qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBox(logPath(), squareBox(), square(),
                                                                          startSeconds * 1000, type, name));
    }
};

// Returns the first change with this id, or null. The pointer leads into the given list and is
// valid only as long as that list lives.
const FenceTagChange *find(const FenceTagUpdate &changes, const QString &id)
{
    for (const FenceTagChange &c : changes)
        if (c.id == id)
            return &c;
    return nullptr;
}

} // namespace

TEST_F(FenceScan, BoxWithoutRecordsFromTheStartGivesNothingAfterOneQuery)
{
    // M1 is one second too early and M2 lies outside the box. The empty first page is already a
    // short one, so no second query follows.
    seed({logAt("M1", start - 1, kInside, 10), logAt("M2", t0 + 10, kFarAway, 10)});
    EXPECT_TRUE(create().isEmpty());
    EXPECT_EQ(counted().queries, 1);
}

struct PagingCase
{
    int records;
    int queries;
};

class FenceScanPaging : public FenceScan, public ::testing::WithParamInterface<PagingCase>
{
};

// A full page of 20 leaves open whether more records follow, so another query is needed; a shorter
// page ends the reading. Hence 19 records take 1 query, 20 take 2 with the second one empty, and
// 41 take 3, for 20 + 20 + 1.
TEST_P(FenceScanPaging, ReadsTwentyAtATimeUntilAShortPage)
{
    QList<RecordMap> records;
    for (int i = 0; i < GetParam().records; ++i) {
        // Each record has its own position and its own module. With a single module at the same
        // hour meter, the records after the first would be marks instead of entries.
        const qv::GeoPoint p{-23.599 + i * 0.001, -46.699 + i * 0.001};
        records << logAt(QStringLiteral("M%1").arg(i, 3, 10, QLatin1Char('0')), t0 + i, p, 50);
    }
    seed(records);
    const FenceTagUpdate changes = create();
    EXPECT_EQ(changes.size(), GetParam().records);
    for (const FenceTagChange &c : changes)
        EXPECT_EQ(c.kind, Kind::Entry) << c.id.toStdString();
    EXPECT_EQ(counted().queries, GetParam().queries);
}

INSTANTIATE_TEST_SUITE_P(Fence, FenceScanPaging,
                         ::testing::Values(PagingCase{19, 1}, PagingCase{20, 2}, PagingCase{21, 2}, PagingCase{40, 3},
                                           PagingCase{41, 3}));

TEST_F(FenceScan, EntryMarkAndExitBeforeReEntryFollowTheModulesTime)
{
    // The module drives from the eastern part of the fence to the western part: by position the
    // later records come first, by time the first record is the entry.
    seed({
        logAt("M1", t0, {-23.55, -46.61}, 100.0, {{"engiEvent", "1"}, {"city", "Campinas;SP"}, {"fleetid", "ESC-01"}}),
        logAt("M1", t0 + 600, {-23.55, -46.65}, 100.01),
        logAt("M1", t0 + 1200, kOnEastEdge, 100.5, {{"oper", "Frente"}, {"operEvent", 301}, {"engiEvent", "0"}}),
        logAt("M1", t0 + 1800, {-23.55, -46.69}, 101.0),
        logAt("M2", t0 + 900, kInside, 7.0),
    });
    // M1's meter rises by 0.01 h to the second record, which is a mark, and by 0.5 h from the edge
    // record to the last, which ends the presence. The exit is dated 1200 - 60 = 1140 s after t0,
    // and it stands in the list just before the entry that caused it.
    const FenceTagUpdate changes = create();
    EXPECT_EQ(summary(changes),
              (QStringList{"entry " + id("M1", t0), "mark " + id("M1", t0 + 600), "entry " + id("M2", t0 + 900),
                           "exit " + id("M1", t0 + 1140), "entry " + id("M1", t0 + 1800)}));

    const FenceTagChange &entry = changes.at(0);
    EXPECT_EQ(entry.pair, FencePair::Site);
    EXPECT_EQ(entry.name, "Pátio");
    // A new fence has no former tags to replace, so no pair is named for clearing.
    EXPECT_FALSE(entry.clearPair.has_value());
    EXPECT_EQ(entry.record.value("ID"), Value(id("M1", t0)));
    EXPECT_EQ(entry.record.value("site"), Value("Pátio"));
    EXPECT_EQ(entry.record.value("siteEvent"), Value(201));
    EXPECT_EQ(entry.record.value("fleetid"), Value("ESC-01"));

    // A mark carries just the fence's name; the full document comes with entries and exits.
    EXPECT_EQ(changes.at(1).name, "Pátio");
    EXPECT_TRUE(changes.at(1).record.isEmpty());

    // The exit is made from the module's previous record (outside the polygon, on its edge),
    // a minute earlier and 0.02 h lower, as an event of its own.
    const RecordMap &exit = changes.at(3).record;
    EXPECT_EQ(exit.value("ID"), Value(id("M1", t0 + 1140)));
    EXPECT_EQ(exit.value("DT"), Value(t0 + 1140));
    EXPECT_EQ(exit.value("timestamp"), Value((t0 + 1140) * 1000));
    EXPECT_DOUBLE_EQ(exit.value("HM").toDouble(), 100.48);
    EXPECT_EQ(exit.value("TL"), Value("M1"));
    EXPECT_EQ(exit.value("site"), Value("Pátio"));
    EXPECT_EQ(exit.value("siteEvent"), Value(202));
    EXPECT_EQ(exit.value("GL"), Value(kOnEastEdge));
    EXPECT_EQ(exit.value("oper"), Value("Frente"));
    // The exit copies the previous record but must drop its position fields and its other events.
    // With engiEvent or operEvent left in, the exit would count as an engine or operation event
    // too. The plain oper name stays.
    for (const char *gone : {"lat", "lon", "engiEvent", "operEvent"})
        EXPECT_FALSE(exit.contains(gone)) << gone;
}

struct StepCase
{
    double previousHm;
    double hm;
    QStringList kinds; // of the second record's changes
};

class FenceScanStep : public FenceScan, public ::testing::WithParamInterface<StepCase>
{
};

// A rise of 0.0249 h ends the presence, while 0.0248 h, no rise or a fall just marks the record.
// The limit is tried again at 1234.5, where doubles are spaced more coarsely and a careless
// subtraction could land on the wrong side. After a reading of 0 the next record enters again
// without an exit, whatever the step.
TEST_P(FenceScanStep, HourMeterStepEndsThePresence)
{
    seed({logAt("M1", t0, kInside, GetParam().previousHm), logAt("M1", t0 + 600, kInside, GetParam().hm)});
    const FenceTagUpdate changes = create();
    QStringList kinds;
    // Starts at 1 because change 0 is the entry of the first record.
    for (qsizetype i = 1; i < changes.size(); ++i)
        kinds << kindText(changes.at(i).kind);
    EXPECT_EQ(kinds, GetParam().kinds) << GetParam().previousHm << " -> " << GetParam().hm;
}

INSTANTIATE_TEST_SUITE_P(Fence, FenceScanStep,
                         ::testing::Values(StepCase{100.0, 100.0249, {"exit", "entry"}},
                                           StepCase{1234.5, 1234.5249, {"exit", "entry"}},
                                           StepCase{100.0, 100.0248, {"mark"}},
                                           StepCase{100.0, 100.0, {"mark"}},
                                           StepCase{100.0, 99.0, {"mark"}},
                                           StepCase{100.0, 130.0, {"exit", "entry"}},
                                           StepCase{0.0, 0.0, {"entry"}},
                                           StepCase{0.0, 5.0, {"entry"}}));

struct ExitMeterCase
{
    // A Value and not a double, so that a whole-number reading such as Value(100) can be tested as
    // well.
    qv::Value previousHm;
    double exitHm;
    const char *shown; // as the events page prints the exit's hour meter
};

// GoogleTest finds this overload by the type of its argument, so it has to stay in the namespace
// of the struct. Without it, a failing case would be shown as raw bytes.
void PrintTo(const ExitMeterCase &c, std::ostream *os)
{
    *os << c.previousHm.displayText().toStdString();
}

class FenceScanExitMeter : public FenceScan, public ::testing::WithParamInterface<ExitMeterCase>
{
};

TEST_P(FenceScanExitMeter, ExitHourMeterIsTheDecimalDifference)
{
    // The presence lasts ten minutes, its last record on the fence's edge.
    seed({logAt("M1", t0, kInside, 0.001), logAt("M1", t0 + 600, kOnEastEdge, 0, {{"HM", GetParam().previousHm}}),
          logAt("M1", t0 + 1200, kInside, 20000)});
    // The first reading, 0.001, is above zero, so the presence has a meter, and below every
    // expected exit reading, so the exit is not raised to the entry's value. The last, 20000, is
    // far above each previous reading and so always ends the presence.
    const FenceTagUpdate changes = create();
    ASSERT_EQ(summary(changes), (QStringList{"entry " + id("M1", t0), "exit " + id("M1", t0 + 540),
                                             "entry " + id("M1", t0 + 1200)}));
    // Compared exactly and as text, since a binary subtraction of 0.02 can miss the decimal result
    // by the last bits, which EXPECT_DOUBLE_EQ would let pass. The case 7383.4837 also shows that
    // the result is not rounded to two decimals.
    const Value hm = changes.at(1).record.value("HM");
    EXPECT_EQ(hm, Value(GetParam().exitHm));
    EXPECT_EQ(hm.displayText(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Fence, FenceScanExitMeter,
                         ::testing::Values(ExitMeterCase{7383.48, 7383.46, "7383.46"},
                                           ExitMeterCase{7383.4837, 7383.4637, "7383.4637"},
                                           ExitMeterCase{100.5, 100.48, "100.48"},
                                           ExitMeterCase{1234.1, 1234.08, "1234.08"},
                                           ExitMeterCase{Value(100), 99.98, "99.98"},
                                           ExitMeterCase{0.03, 0.01, "0.01"},
                                           ExitMeterCase{12.345, 12.325, "12.325"},
                                           ExitMeterCase{5000.1, 5000.08, "5000.08"}));

struct ShortPresenceCase
{
    const char *name;
    qint64 lastAfter;  // the presence's last record, seconds after its entry (at t0, 100 h)
    double lastHm;
    qint64 comeback;   // the next entry, seconds after the entry
    QStringList changes; // "kind +seconds"
    double exitHm;
};

void PrintTo(const ShortPresenceCase &c, std::ostream *os)
{
    *os << c.name;
}

class FenceScanShortPresence : public FenceScan, public ::testing::WithParamInterface<ShortPresenceCase>
{
};

// The exit takes the later of the last record minus 60 s and the entry plus 1 s, and the higher of
// the last meter minus 0.02 h and the entry's meter. A last record at +30 with 100.01 h gives +1
// instead of -30, and 100.0 instead of 99.99. When the next record comes at +1, no second is left
// between them: it becomes a mark, although its meter rose by a whole hour.
TEST_P(FenceScanShortPresence, AnExitIsNeverDatedBeforeItsEntry)
{
    const ShortPresenceCase &c = GetParam();
    QList<RecordMap> records{logAt("M1", t0, kInside, 100.0)};
    // Zero stands for a presence of one record; its last record is then the entry itself.
    if (c.lastAfter > 0)
        records << logAt("M1", t0 + c.lastAfter, kOnEastEdge, c.lastHm);
    // 101.0 lies at least 0.5 h above the readings before it, so the comeback has the step that
    // ends a presence.
    records << logAt("M1", t0 + c.comeback, kInside, 101.0);
    seed(records);
    const FenceTagUpdate changes = create();
    QStringList got;
    for (const FenceTagChange &ch : changes)
        got << kindText(ch.kind) + QStringLiteral(" +") + QString::number(ch.id.section('_', 0, 0).toLongLong() - t0);
    EXPECT_EQ(got, c.changes);
    for (const FenceTagChange &ch : changes) {
        if (ch.kind != Kind::Exit)
            continue;
        // The time in the exit's document has to agree with the time in its id.
        EXPECT_EQ(ch.record.value("DT"), Value(ch.id.section('_', 0, 0).toLongLong()));
        EXPECT_DOUBLE_EQ(ch.record.value("HM").toDouble(), c.exitHm);
    }
}

// The case names become part of the test names, so a new one must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Fence, FenceScanShortPresence,
    ::testing::Values(
        // A presence of one record ends a second after it, at its hour meter.
        ShortPresenceCase{"OneRecord", 0, 0, 600, {"entry +0", "exit +1", "entry +600"}, 100.0},
        ShortPresenceCase{"HalfAMinute", 30, 100.01, 600, {"entry +0", "exit +1", "entry +600"}, 100.0},
        ShortPresenceCase{"JustOverAMinute", 61, 100.01, 600, {"entry +0", "exit +1", "entry +600"}, 100.0},
        // Long enough: a minute and 0.02 h before the last record.
        ShortPresenceCase{"TwoMinutes", 120, 100.5, 600, {"entry +0", "exit +60", "entry +600"}, 100.48},
        // The meter says less than the entry's: the exit keeps the entry's.
        ShortPresenceCase{"MeterBelowTheEntry", 300, 99.0, 600, {"entry +0", "exit +240", "entry +600"}, 100.0},
        // No second between the entry and the next record: the presence goes on.
        ShortPresenceCase{"NoSecondForAnExit", 0, 0, 1, {"entry +0", "mark +1"}, 0.0},
        ShortPresenceCase{"OneSecondForAnExit", 0, 0, 2, {"entry +0", "exit +1", "entry +2"}, 100.0}),
    [](const ::testing::TestParamInfo<ShortPresenceCase> &info) { return std::string(info.param.name); });

TEST_F(FenceScan, ARecordAnotherFenceOfTheTypeHoldsIsSparedAndCountsAsOutside)
{
    // M1's first and third records carry another site's name and get no change, but their meters
    // still count: 10 to 10.01 makes the second record a mark, and 11 to 12 makes the fourth an
    // entry. M2 is tagged by an operation area, which is the other pair, so a site may still take
    // it.
    seed({logAt("M1", t0, kInside, 10, {{"site", "Outra"}, {"siteEvent", 201}}), logAt("M1", t0 + 600, kInside, 10.01),
          logAt("M1", t0 + 1200, kInside, 11, {{"site", "Outra"}}), logAt("M1", t0 + 1800, kInside, 12),
          logAt("M2", t0, kInside, 5, {{"oper", "Frente"}, {"operEvent", 301}})});
    // The module ran on into the fence without a step: that presence has no entry, so no exit.
    EXPECT_EQ(summary(create()),
              (QStringList{"entry " + id("M2", t0), "mark " + id("M1", t0 + 600), "entry " + id("M1", t0 + 1800)}));

    // A rename spares them too, and an operation area takes no site's records.
    const FenceTagUpdate renamed = qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBoxUpdateFence(
        logPath(), squareBox(), square(), start * 1000, 1, "Pátio", start * 1000, "Pátio", 0));
    // For an operation area the site names are no obstacle, so all four M1 records take part,
    // while M2 now belongs to another operation area and is left out. An exit is listed after the
    // mark it is made from, though dated earlier: 600 - 60 = 540. The third record is a presence
    // of its own and ends one second later, at 1201.
    EXPECT_EQ(summary(renamed),
              (QStringList{"entry " + id("M1", t0), "mark " + id("M1", t0 + 600), "exit " + id("M1", t0 + 540),
                           "entry " + id("M1", t0 + 1200), "exit " + id("M1", t0 + 1201), "entry " + id("M1", t0 + 1800)}));
}

TEST_F(FenceScan, ModuleWithoutHourMeterEntersEveryTime)
{
    // With the meter at 0 there is no step to measure, so the records cannot be joined into one
    // presence: each is an entry, with no marks or exits between them.
    seed({logAt("M1", t0, kInside, 0), logAt("M1", t0 + 60, kInside, 0), logAt("M1", t0 + 120, kInside, 0)});
    EXPECT_EQ(summary(create()),
              (QStringList{"entry " + id("M1", t0), "entry " + id("M1", t0 + 60), "entry " + id("M1", t0 + 120)}));
}

TEST_F(FenceScan, OperationAreaUsesItsOwnPair)
{
    seed({logAt("M1", t0, kInside, 10), logAt("M1", t0 + 600, kInside, 11)});
    const FenceTagUpdate changes = create(start, 1, QStringLiteral("Frente"));
    // The first presence has a single record, so its exit comes one second after it.
    ASSERT_EQ(summary(changes),
              (QStringList{"entry " + id("M1", t0), "exit " + id("M1", t0 + 1), "entry " + id("M1", t0 + 600)}));
    for (const FenceTagChange &c : changes) {
        EXPECT_EQ(c.pair, FencePair::Oper);
        EXPECT_EQ(c.record.value("oper"), Value("Frente"));
        EXPECT_FALSE(c.record.contains("site"));
    }
    EXPECT_EQ(changes.at(0).record.value("operEvent"), Value(301));
    EXPECT_EQ(changes.at(1).record.value("operEvent"), Value(302));
    // Any type other than 0 is an operation area.
    EXPECT_EQ(create(start, 7).at(0).pair, FencePair::Oper);
}

TEST_F(FenceScan, StartBoundIsTheStartSecondFollowedByTS0)
{
    // Ids are compared as text, and at the same second A1 sorts before TS0 and Z1 after it. An M1
    // record at t0 would be left out here as well, which is why the other tests start a minute
    // earlier.
    seed({logAt("A1", t0, kInside, 5), logAt("Z1", t0, kInside, 5), logAt("Z1", t0 - 1, kInside, 5)});
    EXPECT_EQ(summary(create(t0)), QStringList{"entry " + id("Z1", t0)});
}

TEST_F(FenceScan, RecordsWithoutPositionOrModuleAreSkipped)
{
    // Three records that cannot be used: no GL at all, GL as text instead of a point, and a null
    // module. They are passed over without failing the scan, so M4 is still found.
    RecordMap noGl = logAt("M1", t0, kInside, 5);
    noGl.remove("GL");
    RecordMap textGl = logAt("M2", t0, kInside, 5);
    textGl.insert("GL", "-23.55, -46.65");
    RecordMap noTl = logAt("M3", t0, kInside, 5);
    noTl.insert("TL", Value());
    seed({noGl, textGl, noTl, logAt("M4", t0, kInside, 5)});
    EXPECT_EQ(summary(create()), QStringList{"entry " + id("M4", t0)});
}

TEST_F(FenceScan, InsideRecordWithoutNumericHourMeterFailsTheScan)
{
    // An inside record needs its meter to decide between mark and entry, so a text there fails the
    // whole scan with an error and gives no partial list.
    seed({logAt("M1", t0, kInside, 5, {{"HM", "cinco"}})});
    const qv::Error e = qvtest::awaitError(
        DrovikaIoTReadFence().queryWithinBoundingBox(logPath(), squareBox(), square(), start * 1000, 0, "Pátio"));
    EXPECT_EQ(e.code, "type-error");

    // Outside the polygon such a record only cannot be placed in time.
    feedstest::store().clear(logPath());
    seed({logAt("M1", t0, kOnEastEdge, 5, {{"HM", "cinco"}}), logAt("M1", t0 + 60, kInside, 6)});
    EXPECT_EQ(summary(create()), QStringList{"entry " + id("M1", t0 + 60)});
}

// Both the missing box and the text in a vertex have to be found before the store is asked, which
// the count of 0 queries at the end confirms.
TEST_F(FenceScan, FenceWithoutBoxOrWithBadVertexFails)
{
    EXPECT_EQ(qvtest::awaitError(DrovikaIoTReadFence().queryWithinBoundingBox(logPath(), RecordMap{}, square(), 0, 0, "X"))
                  .code,
              "invalid-argument");
    qv::ValueList bad = square();
    bad[1] = RecordMap{{"lat", "x"}, {"lng", 1.0}};
    EXPECT_EQ(qvtest::awaitError(DrovikaIoTReadFence().queryWithinBoundingBox(logPath(), squareBox(), bad, 0, 0, "X")).code,
              "type-error");
    EXPECT_EQ(counted().queries, 0);
}

TEST_F(FenceScan, ChangedStartUntagsOnlyThisFencesEarlierRecords)
{
    // Before the new start at +1200 only the record at t0 has this fence's name in the site pair;
    // those at +600 and +900 belong to another site and to an operation area. From +1200 on, 12 to
    // 12.01 is a mark, and the edge record loses its tag because it lies outside the polygon. M2's
    // tag is another site's and stays.
    seed({
        logAt("M1", t0, kInside, 10, {{"site", "Pátio"}, {"siteEvent", 201}}),
        logAt("M1", t0 + 600, kInside, 11, {{"site", "Outra"}, {"siteEvent", 201}}),
        logAt("M1", t0 + 900, kInside, 11.5, {{"oper", "Pátio"}}),
        logAt("M1", t0 + 1200, kInside, 12, {{"site", "Pátio"}}),
        logAt("M1", t0 + 1500, kInside, 12.01, {{"site", "Pátio"}, {"siteEvent", 201}}),
        logAt("M1", t0 + 1800, kOnEastEdge, 12.5, {{"site", "Pátio"}}),
        logAt("M2", t0 + 1800, kOnEastEdge, 3, {{"site", "Outra"}, {"siteEvent", 202}}),
    });
    // The arguments after the polygon are the former start, the new type and name, the new start,
    // then the former name and type. The new start is compared by time alone, so the M1 record at
    // exactly +1200 counts, unlike one at the start second of the query itself.
    const FenceTagUpdate changes = qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBoxUpdateFence(
        logPath(), squareBox(), square(), start * 1000, 0, "Pátio", (t0 + 1200) * 1000, "Pátio", 0));
    // The records before the new start do not make the module's presence: its first record from the
    // start on enters without an exit.
    EXPECT_EQ(summary(changes), (QStringList{"untag " + id("M1", t0), "entry " + id("M1", t0 + 1200),
                                             "mark " + id("M1", t0 + 1500), "untag " + id("M1", t0 + 1800)}));
    // The type has not changed, so an entry or mark names the pair whose former tag it replaces,
    // while an untag only removes.
    for (const FenceTagChange &c : changes) {
        EXPECT_EQ(c.pair, FencePair::Site);
        if (c.kind == Kind::Untag)
            EXPECT_TRUE(c.deleteVector);
        else
            EXPECT_EQ(c.clearPair, FencePair::Site) << c.id.toStdString();
    }
}

TEST_F(FenceScan, AFenceOfAnotherTypeAddsItsPairAndKeepsTheFormerTypesTags)
{
    seed({logAt("M1", t0, kInside, 10, {{"site", "Pátio"}, {"siteEvent", 201}}), logAt("M1", t0 + 60, kInside, 10.01),
          logAt("M1", t0 + 120, kInside, 10.02, {{"site", "Outra"}})});
    const FenceTagUpdate changes = qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBoxUpdateFence(
        logPath(), squareBox(), square(), start * 1000, 1, "Frente", start * 1000, "Pátio", 0));
    // The meter rises by 0.01 h twice, which gives an entry and two marks. The site "Outra" on the
    // third record does not hold it back, since the new fence writes the other pair.
    ASSERT_EQ(summary(changes),
              (QStringList{"entry " + id("M1", t0), "mark " + id("M1", t0 + 60), "mark " + id("M1", t0 + 120)}));
    for (const FenceTagChange &c : changes) {
        EXPECT_EQ(c.pair, FencePair::Oper);
        // Clearing the site pair here would erase the former type's tags, which have to stay
        // beside the new ones.
        EXPECT_FALSE(c.clearPair.has_value()) << c.id.toStdString();
    }
    EXPECT_EQ(changes.at(0).record.value("site"), Value("Pátio"));
    EXPECT_EQ(changes.at(0).record.value("siteEvent"), Value(201));
    EXPECT_EQ(changes.at(0).record.value("oper"), Value("Frente"));
}

TEST_F(FenceScan, AFenceOfAnotherTypeWithALaterStartUntagsTheFormerTypeOnlyBeforeIt)
{
    // The former type's tags before the new start go with the presence they described; the exit
    // of a presence from the new start on stays.
    seed({logAt("M1", t0, kInside, 10, {{"site", "Pátio"}, {"siteEvent", 201}}),
          logAt("M1", t0 + 1200, kInside, 12, {{"site", "Pátio"}, {"siteEvent", 201}})});
    // Two exits as a scan would have left them, one on each side of the new start. They have a GL
    // inside the fence but no hour meter, and must not be judged as positions: an inside record
    // without a numeric meter would fail the scan.
    feedstest::store().putAll(logPath(), {{id("M1", t0 + 540), RecordMap{{"TL", "M1"}, {"DT", t0 + 540}, {"GL", kInside},
                                                                           {"site", "Pátio"}, {"siteEvent", 202}}},
                                          {id("M1", t0 + 1800), RecordMap{{"TL", "M1"}, {"DT", t0 + 1800}, {"GL", kInside},
                                                                            {"site", "Pátio"}, {"siteEvent", 202}}}});
    const FenceTagUpdate changes = qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBoxUpdateFence(
        logPath(), squareBox(), square(), start * 1000, 1, "Pátio", (t0 + 1200) * 1000, "Pátio", 0));
    // The entry at t0 and the exit at +540 lie before the new start at +1200 and lose their site
    // tags; the exit at +1800 lies after it and does not appear. The untag of the exit comes last,
    // after the changes to the position records.
    EXPECT_EQ(summary(changes), (QStringList{"untag " + id("M1", t0), "entry " + id("M1", t0 + 1200),
                                             "untag " + id("M1", t0 + 540)}));
    // Untags work on the former pair and entries on the new one, so a single update can carry
    // both.
    for (const FenceTagChange &c : changes)
        EXPECT_EQ(c.pair, c.kind == Kind::Untag ? FencePair::Site : FencePair::Oper) << c.id.toStdString();
    EXPECT_FALSE(find(changes, id("M1", t0 + 1200))->clearPair.has_value());
}

TEST_F(FenceScan, RemovalUntagsThisFenceInsideFromItsStartAndDropsItsExitRecords)
{
    // An exit document as a scan makes it. The copy also holds an operation area's exit, so it
    // still has a use once the site is gone.
    const RecordMap createdExit{{"TL", "M1"}, {"DT", t0 + 540}, {"GL", kInside}, {"site", "Pátio"}, {"siteEvent", 202}};
    RecordMap sharedExit = createdExit;
    sharedExit.insert("DT", t0 + 2000);
    sharedExit.insert("oper", "Frente");
    sharedExit.insert("operEvent", 302);
    // The first record carries the fence's name but lies before its start and is left alone. Those
    // at +600 and +1200 belong to another site and to an operation area. The one at +1800 is far
    // outside the box and still loses its tag, because it holds this fence's exit event: exits
    // have to be found by name, not only by position.
    seed({
        logAt("M1", t0 - 600, kInside, 9, {{"site", "Pátio"}}),
        logAt("M1", t0, kInside, 10, {{"site", "Pátio"}, {"siteEvent", 201}}),
        logAt("M1", t0 + 600, kInside, 11, {{"site", "Outra"}}),
        logAt("M1", t0 + 1200, kOnEastEdge, 12, {{"oper", "Pátio"}}),
        logAt("M1", t0 + 1800, kFarAway, 13, {{"site", "Pátio"}, {"siteEvent", 202}}),
    });
    feedstest::store().putAll(logPath(), {{id("M1", t0 + 540), createdExit}, {id("M1", t0 + 2000), sharedExit}});

    const FenceTagUpdate changes = qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBoxDeleteFence(
        logPath(), squareBox(), square(), start * 1000, start * 1000, 0, "Pátio"));
    EXPECT_EQ(summary(changes), (QStringList{"untag " + id("M1", t0), "untag " + id("M1", t0 + 540),
                                             "untag " + id("M1", t0 + 1800), "untag " + id("M1", t0 + 2000)}));
    EXPECT_FALSE(find(changes, id("M1", t0))->deleteDocument);
    // This document exists only for the exit, so it goes as a whole; in the other three cases only
    // the tag is taken off.
    EXPECT_TRUE(find(changes, id("M1", t0 + 540))->deleteDocument);
    // A position record keeps its document; an exit shared with another fence's event keeps it too.
    EXPECT_FALSE(find(changes, id("M1", t0 + 1800))->deleteDocument);
    EXPECT_FALSE(find(changes, id("M1", t0 + 2000))->deleteDocument);
    for (const FenceTagChange &c : changes) {
        EXPECT_EQ(c.pair, FencePair::Site);
        EXPECT_TRUE(c.deleteVector);
    }
}

TEST_F(FenceScan, ExitMadeAgainInTheNewPairKeepsTheFormerOne)
{
    // A site "Pátio" that had tagged an exit becomes an operation area of the same name: the exit is
    // made again as an operation-area exit.
    const QString exitId = id("M1", t0 + 540);
    // The edge record at +600 makes the new exit fall on 600 - 60 = 540, the very id of the exit
    // already stored. Both therefore share one document, kept apart by their pairs.
    seed({logAt("M1", t0, kInside, 10, {{"site", "Pátio"}, {"siteEvent", 201}}),
          logAt("M1", t0 + 600, kOnEastEdge, 11), logAt("M1", t0 + 1200, kInside, 12, {{"site", "Pátio"}, {"siteEvent", 201}})});
    feedstest::store().put(logPath(), exitId,
                           RecordMap{{"TL", "M1"}, {"DT", t0 + 540}, {"GL", kOnEastEdge}, {"site", "Pátio"}, {"siteEvent", 202}});
    const FenceTagUpdate changes = qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBoxUpdateFence(
        logPath(), squareBox(), square(), start * 1000, 1, "Pátio", start * 1000, "Pátio", 0));
    // The site exit stays beside the operation-area exit made on the same record.
    EXPECT_EQ(summary(changes), (QStringList{"entry " + id("M1", t0), "exit " + exitId, "entry " + id("M1", t0 + 1200)}));
    EXPECT_EQ(changes.at(1).pair, FencePair::Oper);

    // Kept in the same pair, the exit made again needs no clearing.
    const FenceTagUpdate same = qvtest::await(DrovikaIoTReadFence().queryWithinBoundingBoxUpdateFence(
        logPath(), squareBox(), square(), start * 1000, 0, "Pátio Norte", start * 1000, "Pátio", 0));
    EXPECT_EQ(summary(same), (QStringList{"entry " + id("M1", t0), "exit " + exitId, "entry " + id("M1", t0 + 1200)}));
}
