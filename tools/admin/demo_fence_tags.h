#pragma once

// The fence tags of the demo's reports, made by the console's own presence rule and written as its
// re-tagging writes them, so that re-tagging a demo fence makes exactly the events the demo wrote.
// Shared by the demo builder (weeks of history) and the feeder (live reports).

#include "demo_world.h"

#include "functions/fence_presence.h"

#include <qv/value.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv::cloud {
class DocumentDatabase;
}

namespace demo {

// A write that tagging adds beside a report: an exit record of its own, or an exit's fence pair set
// on a document written before (a position record whose id the exit shares, or another fence's
// exit record of the same second).
struct TagWrite
{
    QString id;
    qv::RecordMap fields;
    // The document may exist already: its other fields stay.
    bool merge = false;
    // The exit's time (s), as the document it is set on is dated.
    qint64 dt = 0;
};

// A module's newest log record in a fence's box from the fence's start on, as a store holds it.
struct StoredRecord
{
    QString id;
    qv::RecordMap record;
    // The module logged a report a minute before it: the id its presence's exit may share.
    bool reportAMinuteBefore = false;
    // The module's newest entry into the fence, where the presence that holds the record began.
    std::optional<qv::RecordMap> entry;
    // The module logged a report a second after that entry: the id a short presence's exit shares.
    bool reportASecondAfterEntry = false;
};
using TagHistory = std::function<std::optional<StoredRecord>(const Fence &fence, const QString &module)>;

// The log records a store holds already (read when a module is first tagged with a fence).
TagHistory storedTagHistory(std::shared_ptr<qv::cloud::DocumentDatabase> db, const QString &logPath);

// A value: a copy holds the presences as they are, and assigning it back undoes what was tagged
// since.
class FenceTagger
{
public:
    // The active fences tag, in their order, each from its start. A fence that keeps its key keeps
    // its modules' presences, under its new name or type.
    void setFences(const QList<Fence> &fences);
    // Where a module's presence in a fence goes on from when its reports were logged before; none
    // for a store that holds no log yet.
    void setHistory(TagHistory history) { m_history = std::move(history); }

    // Tags a module's next report (the document `id`, taken after every earlier report of its
    // module) with each fence's entry or mark, and appends to `writes` the exits of the module's
    // presences that ended.
    void tag(const QString &id, qv::RecordMap &fields, QList<TagWrite> &writes);

    // The fences that tag, in their order.
    QList<Fence> fences() const;

private:
    struct Tagging
    {
        Fence fence;
        QString idBound; // the scans read ids from "<start second>_TS0" on
        BoundBoxLimits box;
        FencePresence rule;
        QSet<QString> looked; // the modules whose history was looked up
    };
    struct ModuleTrail
    {
        // Times (s) of the module's reports in the last minute: an exit back-dated a minute from a
        // report may share the id of one of them, and one dated a second after an entry the id of
        // the report that followed it.
        QList<qint64> recent;
        // Exit times that name one of the module's reports, and those of exits written whole.
        QSet<qint64> reportAt;
        QSet<qint64> exitAt;
    };

    QList<Tagging> m_taggings;
    QHash<QString, ModuleTrail> m_trails;
    TagHistory m_history;
};

} // namespace demo
