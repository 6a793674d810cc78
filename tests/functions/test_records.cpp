/*
 * Tests how documents are named and shaped: equipment keys made from identifications, collection
 * and document paths, composed document ids, and the classes that turn a stored record into typed
 * fields and back. The first half checks single rules with hand-written values. The second half
 * runs all document kinds through one parameterised round trip, reading a record with fromRecord
 * and writing it with toRecord, and compares fields, values and field order. Everything works on
 * values in memory, with no store involved.
 */
#include "functions/document_records.h"

#include <gtest/gtest.h>

namespace {

// An identification as a user might type it, and the key it has to become.
struct EquiIDCase
{
    const char *identification;
    const char *key; // nullptr: refused
};

class EquipmentKey : public ::testing::TestWithParam<EquiIDCase>
{
};

// An accepted identification must give the expected key, and normalizeEquiID must agree with the
// check. A refused one must carry an error that quotes the identification, so the message tells
// which input was wrong.
TEST_P(EquipmentKey, NormalisesOrRefuses)
{
    const QString identification = QString::fromUtf8(GetParam().identification);
    const EquiIDCheck check = checkedEquiID(identification);
    if (GetParam().key) {
        EXPECT_TRUE(check.ok()) << check.error.value_or(qv::Error{}).message.toStdString();
        EXPECT_EQ(check.key, QString::fromUtf8(GetParam().key));
        EXPECT_EQ(normalizeEquiID(identification), check.key);
    } else {
        // ASSERT rather than EXPECT, because the next lines dereference the error, which is only
        // there when the check failed.
        ASSERT_FALSE(check.ok());
        EXPECT_EQ(check.error->code, QStringLiteral("invalid-argument"));
        EXPECT_TRUE(check.error->message.contains(identification));
    }
}

// Spaces, hyphens, dots, commas and semicolons are dropped and letters lowered: "AB-12.3 x"
// becomes "ab123x". Other characters such as º stay. An identification of which nothing remains,
// like " -.;, ", is refused. So are those with a slash, #, brackets, $ or a tab, which are not
// silently removed, and a name wrapped in double underscores.
INSTANTIATE_TEST_SUITE_P(
    Identifications, EquipmentKey,
    ::testing::Values(EquiIDCase{"AB-12.3 x", "ab123x"}, EquiIDCase{"AB;12,3", "ab123"},
                      EquiIDCase{"TR-01 A", "tr01a"}, EquiIDCase{"Escavadeira Nº 7", "escavadeiranº7"},
                      EquiIDCase{"", nullptr}, EquiIDCase{" -.;, ", nullptr}, EquiIDCase{"EX/01", nullptr},
                      EquiIDCase{"EX#1", nullptr}, EquiIDCase{"EX[1]", nullptr}, EquiIDCase{"$EX", nullptr},
                      EquiIDCase{"__EX__", nullptr}, EquiIDCase{"EX\t01", nullptr}));

TEST(DocumentPaths, CustomerCollectionsAndDocuments)
{
    // The path alternates collection and document names, so a collection path has three parts and
    // a document path four.
    EXPECT_EQ(customerCollectionPath(QStringLiteral("c1"), DocumentCollections::logData),
              QStringLiteral("customerData/c1/logData"));
    EXPECT_EQ(customerDocumentPath(QStringLiteral("c1"), DocumentCollections::maintLast, QStringLiteral("ex01")),
              QStringLiteral("customerData/c1/maintLast/ex01"));

    // The error argument is optional: the calls below leave it out and see the refusal in the
    // empty result alone.
    qv::Error error;
    EXPECT_FALSE(customerCollectionPath(QStringLiteral("c1/maintLast"), DocumentCollections::logData, &error));
    EXPECT_EQ(error.code, QStringLiteral("invalid-argument"));
    EXPECT_FALSE(customerCollectionPath(QString(), DocumentCollections::logData));
    // A slash inside a document id would add a level to the path and ".." is no usable name, so
    // ids are checked as strictly as the customer key.
    EXPECT_FALSE(customerDocumentPath(QStringLiteral("c1"), DocumentCollections::maintLast, QStringLiteral("a/b")));
    EXPECT_FALSE(customerDocumentPath(QStringLiteral("c1"), DocumentCollections::maintLast, QStringLiteral("..")));
}

// The first argument chooses between the shared standard models and the customer's own. With true
// the customer key has no part in the path; with false it is used, and then it is checked as well.
TEST(DocumentPaths, StandardModelsLieOutsideEveryCustomer)
{
    EXPECT_EQ(preventiveHeaderPath(true, QStringLiteral("c1")), QStringLiteral("pubData/model/preventiveHeader"));
    EXPECT_EQ(preventiveDataPath(true, QStringLiteral("c1")), QStringLiteral("pubData/model/preventiveData"));
    EXPECT_EQ(preventiveHeaderPath(false, QStringLiteral("c1")), QStringLiteral("customerData/c1/modelPrevHeader"));
    EXPECT_EQ(preventiveDataPath(false, QStringLiteral("c1")), QStringLiteral("customerData/c1/modelPrevData"));
    EXPECT_FALSE(preventiveDataPath(false, QStringLiteral("c1/x")));
}

// The parts are joined with an underscore. Log ids begin with the time, while the history and
// maintenance ids begin with the equipment key. A preventive model id is just its time as text.
TEST(DocumentIds, JoinTheirParts)
{
    EXPECT_EQ(logDocumentId(1700000000, QStringLiteral("M17")), QStringLiteral("1700000000_M17"));
    EXPECT_EQ(hourmHistDocumentId(QStringLiteral("ex01"), 1700000000123), QStringLiteral("ex01_1700000000123"));
    EXPECT_EQ(maintHistDocumentId(QStringLiteral("ex01"), 1700000000123), QStringLiteral("ex01_1700000000123"));
    EXPECT_EQ(maintDataDocumentId(QStringLiteral("ex01"), QStringLiteral("1699999")), QStringLiteral("ex01_1699999"));
    EXPECT_EQ(preventiveModelId(1700000000123), QStringLiteral("1700000000123"));
}

TEST(DocumentShapes, LogRecordReadsKnownFieldsAndWritesOnlyThoseSet)
{
    // Covers the ways a value can arrive: whole numbers, a code stored as the real 201.0, an
    // engine state stored as text, one field of the wrong kind and one field that the shape does
    // not know.
    const qv::RecordMap stored{
        {QStringLiteral("TL"), QStringLiteral("M17")},
        {QStringLiteral("DT"), 1700000000},
        {QStringLiteral("timestamp"), 1700000000000LL},
        {QStringLiteral("GL"), qv::GeoPoint{-23.5, -46.6}},
        {QStringLiteral("lat"), -23.5},
        {QStringLiteral("lon"), -46.6},
        {QStringLiteral("HM"), 1234},
        {QStringLiteral("engiEvent"), QStringLiteral("1")},
        {QStringLiteral("siteEvent"), 201.0},
        {QStringLiteral("site"), QStringLiteral("Pátio")},
        {QStringLiteral("operEvent"), QStringLiteral("301")}, // wrong kind: left unset
        {QStringLiteral("extra"), QStringLiteral("kept outside the shape")},
    };
    const LogRecord log = LogRecord::fromRecord(stored);
    EXPECT_EQ(log.TL, QStringLiteral("M17"));
    EXPECT_EQ(log.DT, 1700000000);
    EXPECT_EQ(log.GL->latitude, -23.5);
    // The stored whole number 1234 is read as a real, as the hour meter may have a fraction.
    EXPECT_EQ(log.HM, 1234.0);
    // 201.0 has no fraction, so it is taken as the whole number 201, the code of a site entry.
    EXPECT_EQ(log.siteEvent, FenceEventCode::siteEntry);
    EXPECT_EQ(log.engiEvent, EngineStateCode::on);
    // Fence event codes are numbers, so the text "301" is not converted; the field stays unset and
    // the rest of the record is still read. The city, missing from the record, ends up in the same
    // state.
    EXPECT_FALSE(log.operEvent.has_value());
    EXPECT_FALSE(log.city.has_value());

    // A fence tag write names only its pair of fields.
    LogRecord tag;
    // With two fields set, toRecord gives exactly two, and the event is written as its number,
    // 301. Unset fields do not appear as nulls, so such a record can be merged into a stored log
    // without touching its other fields.
    tag.oper = QStringLiteral("Frente 2");
    tag.operEvent = FenceEventCode::operEntry;
    EXPECT_EQ(tag.toRecord(), (qv::RecordMap{{QStringLiteral("operEvent"), 301}, {QStringLiteral("oper"), QStringLiteral("Frente 2")}}));
}

// Encounters have no list of their own: each field that holds a map becomes one, named after its
// key. e2 has no finish yet, so its finish must stay unset when read and be missing when written.
TEST(DocumentShapes, ProximityEncountersAreItsMapFields)
{
    const qv::RecordMap stored{
        {QStringLiteral("firstID"), QStringLiteral("M1")},
        {QStringLiteral("secondID"), QStringLiteral("M2")},
        {QStringLiteral("first"), QStringLiteral("EX-01")},
        {QStringLiteral("second"), QStringLiteral("CB-02")},
        {QStringLiteral("timeref"), 1700000000},
        {QStringLiteral("e1"), qv::RecordMap{{QStringLiteral("start"), 1700000100}, {QStringLiteral("finish"), 1700000400}}},
        {QStringLiteral("e2"), qv::RecordMap{{QStringLiteral("start"), 1700001000}}},
    };
    const ProximityDocument doc = ProximityDocument::fromRecord(stored);
    // ASSERT, as the entries are indexed right after.
    ASSERT_EQ(doc.encounters.size(), 2);
    EXPECT_EQ(doc.encounters[0].name, QStringLiteral("e1"));
    EXPECT_EQ(doc.encounters[0].finish, 1700000400);
    EXPECT_FALSE(doc.encounters[1].finish.has_value());
    EXPECT_EQ(doc.toRecord(), stored);
}

TEST(DocumentShapes, MaintenanceAndModelDocumentsRoundTrip)
{
    // Holds each field of the state, with the hour meters as reals and the indexes and intervals
    // as whole numbers, since the writer must return the same kinds for the maps to be equal.
    const qv::RecordMap state{
        {QStringLiteral("lastDate"), 1700000000000LL}, {QStringLiteral("lastHourm"), 1500.5},
        {QStringLiteral("lastIndex"), 500},            {QStringLiteral("lastInterv"), 250},
        {QStringLiteral("nextDate"), 1710000000000LL}, {QStringLiteral("nextHourm"), 1750.0},
        {QStringLiteral("nextIndex"), 750},            {QStringLiteral("nextInterv"), 250},
        {QStringLiteral("timestamp"), 1700000000999LL}, {QStringLiteral("currHourm"), 1600.0},
        {QStringLiteral("currDate"), 1705000000000LL}, {QStringLiteral("typeEqui"), QStringLiteral("Escavadeira")},
        {QStringLiteral("fleetid"), QStringLiteral("EX-01")},
    };
    EXPECT_EQ(MaintenanceStateDocument::fromRecord(state).toRecord(), state);

    // Only part of the fields are present, and the ones missing must not be added on writing.
    const qv::RecordMap history{
        {QStringLiteral("lastIndex"), 500},
        {QStringLiteral("timestamp"), 1700000000999LL},
        {QStringLiteral("lastData"), qv::ValueList{qv::RecordMap{{QStringLiteral("descr"), QStringLiteral("Filtro")}}}},
        {QStringLiteral("equiID"), QStringLiteral("ex01")},
        {QStringLiteral("fleetID"), QStringLiteral("ex01")},
    };
    EXPECT_EQ(MaintenanceHistoryDocument::fromRecord(history).toRecord(), history);

    // The quantity is text while the interval is a number; each comes back as the kind it was
    // stored in.
    const qv::RecordMap equipmentItem{
        {QStringLiteral("comp"), 1},           {QStringLiteral("descr"), QStringLiteral("Filtro de óleo")},
        {QStringLiteral("interv"), 250},       {QStringLiteral("pn"), QStringLiteral("F1")},
        {QStringLiteral("qtd"), QStringLiteral("2")}, {QStringLiteral("compStr"), QStringLiteral("Motor")},
        {QStringLiteral("equiID"), QStringLiteral("ex01")}, {QStringLiteral("fleetid"), QStringLiteral("EX-01")},
        {QStringLiteral("equiType"), QStringLiteral("Escavadeira")}, {QStringLiteral("tempID"), QStringLiteral("1700000000002")},
    };
    EXPECT_EQ(MaintenanceItemDocument::fromRecord(equipmentItem).toRecord(), equipmentItem);
    // An interval stored as a whole real reads as hours; a broken one is left unset.
    EXPECT_EQ(MaintenanceItemDocument::fromRecord({{QStringLiteral("interv"), 500.0}}).interv, 500);
    // The text "500" is not parsed into a number, so the interval stays unset.
    EXPECT_FALSE(MaintenanceItemDocument::fromRecord({{QStringLiteral("interv"), QStringLiteral("500")}}).interv);

    // Starts from the typed side with only four fields set, so reading back must not fill in the
    // others.
    PreventiveModelItemDocument item;
    item.comp = 2;
    item.interv = 500;
    item.tempID = QStringLiteral("1700000000001");
    item.dataID = QStringLiteral("1700000000000");
    EXPECT_EQ(PreventiveModelItemDocument::fromRecord(item.toRecord()).toRecord(), item.toRecord());

    // Empty parts are skipped together with their separator: without a model the key is type,
    // brand and year joined by single underscores, not with a double one in the middle.
    EXPECT_EQ(PreventiveModelHeaderDocument::buildKeyRef(QStringLiteral("Escavadeira"), QStringLiteral("Caterpillar"),
                                                         QString(), QStringLiteral("2019")),
              QStringLiteral("Escavadeira_Caterpillar_2019"));
    EXPECT_EQ(PreventiveModelHeaderDocument::buildKeyRef(QStringLiteral("Escavadeira"), {}, {}, {}),
              QStringLiteral("Escavadeira"));
}

// The order of the points is what makes the outline, so the list must come back in the same
// sequence. Written again, the fence must also give the same record.
TEST(DocumentShapes, FenceKeepsItsPolygonInDrawingOrder)
{
    FenceDocument fence;
    fence.name = QStringLiteral("Pátio central");
    fence.type = 0;
    fence.active = true;
    fence.b1 = -46.7;
    fence.b2 = -46.6;
    fence.b3 = -23.6;
    fence.b4 = -23.5;
    fence.geoJSON = QList<qv::GeoPoint>{{-23.5, -46.7}, {-23.6, -46.6}, {-23.5, -46.6}};
    fence.sinceTime = 1704078000000;
    const qv::RecordMap written = fence.toRecord();
    // The points are written as geo point values, not as maps with a latitude and a longitude.
    EXPECT_TRUE(written.value(QStringLiteral("geoJSON")).at(1).isGeoPoint());
    const FenceDocument read = FenceDocument::fromRecord(written);
    EXPECT_EQ(read.geoJSON, fence.geoJSON);
    EXPECT_EQ(read.toRecord(), written);
}

} // namespace

namespace {

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

// A stored document read into its kind and written back.
using Through = RecordMap (*)(const RecordMap &);

// Each instantiation is a plain function of type Through, so documents without a common base class
// can stand in one table of cases.
template<class Doc>
RecordMap through(const RecordMap &stored)
{
    return Doc::fromRecord(stored).toRecord();
}

// A stored record, the function that reads and writes it, and the record expected back. In most
// cases the last differs from the first only where the writer drops, converts or reorders fields.
struct ShapeCase
{
    const char *name;
    Through kind;
    RecordMap stored;
    RecordMap written;
};

// googletest finds this by argument type and uses it to print the parameter, which keeps the large
// records out of its messages.
void PrintTo(const ShapeCase &c, std::ostream *os)
{
    *os << c.name;
}

// One suite for all document kinds; the kind comes in through the parameter.
class DocumentRoundTrip : public ::testing::TestWithParam<ShapeCase>
{
};

// Both records are printed in full when they differ, as a plain mismatch of two long maps would be
// hard to read.
TEST_P(DocumentRoundTrip, WritesBackTheStoredShapeInItsFieldOrder)
{
    const RecordMap written = GetParam().kind(GetParam().stored);
    EXPECT_EQ(written, GetParam().written) << "written " << Value(written).displayText().toStdString() << "\nwanted  "
                                           << Value(GetParam().written).displayText().toStdString();
    // The key lists are compared in addition, so that a wrong field order fails even if the
    // contents match.
    EXPECT_EQ(written.keys(), GetParam().written.keys());
}

// Has to stand before the records that use it: objects at namespace scope in one file are
// initialised in the order of their definitions.
const qv::GeoPoint kPoint{-23.5, -46.6};

// Every field of each kind, in the order the writer emits them, each of the kind it is read as.
const RecordMap kLog{
    {"TL", "M17"}, {"DT", 1700000000}, {"timestamp", 1700000000123LL}, {"GL", kPoint}, {"lat", -23.5}, {"lon", -46.6},
    {"HM", 1234.5}, {"engiEvent", "1"}, {"ST", "1"}, {"siteEvent", 201}, {"site", "Pátio"}, {"operEvent", 302},
    {"oper", "Frente 2"}, {"city", "Campinas;SP"}, {"syncType", "moduleGPRS"}, {"fleetid", "EX-01"},
    {"typeEqui", "Escavadeira"}, {"brandEqui", "Caterpillar"}, {"modelEqui", "320"},
};
// e2 is an encounter without a finish, so the full document covers both forms.
const RecordMap kProximity{
    {"firstID", "M1"}, {"secondID", "M2"}, {"first", "EX-01"}, {"second", "CB-02"}, {"timeref", 1700000000},
    {"e1", RecordMap{{"start", 1700000100}, {"finish", 1700000400}}}, {"e2", RecordMap{{"start", 1700001000}}},
};
// The hour meter is a real with a fraction, and the texts hold accented letters, which have to
// survive the round trip.
const RecordMap kHourMeter{
    {"fleetid", "EX-01"}, {"equiID", "ex01"}, {"lastDate", 1700000000000LL}, {"lastHourm", 1500.5},
    {"from", "Painel Gestão de Horímetro"}, {"timestamp", 1700000000999LL}, {"usr", "Ana"},
};
const RecordMap kItem{
    {"comp", 1}, {"descr", "Filtro de óleo"}, {"interv", 250}, {"pn", "F1"}, {"qtd", "2"}, {"compStr", "Motor"},
    {"equiID", "ex01"}, {"fleetid", "EX-01"}, {"equiType", "Escavadeira"}, {"tempID", "1700000000002"},
};
const RecordMap kState{
    {"lastDate", 1700000000000LL}, {"lastHourm", 1500.5}, {"lastIndex", 500}, {"lastInterv", 250},
    {"nextDate", 1710000000000LL}, {"nextHourm", 1750.5}, {"nextIndex", 750}, {"nextInterv", 500},
    {"timestamp", 1700000000999LL}, {"currHourm", 1600.0}, {"currDate", 1705000000000LL}, {"typeEqui", "Escavadeira"},
    {"fleetid", "EX-01"},
};
// The list in lastData holds a map and a bare number. It must come back with both, so the reader
// passes its members on without checking their kind.
const RecordMap kHistory{
    {"lastDate", 1700000000000LL}, {"lastHourm", 1500.5}, {"lastIndex", 500}, {"lastInterv", 250},
    {"nextDate", 1710000000000LL}, {"nextHourm", 1750.5}, {"nextIndex", 750}, {"nextInterv", 500},
    {"timestamp", 1700000000999LL}, {"lastData", ValueList{RecordMap{{"descr", "Filtro"}}, 3}},
    {"equiID", "ex01"}, {"fleetID", "ex01"},
};
// The stored keyRef happens to match the parts beside it. It is written as read and not derived
// anew: the headerExtra case has a brand but no keyRef, and none appears.
const RecordMap kHeader{
    {"typeEqui", "Escavadeira"}, {"typeEquiID", "-Nf1"}, {"brandEqui", "Caterpillar"}, {"modelEqui", "320"},
    {"anoEqui", "2019"}, {"keyRef", "Escavadeira_Caterpillar_320_2019"}, {"active", true}, {"timestamp", 1700000000000LL},
};
const RecordMap kModelItem{
    {"comp", 2}, {"descr", "Filtro de ar"}, {"interv", 500}, {"pn", "A9"}, {"qtd", "1"}, {"compStr", "Motor"},
    {"tempID", "1700000000001"}, {"dataID", "1700000000000"},
};
// active is false, not missing, so this also shows that a false value is written and not mistaken
// for an unset field.
const RecordMap kFence{
    {"name", "Pátio central"}, {"b1", -46.7}, {"b2", -46.6}, {"b3", -23.6}, {"b4", -23.5}, {"timestamp", 1704110400000LL},
    {"active", false}, {"type", 1}, {"descr", "Entrada sul"},
    {"geoJSON", ValueList{qv::GeoPoint{-23.5, -46.7}, qv::GeoPoint{-23.6, -46.6}, qv::GeoPoint{-23.5, -46.6}}},
    {"sinceTime", 1704078000000LL},
};

// The stored record with its fields in reverse order.
RecordMap reversed(const RecordMap &r)
{
    // RecordMap keeps the order of insertion, so filling a new one from the last field to the
    // first reverses it. The index is signed, which lets the loop end at -1 and do nothing for an
    // empty record.
    RecordMap out;
    for (qsizetype i = r.size() - 1; i >= 0; --i)
        out.insert(r.keyAt(i), r.valueAt(i));
    return out;
}

// Each field replaced by a value of a kind its reader refuses.
RecordMap wrongKinds(const RecordMap &r)
{
    // Text becomes the number 7, a map becomes the text "x", and anything else, such as numbers,
    // booleans, points and lists, becomes the text "7". In kLog, TL turns into 7 and DT into "7".
    // In kProximity, e1 and e2 turn into "x" and so stop being encounters.
    RecordMap out;
    for (const auto &e : r)
        out.insert(e.key, e.value.isString() ? Value(7) : e.value.isMap() ? Value("x") : Value("7"));
    return out;
}

// What a proximity document writes when nothing usable was read: the four names as empty texts.
// timeref is not among them and is left out when unset.
const RecordMap kNoPair{{"firstID", ""}, {"secondID", ""}, {"first", ""}, {"second", ""}};

INSTANTIATE_TEST_SUITE_P(
    EveryKind, DocumentRoundTrip,
    ::testing::Values(
        // Whole documents come back as they were stored.
        ShapeCase{"log", through<LogRecord>, kLog, kLog},
        ShapeCase{"proximity", through<ProximityDocument>, kProximity, kProximity},
        ShapeCase{"hourMeter", through<HourMeterHistoryDocument>, kHourMeter, kHourMeter},
        ShapeCase{"item", through<MaintenanceItemDocument>, kItem, kItem},
        ShapeCase{"state", through<MaintenanceStateDocument>, kState, kState},
        ShapeCase{"history", through<MaintenanceHistoryDocument>, kHistory, kHistory},
        ShapeCase{"header", through<PreventiveModelHeaderDocument>, kHeader, kHeader},
        ShapeCase{"modelItem", through<PreventiveModelItemDocument>, kModelItem, kModelItem},
        ShapeCase{"fence", through<FenceDocument>, kFence, kFence},
        // Whatever order the store hands the fields in, the writer keeps its own.
        ShapeCase{"logReversed", through<LogRecord>, reversed(kLog), kLog},
        ShapeCase{"proximityReversed", through<ProximityDocument>, reversed(kProximity),
                  RecordMap{{"firstID", "M1"}, {"secondID", "M2"}, {"first", "EX-01"}, {"second", "CB-02"},
                            {"timeref", 1700000000}, {"e2", kProximity.value("e2")}, {"e1", kProximity.value("e1")}}},
        ShapeCase{"hourMeterReversed", through<HourMeterHistoryDocument>, reversed(kHourMeter), kHourMeter},
        ShapeCase{"itemReversed", through<MaintenanceItemDocument>, reversed(kItem), kItem},
        ShapeCase{"stateReversed", through<MaintenanceStateDocument>, reversed(kState), kState},
        ShapeCase{"historyReversed", through<MaintenanceHistoryDocument>, reversed(kHistory), kHistory},
        ShapeCase{"headerReversed", through<PreventiveModelHeaderDocument>, reversed(kHeader), kHeader},
        ShapeCase{"modelItemReversed", through<PreventiveModelItemDocument>, reversed(kModelItem), kModelItem},
        ShapeCase{"fenceReversed", through<FenceDocument>, reversed(kFence), kFence},
        // A field of a kind its reader refuses is left out; the proximity pair's names are always written.
        ShapeCase{"logWrongKinds", through<LogRecord>, wrongKinds(kLog), {}},
        ShapeCase{"proximityWrongKinds", through<ProximityDocument>, wrongKinds(kProximity), kNoPair},
        ShapeCase{"hourMeterWrongKinds", through<HourMeterHistoryDocument>, wrongKinds(kHourMeter), {}},
        ShapeCase{"itemWrongKinds", through<MaintenanceItemDocument>, wrongKinds(kItem), {}},
        ShapeCase{"stateWrongKinds", through<MaintenanceStateDocument>, wrongKinds(kState), {}},
        ShapeCase{"historyWrongKinds", through<MaintenanceHistoryDocument>, wrongKinds(kHistory), {}},
        ShapeCase{"headerWrongKinds", through<PreventiveModelHeaderDocument>, wrongKinds(kHeader), {}},
        ShapeCase{"modelItemWrongKinds", through<PreventiveModelItemDocument>, wrongKinds(kModelItem), {}},
        ShapeCase{"fenceWrongKinds", through<FenceDocument>, wrongKinds(kFence), {}},
        ShapeCase{"proximityEmpty", through<ProximityDocument>, {}, kNoPair},
        // Unknown fields stay out of the shape.
        ShapeCase{"headerExtra", through<PreventiveModelHeaderDocument>,
                  RecordMap{{"brandEqui", "Volvo"}, {"note", "kept elsewhere"}}, RecordMap{{"brandEqui", "Volvo"}}},
        // Whole numbers also come stored as reals; numbers as either kind; a real with a fraction is
        // no whole number, and a boolean is no number.
        ShapeCase{"logNumbers", through<LogRecord>,
                  RecordMap{{"DT", 1700000000.0}, {"timestamp", 1.5}, {"HM", 1234}, {"lat", true}, {"siteEvent", 202.0}},
                  RecordMap{{"DT", 1700000000}, {"HM", 1234.0}, {"siteEvent", 202}}},
        ShapeCase{"stateNumbers", through<MaintenanceStateDocument>,
                  RecordMap{{"lastHourm", 1500}, {"nextIndex", 750.0}, {"nextInterv", 750.5}, {"currHourm", 0},
                            {"currDate", 9007199254740994.0}},
                  RecordMap{{"lastHourm", 1500.0}, {"nextIndex", 750}, {"currHourm", 0.0}}},
        ShapeCase{"fenceNumbers", through<FenceDocument>,
                  RecordMap{{"b1", -46}, {"type", 0.0}, {"active", 1}, {"sinceTime", "1704078000000"}},
                  RecordMap{{"b1", -46.0}, {"type", 0}}},
        // Polygon members that are no points are dropped; the polygon itself stays.
        ShapeCase{"fencePolygon", through<FenceDocument>,
                  RecordMap{{"geoJSON", ValueList{"x", kPoint, RecordMap{{"lat", 1}}}}},
                  RecordMap{{"geoJSON", ValueList{kPoint}}}},
        ShapeCase{"fenceEmptyPolygon", through<FenceDocument>, RecordMap{{"geoJSON", ValueList{}}},
                  RecordMap{{"geoJSON", ValueList{}}}},
        // An encounter is any field holding a map, wherever it stands; its times follow the whole-number rule.
        ShapeCase{"proximityEncounters", through<ProximityDocument>,
                  RecordMap{{"e0", RecordMap{{"finish", 1700000400.0}, {"start", "x"}, {"other", 1}}}, {"first", "EX-01"}},
                  RecordMap{{"firstID", ""}, {"secondID", ""}, {"first", "EX-01"}, {"second", ""},
                            {"e0", RecordMap{{"finish", 1700000400}}}}}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.name); });

} // namespace
