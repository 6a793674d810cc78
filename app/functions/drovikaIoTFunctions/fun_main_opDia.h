#pragma once

#include <qv/value.h>

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// One module's telemetry grouped into local days, and the engine runs of one module-day for the
// operation progress bar. Pure computations on records the callers have read; nothing here keeps
// state or reads the stores. Times: `DT` and `tsf` are seconds since the epoch, run bounds are
// milliseconds (see each field).

// One module-day, as a record map (it travels through convertMapToList and formatSnapListToDetail):
//   "detail" list of records  the day's records, in input order after de-duplication
//   "str"    integer          engine starts: records whose `ST` or `engiEvent` is "1"
//   "hmi", "gli", "tsi"       `HM` (hours), `GL` and `DT` (seconds) of the earliest record
//   "hmf", "glf", "tsf"       the same of the latest record (after ajustLastLog possibly the
//                             module's last-data summary, whose `glf` is a "lat, lng" text)
//   "mid"    text             module id, the latest record's `TL`
// Earliest and latest: smallest and largest `DT`; of equal times the later in "detail" wins.
// Fence exit records made by the re-tagging (isFenceExitRecord) stay in "detail" but are never the
// earliest or latest record and never count as a start. A field the chosen record lacks is null.
using DailyOperation = qv::RecordMap;

// One engine run of an OperationBar.
struct OperationSegment
{
    qv::Value firstHM;                // hours, as stored on the opening record (null when it has none)
    qint64 first = 0;                 // milliseconds since the epoch (opening record's DT x 1000)
    std::optional<QString> engiEvent; // of the opening record; "4" marks an interaction run
    qv::Value lastHM;                 // hours at the end of the run, as stored
    qint64 last = 0;                  // milliseconds since the epoch

    friend bool operator==(const OperationSegment &, const OperationSegment &) = default;
};

// The runs of one module-day and the bar's time span. An empty bar (no runs, both times 0) means
// the day has no record that can be drawn: the views show the no-data panel instead of a bar.
struct OperationBar
{
    QMap<int, OperationSegment> runs; // keys 0, 2, 4, ... ascending, one per run
    qint64 firstTime = 0;             // seconds since the epoch: DT of the first record
    qint64 lastTime = 0;              // seconds: DT of the last record, or the summary's tsf

    bool isEmpty() const { return runs.isEmpty(); }
    QList<int> segmentKeys() const { return runs.keys(); }

    friend bool operator==(const OperationBar &, const OperationBar &) = default;
};

// The day key of a record: "<TL>_<local midnight of DT's local date in ms / 10000>" with the
// fraction written ("M1_170001720.0"); nullopt when the record has no numeric `DT`.
std::optional<QString> dayKeyOf(const qv::RecordMap &record);

// Groups records by day key, in the order each key is first met. Records sharing a `key` (document
// id) are merged first: the later content at the first one's place. Writes the day key under "ref"
// into every input record; a record without a numeric `DT` has no day and is left out.
// Returns day key -> DailyOperation (as a map value).
qv::RecordMap groupOpDia(QList<qv::RecordMap> &records);

// For each day (rows of groupOpDia's result, each with "mid" and "tsf"): when the module's record
// in `modules` (module id -> module record) has a last-data summary with a `tsf` on the same
// local calendar date as the day's `tsf`, the day takes the summary's `tsf`, `glf` and `hmf`.
// Changes the rows in place and returns them in the same order.
QList<DailyOperation> ajustLastLog(const qv::RecordMap &modules, QList<DailyOperation> &days);

// The engine runs of one module's records of one day (any order; the input is not changed).
// An engine-on last record is closed at 23:59:00 UTC of its UTC date on a past day, at now
// (qv::Clock) today; an engine-off first record opens at 00:00:00 UTC of its UTC date. Records
// are then paired two by two; a last unpaired record ends at the module's last-data summary when
// that is of the same UTC date, else where it starts. Fence exit records and records without a
// numeric `DT` take no part; with none left the bar is empty.
OperationBar formatListForOperatonBar(const QList<qv::RecordMap> &records, const qv::RecordMap &modules,
                                      const QString &moduleId);
