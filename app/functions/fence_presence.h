#pragma once

#include "functions/database_read_default_fence.h"

#include <qv/value.h>

#include <QHash>
#include <QString>

#include <optional>

// The hour meter an exit record carries: the reading it is made from, 0.02 h lower, in the decimals
// of that reading (at least two), so that 7383.48 gives 7383.46 and not the binary difference.
double fenceExitHourMeter(const qv::Value &hm);

// The console's presence rule for one fence. Fed a fence's log records in time order (those of
// its bounding box, from its start on), it tells where each module enters the fence, which records
// continue a presence and which back-dated exit record ends a presence when the module comes back.
// A module's presence starts again when its hour meter rose 0.0249 h or more since its previous
// record in the box, inside the polygon or not, or when that record's hour meter is 0; the exit of
// the ended presence is made from that previous record. A module's last presence has no exit, and
// neither has a first presence that began with a mark rather than an entry.
//
// The exit is dated a minute and 0.02 h before the record it is made from, but never at or before
// the presence's entry: a presence shorter than that ends a second after its entry, with the
// entry's hour meter at least. So a module's events alternate entry, exit, entry in time order, and
// an exit's id is a second of its own presence. A record a second after the entry leaves no second
// for an exit: it goes on with the presence.
//
// The fence scans and the demo's telemetry both tag with it, so that the demo's events are the
// ones a re-tagging of the same fence makes again.
class FencePresence
{
public:
    FencePresence(FencePair pair, QString name);

    // The fence's name or type changed while it tags: the presences so far go on under it.
    void setFence(FencePair pair, QString name);

    // A changed fence: records that carry the fence's former name in `pair` lose that pair where
    // the fence tags them anew (entries, marks of the same pair, and the exits made from them).
    void setFormer(FencePair pair, QString name);

    // One record of the box, after every earlier record of its module. `inside`: it lies in the
    // polygon and counts for the fence. Appends to `out` the exit of the module's ended presence
    // and the record's entry or mark when it is inside; then the record becomes its module's
    // previous one. Neither `TL` nor `HM` is checked here: a record inside needs a numeric `HM`
    // and `DT` (the scans check them first).
    void visit(const QString &id, const qv::RecordMap &record, bool inside, FenceTagUpdate &out);

    // Goes on from a log tagged before: `last` is the module's newest record of the box, and
    // `entry`, when there is one, the record where its presence in the fence began.
    void resume(const QString &id, const qv::RecordMap &last, const std::optional<qv::RecordMap> &entry);

    // The module key of a record (its `TL`).
    static QString moduleOf(const qv::RecordMap &record);

private:
    struct Previous
    {
        qv::RecordMap record;
        // 0 when the record has no numeric hour meter: the next record inside enters.
        double hm = 0.0;
    };

    // Where the module's current presence began: seconds, and hours of the meter.
    struct Entry
    {
        qint64 dt = 0;
        double hm = 0.0;
    };

    // Whether the module's next record inside, at `dt` with hour meter `hm`, starts a new presence.
    bool stepsAt(const QString &module, qint64 dt, double hm) const;
    bool carriesFormer(const qv::RecordMap &record) const;
    FenceTagChange exitFrom(const Previous &previous, const QString &module) const;

    FencePair m_pair;
    QString m_name;
    std::optional<FencePair> m_formerPair;
    QString m_formerName;
    QHash<QString, Previous> m_previous;
    QHash<QString, Entry> m_entries;
};
