#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

#include <optional>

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

// Document shapes. Reading takes the fields that are present with the expected kind (integers
// also from whole doubles, numbers from either kind) and leaves the others unset; writing emits
// the set fields only, because every write is a merge and leaves unnamed fields as they are.

// One telemetry event of one module (logData/<DT>_<TL>).
struct LogRecord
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

    static LogRecord fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};

// Two modules seen near each other (logNbModule).
struct ProximityDocument
{
    QString firstID;
    QString secondID;
    QString first;
    QString second;
    std::optional<qint64> timeref;      // seconds
    struct Encounter
    {
        QString name;                   // the field that holds it
        std::optional<qint64> start;    // seconds
        std::optional<qint64> finish;   // seconds
    };
    QList<Encounter> encounters;        // every field whose value is a map, in field order

    static ProximityDocument fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};

// One recorded hour-meter reading (hourmHist/<equiID>_<timestamp>).
struct HourMeterHistoryDocument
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

    static HourMeterHistoryDocument fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};

// One maintenance item of one equipment (maintData/<equiID>_<tempID>).
struct MaintenanceItemDocument
{
    std::optional<qint64> comp;         // position in the type's component list
    std::optional<QString> descr;
    std::optional<qint64> interv;       // whole hours
    std::optional<QString> pn;
    std::optional<QString> qtd;
    std::optional<QString> compStr;
    std::optional<QString> equiID;
    std::optional<QString> fleetid;     // the identification as typed
    std::optional<QString> equiType;    // the type name
    std::optional<QString> tempID;      // also the second half of the document id

    static MaintenanceItemDocument fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};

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

    void read(const qv::RecordMap &record);
    void write(qv::RecordMap &record) const;
};

// The current maintenance state of one equipment (maintLast/<equiID>).
struct MaintenanceStateDocument : MaintenanceSteps
{
    std::optional<qint64> timestamp;    // milliseconds
    std::optional<double> currHourm;    // hours
    std::optional<qint64> currDate;     // milliseconds
    std::optional<QString> typeEqui;
    // Only states that carry a fleetid take part in the dashboards.
    std::optional<QString> fleetid;

    static MaintenanceStateDocument fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};

// One executed preventive maintenance (maintHist/<equiID>_<timestamp>).
struct MaintenanceHistoryDocument : MaintenanceSteps
{
    std::optional<qint64> timestamp;    // milliseconds, also in the document id
    std::optional<qv::ValueList> lastData; // copies of the maintenance items performed
    std::optional<QString> equiID;
    std::optional<QString> fleetID;     // the equipment key again

    static MaintenanceHistoryDocument fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};

// A preventive-maintenance model's header (modelPrevHeader, or shared preventiveHeader).
struct PreventiveModelHeaderDocument
{
    std::optional<QString> typeEqui;
    std::optional<QString> typeEquiID;
    std::optional<QString> brandEqui;
    std::optional<QString> modelEqui;
    std::optional<QString> anoEqui;
    std::optional<QString> keyRef;
    std::optional<bool> active;
    std::optional<qint64> timestamp;    // milliseconds

    // The type name, then "_" and each of brand, model and reference that is not empty.
    static QString buildKeyRef(const QString &typeEqui, const QString &brand, const QString &model,
                               const QString &reference);

    static PreventiveModelHeaderDocument fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};

// One item of a preventive-maintenance model (modelPrevData, or shared preventiveData).
struct PreventiveModelItemDocument
{
    std::optional<qint64> comp;         // component index
    std::optional<QString> descr;
    std::optional<qint64> interv;       // whole hours
    std::optional<QString> pn;
    std::optional<QString> qtd;
    std::optional<QString> compStr;
    std::optional<QString> tempID;      // its own document id
    std::optional<QString> dataID;      // the header it belongs to

    static PreventiveModelItemDocument fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};

// One geofence (boundedFence/<fence key>).
struct FenceDocument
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

    static FenceDocument fromRecord(const qv::RecordMap &record);
    qv::RecordMap toRecord() const;
};
