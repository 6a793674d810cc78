#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

#include <cstddef>
#include <optional>
#include <tuple>

// The layout of the document database: collection paths, document ids and the shapes of the
// documents. Customer collections lie below customerData/<bid>; the shared preventive models
// below pubData/model.
namespace DocumentCollections {
inline const QString customerData = QStringLiteral("customerData");
inline const QString logData = QStringLiteral("logData");
inline const QString logNbModule = QStringLiteral("logNbModule");
inline const QString hourmHist = QStringLiteral("hourmHist");
inline const QString maintLast = QStringLiteral("maintLast");
inline const QString maintHist = QStringLiteral("maintHist");
inline const QString maintData = QStringLiteral("maintData");
inline const QString modelPrevHeader = QStringLiteral("modelPrevHeader");
inline const QString modelPrevData = QStringLiteral("modelPrevData");
inline const QString boundedFence = QStringLiteral("boundedFence");
inline const QString embeddingVector = QStringLiteral("embeddingVector");
inline const QString pubPreventiveHeader = QStringLiteral("pubData/model/preventiveHeader");
inline const QString pubPreventiveData = QStringLiteral("pubData/model/preventiveData");
} // namespace DocumentCollections

// A single path segment usable as a customer key or document id: not empty, no "/", not "." or
// "..", not of the reserved form "__...__".
bool isDocumentSegment(const QString &segment);

// customerData/<bid>/<collection>; nullopt (with *error) when the key cannot name exactly one customer.
std::optional<QString> customerCollectionPath(const QString &customerKey, const QString &collection,
                                              qv::Error *error = nullptr);
// customerData/<bid>/<collection>/<docId>; nullopt (with *error) when the key or id is not one segment.
std::optional<QString> customerDocumentPath(const QString &customerKey, const QString &collection,
                                            const QString &docId, qv::Error *error = nullptr);
// The model collections: the shared ones for standard models, the customer's own otherwise.
std::optional<QString> preventiveHeaderPath(bool standardModels, const QString &customerKey, qv::Error *error = nullptr);
std::optional<QString> preventiveDataPath(bool standardModels, const QString &customerKey, qv::Error *error = nullptr);

// The equipment key of an identification: ";", ",", "-", "." and blanks removed, then lower-cased.
QString normalizeEquiID(const QString &identification);

// The equipment key, or why the identification cannot key an equipment (its key would be empty or
// would hold a character that splits or escapes a path). Writers check it before writing anything.
struct EquiIDCheck
{
    QString key;
    std::optional<qv::Error> error;
    bool ok() const { return !error.has_value(); }
};
EquiIDCheck checkedEquiID(const QString &identification);

// A whole number as the documents store it: an integer, or a real without a fraction (within the
// range a real holds exactly); nullopt for anything else.
std::optional<qint64> storedWholeNumber(const qv::Value &value);

// Document ids. Times: DT in seconds, timestamps in milliseconds.
QString logDocumentId(qint64 dtSeconds, const QString &moduleId);
QString hourmHistDocumentId(const QString &equiID, qint64 timestampMs);
QString maintHistDocumentId(const QString &equiID, qint64 timestampMs);
QString maintDataDocumentId(const QString &equiID, const QString &tempID);
// A model's id: the decimal milliseconds of its first save.
QString preventiveModelId(qint64 firstSaveMs);

// Engine state of a log record (engiEvent, ST).
namespace EngineStateCode {
inline const QString off = QStringLiteral("0");
inline const QString on = QStringLiteral("1");
inline const QString interaction = QStringLiteral("4");
} // namespace EngineStateCode

// Fence events of a log record (siteEvent, operEvent).
namespace FenceEventCode {
inline constexpr qint64 siteEntry = 201;
inline constexpr qint64 siteExit = 202;
inline constexpr qint64 operEntry = 301;
inline constexpr qint64 operExit = 302;
} // namespace FenceEventCode

// An exit record written by the fence re-tagging: it carries a site or operation-area exit code
// and, unlike every report of a module, no `lat`/`lon`. Its `GL`, `ST` and `HM` are copies from
// the record it was made from, so it is an event only: never a track point, an engine run or an
// hour-meter reading.
bool isFenceExitRecord(const qv::RecordMap &record);

// Document shapes. Each kind lists its fields once, in `fields()` below its declaration, as pairs
// of stored name and member; the one reader and the one writer of DocumentFields follow that
// list. The member's type says how its field is read:
//   std::optional<QString>           a text
//   std::optional<qint64>            a whole number: an integer, or a real without a fraction
//   std::optional<double>            a number of either kind (written as a real)
//   std::optional<bool>              a boolean
//   std::optional<qv::GeoPoint>      a point
//   std::optional<qv::ValueList>     a list, as it is
//   std::optional<QList<GeoPoint>>   a list, of which only the points are kept
//   QString                          a text that is always written; missing or of another kind, empty
// Reading leaves an optional field unset when the field is missing or of another kind; writing
// emits the set fields only, in the table's order (stored files and exports show it), because
// every write is a merge and leaves unnamed fields as they are. Fields outside the table are
// neither read nor written.
namespace DocumentFields {

template<class Doc, class Member>
struct Field
{
    QString name;
    Member Doc::*member;
};

// A table entry; the name is a UTF-16 literal, so the tables' names cost no copy.
template<std::size_t N, class Doc, class Member>
Field<Doc, Member> field(const char16_t (&name)[N], Member Doc::*member)
{
    return {QString::fromRawData(reinterpret_cast<const QChar *>(name), qsizetype(N - 1)), member};
}

void readStored(const qv::Value &value, std::optional<QString> &out);
void readStored(const qv::Value &value, std::optional<qint64> &out);
void readStored(const qv::Value &value, std::optional<double> &out);
void readStored(const qv::Value &value, std::optional<bool> &out);
void readStored(const qv::Value &value, std::optional<qv::GeoPoint> &out);
void readStored(const qv::Value &value, std::optional<qv::ValueList> &out);
void readStored(const qv::Value &value, std::optional<QList<qv::GeoPoint>> &out);
void readStored(const qv::Value &value, QString &out);

void writeStored(qv::RecordMap &record, const QString &name, const std::optional<QString> &value);
void writeStored(qv::RecordMap &record, const QString &name, const std::optional<qint64> &value);
void writeStored(qv::RecordMap &record, const QString &name, const std::optional<double> &value);
void writeStored(qv::RecordMap &record, const QString &name, const std::optional<bool> &value);
void writeStored(qv::RecordMap &record, const QString &name, const std::optional<qv::GeoPoint> &value);
void writeStored(qv::RecordMap &record, const QString &name, const std::optional<qv::ValueList> &value);
void writeStored(qv::RecordMap &record, const QString &name, const std::optional<QList<qv::GeoPoint>> &value);
void writeStored(qv::RecordMap &record, const QString &name, const QString &value);

// The fields of `record` that Doc's table names, into `doc`.
template<class Doc>
void read(const qv::RecordMap &record, Doc &doc)
{
    std::apply([&](const auto &...f) { (readStored(record.value(f.name), doc.*f.member), ...); }, Doc::fields());
}

// The set fields of `doc` into `record`, in the table's order.
template<class Doc>
void write(const Doc &doc, qv::RecordMap &record)
{
    std::apply([&](const auto &...f) { (writeStored(record, f.name, doc.*f.member), ...); }, Doc::fields());
}

} // namespace DocumentFields

// The reader and the writer of a kind whose table says all; a kind with a rule of its own hides
// them with its own, next to its table.
template<class Doc>
struct StoredDocument
{
    static Doc fromRecord(const qv::RecordMap &record)
    {
        Doc doc;
        DocumentFields::read(record, doc);
        return doc;
    }
    qv::RecordMap toRecord() const
    {
        qv::RecordMap record;
        DocumentFields::write(static_cast<const Doc &>(*this), record);
        return record;
    }
};

// One telemetry event of one module (logData/<DT>_<TL>).
struct LogRecord : StoredDocument<LogRecord>
{
    std::optional<QString> TL;          // module id
    std::optional<qint64> DT;           // seconds
    std::optional<qint64> timestamp;    // milliseconds
    std::optional<qv::GeoPoint> GL;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<double> HM;           // hours
    std::optional<QString> engiEvent;   // EngineStateCode
    std::optional<QString> ST;          // EngineStateCode
    std::optional<qint64> siteEvent;    // FenceEventCode 201/202
    std::optional<QString> site;
    std::optional<qint64> operEvent;    // FenceEventCode 301/302
    std::optional<QString> oper;
    std::optional<QString> city;        // "<city>;<state>"
    std::optional<QString> syncType;
    std::optional<QString> fleetid;
    std::optional<QString> typeEqui;
    std::optional<QString> brandEqui;
    std::optional<QString> modelEqui;

    static const auto &fields();
};

inline const auto &LogRecord::fields()
{
    using D = LogRecord;
    using DocumentFields::field;
    static const auto table = std::tuple(
        field(u"TL", &D::TL), field(u"DT", &D::DT), field(u"timestamp", &D::timestamp), field(u"GL", &D::GL),
        field(u"lat", &D::lat), field(u"lon", &D::lon), field(u"HM", &D::HM), field(u"engiEvent", &D::engiEvent),
        field(u"ST", &D::ST), field(u"siteEvent", &D::siteEvent), field(u"site", &D::site),
        field(u"operEvent", &D::operEvent), field(u"oper", &D::oper), field(u"city", &D::city),
        field(u"syncType", &D::syncType), field(u"fleetid", &D::fleetid), field(u"typeEqui", &D::typeEqui),
        field(u"brandEqui", &D::brandEqui), field(u"modelEqui", &D::modelEqui));
    return table;
}

// Two modules seen near each other (logNbModule).
struct ProximityDocument : StoredDocument<ProximityDocument>
{
    QString firstID;
    QString secondID;
    QString first;
    QString second;
    std::optional<qint64> timeref;      // seconds
    struct Encounter : StoredDocument<Encounter>
    {
        QString name;                   // the field that holds it
        std::optional<qint64> start;    // seconds
        std::optional<qint64> finish;   // seconds

        static const auto &fields();
    };
    // Not in the table: every field whose value is a map is an encounter, read in field order and
    // written after the table's fields.
    QList<Encounter> encounters;

    static const auto &fields();
    // The table's fields, then the encounters.
    static ProximityDocument fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};

inline const auto &ProximityDocument::Encounter::fields()
{
    using D = ProximityDocument::Encounter;
    using DocumentFields::field;
    static const auto table = std::tuple(field(u"start", &D::start), field(u"finish", &D::finish));
    return table;
}

inline const auto &ProximityDocument::fields()
{
    using D = ProximityDocument;
    using DocumentFields::field;
    static const auto table = std::tuple(field(u"firstID", &D::firstID), field(u"secondID", &D::secondID),
                                         field(u"first", &D::first), field(u"second", &D::second),
                                         field(u"timeref", &D::timeref));
    return table;
}

// One recorded hour-meter reading (hourmHist/<equiID>_<timestamp>).
struct HourMeterHistoryDocument : StoredDocument<HourMeterHistoryDocument>
{
    inline static const QString fromHourMeterPanel = QStringLiteral("Painel Gestão de Horímetro");
    inline static const QString fromPreventivePanel = QStringLiteral("Painel de preventiva");

    std::optional<QString> fleetid;
    std::optional<QString> equiID;
    std::optional<qint64> lastDate;     // milliseconds
    std::optional<double> lastHourm;    // hours
    std::optional<QString> from;
    std::optional<qint64> timestamp;    // milliseconds, also in the document id
    std::optional<QString> usr;

    static const auto &fields();
};

inline const auto &HourMeterHistoryDocument::fields()
{
    using D = HourMeterHistoryDocument;
    using DocumentFields::field;
    static const auto table = std::tuple(field(u"fleetid", &D::fleetid), field(u"equiID", &D::equiID),
                                         field(u"lastDate", &D::lastDate), field(u"lastHourm", &D::lastHourm),
                                         field(u"from", &D::from), field(u"timestamp", &D::timestamp),
                                         field(u"usr", &D::usr));
    return table;
}

// The fields an equipment's maintenance item shares with a preventive model's item, from which
// it may be copied; both documents start with them.
struct MaintenanceItemParts
{
    std::optional<qint64> comp;         // position in the type's component list
    std::optional<QString> descr;
    std::optional<qint64> interv;       // whole hours
    std::optional<QString> pn;
    std::optional<QString> qtd;
    std::optional<QString> compStr;

    static const auto &fields();
};

inline const auto &MaintenanceItemParts::fields()
{
    using D = MaintenanceItemParts;
    using DocumentFields::field;
    static const auto table = std::tuple(field(u"comp", &D::comp), field(u"descr", &D::descr),
                                         field(u"interv", &D::interv), field(u"pn", &D::pn), field(u"qtd", &D::qtd),
                                         field(u"compStr", &D::compStr));
    return table;
}

// One maintenance item of one equipment (maintData/<equiID>_<tempID>).
struct MaintenanceItemDocument : MaintenanceItemParts, StoredDocument<MaintenanceItemDocument>
{
    std::optional<QString> equiID;
    std::optional<QString> fleetid;     // the identification as typed
    std::optional<QString> equiType;    // the type name
    std::optional<QString> tempID;      // also the second half of the document id

    static const auto &fields();
};

inline const auto &MaintenanceItemDocument::fields()
{
    using D = MaintenanceItemDocument;
    using DocumentFields::field;
    static const auto table = std::tuple_cat(
        MaintenanceItemParts::fields(),
        std::tuple(field(u"equiID", &D::equiID), field(u"fleetid", &D::fleetid), field(u"equiType", &D::equiType),
                   field(u"tempID", &D::tempID)));
    return table;
}

// The last and next preventive steps shared by the maintenance state and history.
struct MaintenanceSteps
{
    std::optional<qint64> lastDate;     // milliseconds
    std::optional<double> lastHourm;    // hours
    std::optional<qint64> lastIndex;    // whole hours
    std::optional<qint64> lastInterv;   // whole hours
    std::optional<qint64> nextDate;     // milliseconds
    std::optional<double> nextHourm;    // hours
    std::optional<qint64> nextIndex;    // whole hours
    std::optional<qint64> nextInterv;   // whole hours

    // The first fields of both documents that carry the steps.
    static const auto &fields();
};

inline const auto &MaintenanceSteps::fields()
{
    using D = MaintenanceSteps;
    using DocumentFields::field;
    static const auto table = std::tuple(
        field(u"lastDate", &D::lastDate), field(u"lastHourm", &D::lastHourm), field(u"lastIndex", &D::lastIndex),
        field(u"lastInterv", &D::lastInterv), field(u"nextDate", &D::nextDate), field(u"nextHourm", &D::nextHourm),
        field(u"nextIndex", &D::nextIndex), field(u"nextInterv", &D::nextInterv));
    return table;
}

// The current maintenance state of one equipment (maintLast/<equiID>).
struct MaintenanceStateDocument : MaintenanceSteps, StoredDocument<MaintenanceStateDocument>
{
    std::optional<qint64> timestamp;    // milliseconds
    std::optional<double> currHourm;    // hours
    std::optional<qint64> currDate;     // milliseconds
    std::optional<QString> typeEqui;
    // Only states that carry a fleetid take part in the dashboards.
    std::optional<QString> fleetid;

    static const auto &fields();
};

inline const auto &MaintenanceStateDocument::fields()
{
    using D = MaintenanceStateDocument;
    using DocumentFields::field;
    static const auto table = std::tuple_cat(
        MaintenanceSteps::fields(),
        std::tuple(field(u"timestamp", &D::timestamp), field(u"currHourm", &D::currHourm),
                   field(u"currDate", &D::currDate), field(u"typeEqui", &D::typeEqui), field(u"fleetid", &D::fleetid)));
    return table;
}

// One executed preventive maintenance (maintHist/<equiID>_<timestamp>).
struct MaintenanceHistoryDocument : MaintenanceSteps, StoredDocument<MaintenanceHistoryDocument>
{
    std::optional<qint64> timestamp;    // milliseconds, also in the document id
    std::optional<qv::ValueList> lastData; // copies of the maintenance items performed
    std::optional<QString> equiID;
    std::optional<QString> fleetID;     // the equipment key again

    static const auto &fields();
};

inline const auto &MaintenanceHistoryDocument::fields()
{
    using D = MaintenanceHistoryDocument;
    using DocumentFields::field;
    static const auto table = std::tuple_cat(
        MaintenanceSteps::fields(),
        std::tuple(field(u"timestamp", &D::timestamp), field(u"lastData", &D::lastData), field(u"equiID", &D::equiID),
                   field(u"fleetID", &D::fleetID)));
    return table;
}

// A preventive-maintenance model's header (modelPrevHeader, or shared preventiveHeader).
struct PreventiveModelHeaderDocument : StoredDocument<PreventiveModelHeaderDocument>
{
    std::optional<QString> typeEqui;
    std::optional<QString> typeEquiID;
    std::optional<QString> brandEqui;
    std::optional<QString> modelEqui;
    std::optional<QString> anoEqui;
    // Computed by the writers with buildKeyRef; stored, and read back, as a plain text.
    std::optional<QString> keyRef;
    std::optional<bool> active;
    std::optional<qint64> timestamp;    // milliseconds

    // The type name, then "_" and each of brand, model and reference that is not empty.
    static QString buildKeyRef(const QString &typeEqui, const QString &brand, const QString &model,
                               const QString &reference);

    static const auto &fields();
};

inline const auto &PreventiveModelHeaderDocument::fields()
{
    using D = PreventiveModelHeaderDocument;
    using DocumentFields::field;
    static const auto table = std::tuple(
        field(u"typeEqui", &D::typeEqui), field(u"typeEquiID", &D::typeEquiID), field(u"brandEqui", &D::brandEqui),
        field(u"modelEqui", &D::modelEqui), field(u"anoEqui", &D::anoEqui), field(u"keyRef", &D::keyRef),
        field(u"active", &D::active), field(u"timestamp", &D::timestamp));
    return table;
}

// One item of a preventive-maintenance model (modelPrevData, or shared preventiveData).
struct PreventiveModelItemDocument : MaintenanceItemParts, StoredDocument<PreventiveModelItemDocument>
{
    std::optional<QString> tempID;      // its own document id
    std::optional<QString> dataID;      // the header it belongs to

    static const auto &fields();
};

inline const auto &PreventiveModelItemDocument::fields()
{
    using D = PreventiveModelItemDocument;
    using DocumentFields::field;
    static const auto table = std::tuple_cat(MaintenanceItemParts::fields(),
                                             std::tuple(field(u"tempID", &D::tempID), field(u"dataID", &D::dataID)));
    return table;
}

// One geofence (boundedFence/<fence key>).
struct FenceDocument : StoredDocument<FenceDocument>
{
    std::optional<QString> name;
    std::optional<double> b1;           // least longitude
    std::optional<double> b2;           // greatest longitude
    std::optional<double> b3;           // least latitude
    std::optional<double> b4;           // greatest latitude
    std::optional<qint64> timestamp;    // milliseconds
    std::optional<bool> active;
    std::optional<qint64> type;         // 0 site, 1 operation area
    std::optional<QString> descr;
    std::optional<QList<qv::GeoPoint>> geoJSON; // vertices in drawing order
    std::optional<qint64> sinceTime;    // milliseconds, local midnight of the start date

    static const auto &fields();
};

inline const auto &FenceDocument::fields()
{
    using D = FenceDocument;
    using DocumentFields::field;
    static const auto table = std::tuple(
        field(u"name", &D::name), field(u"b1", &D::b1), field(u"b2", &D::b2), field(u"b3", &D::b3),
        field(u"b4", &D::b4), field(u"timestamp", &D::timestamp), field(u"active", &D::active),
        field(u"type", &D::type), field(u"descr", &D::descr), field(u"geoJSON", &D::geoJSON),
        field(u"sinceTime", &D::sinceTime));
    return table;
}
