#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The fence re-tagging scans: which log records of a fence's bounding box get the fence's name,
// entry and exit events, or lose them, when a fence is created, changed or removed. The scans only
// read; runFenceUpdate writes their result.

// The pair of log fields a fence fills: a site (type 0) sets `site`/`siteEvent`, any other type the
// operation-area pair `oper`/`operEvent`.
enum class FencePair { Site, Oper };

FencePair fencePairOf(qint64 fenceType);
QString fenceNameField(FencePair pair);
QString fenceEventField(FencePair pair);
// The pair a fence of the other kind fills.
FencePair otherPair(FencePair pair);
qint64 fenceEntryCode(FencePair pair);
qint64 fenceExitCode(FencePair pair);

// One change to one log record.
struct FenceTagChange
{
    enum class Kind {
        // A module enters the fence: the record gets the name and the entry code.
        Entry,
        // The module's presence ended before a re-entry: a record back-dated from the module's
        // previous record gets the name and the exit code.
        Exit,
        // A record inside the fence that continues a presence: the name only.
        Mark,
        // The record loses this fence's name and event code.
        Untag,
    };

    Kind kind = Kind::Mark;
    QString id; // logData document id
    FencePair pair = FencePair::Site;
    QString name; // Entry, Exit, Mark

    // Entry and Exit: the log record as it reads once tagged (its fields, `ID`, the name and the
    // event code). An exit record carries its back-dated `DT`, `HM` and `timestamp` and its `TL`,
    // and no `lat`/`lon`, so the period reads find it and no later scan takes it for a position.
    qv::RecordMap record;

    // Entry and Mark of a changed fence of the same type on a record that still carries the fence's
    // former name: that former pair is cleared before the new tag is set.
    std::optional<FencePair> clearPair;

    // Untag: the record's embedding describes tags it no longer has.
    bool deleteVector = false;
    // Untag of an exit record this fence created, which holds no other fence's event: the whole
    // document goes.
    bool deleteDocument = false;

    friend bool operator==(const FenceTagChange &, const FenceTagChange &) = default;
};

using FenceTagUpdate = QList<FenceTagChange>;

// How far a re-tagging has come. Reported on the UI thread after each page read and each commit.
struct FenceProgress
{
    enum class Phase { Reading, Writing };
    Phase phase = Phase::Reading;
    // Records read so far, or changes written so far.
    qint64 done = 0;
    // Changes to write; 0 while reading, whose count is only known once the last page has come.
    qint64 total = 0;
};
using FenceProgressCallback = std::function<void(const FenceProgress &)>;

// The scans of DrovikaIoTRead. Each reads the log collection at `logPath`
// ("customerData/<bid>/logData") page by page, 20 records at a time, bounded by the fence's
// BoundBox and by the id "<start seconds>_TS0", and tests every position against the polygon
// (vertices {"lat", "lng"} in drawing order). Records are then taken per module in time order, so
// a module's previous record is the one logged before it. A failed query, or a record inside the
// fence whose `DT` or `HM` is not a number, fails the result; nothing is written either way.
class DrovikaIoTReadFence
{
public:
    // A new fence from startMs on.
    qv::Future<FenceTagUpdate> queryWithinBoundingBox(const QString &logPath, const qv::RecordMap &boundBox,
                                                      const qv::ValueList &polygon, qint64 startMs,
                                                      qint64 fenceType, const QString &fenceName,
                                                      FenceProgressCallback progress = {}) const;

    // A fence whose type, name or start changed. Records from lowerStartMs on are read; those from
    // newStartMs on inside the polygon are tagged as for a new fence; the others lose the tags they
    // carry under the fence's former name and type. The fence's own earlier exit records that the
    // new tagging does not make again are removed. A changed type keeps, from newStartMs on, the
    // records' and exits' tags of the former type. `seen`, when given, receives the ids of every
    // record the scan read.
    qv::Future<FenceTagUpdate> queryWithinBoundingBoxUpdateFence(const QString &logPath, const qv::RecordMap &boundBox,
                                                                 const qv::ValueList &polygon, qint64 lowerStartMs,
                                                                 qint64 fenceType, const QString &fenceName,
                                                                 qint64 newStartMs, const QString &previousName,
                                                                 qint64 previousType,
                                                                 FenceProgressCallback progress = {},
                                                                 std::shared_ptr<QSet<QString>> seen = {}) const;

    // A removed fence: records inside it from sinceMs on that carry its name lose it, and the exit
    // records it created go. startMs bounds the ids read.
    qv::Future<FenceTagUpdate> queryWithinBoundingBoxDeleteFence(const QString &logPath, const qv::RecordMap &boundBox,
                                                                 const qv::ValueList &polygon, qint64 startMs,
                                                                 qint64 sinceMs, qint64 fenceType,
                                                                 const QString &fenceName,
                                                                 FenceProgressCallback progress = {}) const;
};
