#pragma once

// The change log that carries writes from one process to the live listeners of every other:
// `qv.changes(seq, xact, at, bid, kind, path, ids)`, one row per collection (documents) or leaf
// path (tree) that a transaction wrote, a collection's with the ids of the documents it wrote there
// (up to kChangedIdsCap; NULL past that: many), filled by statement-level triggers on `qv.doc_rows` and
// `qv.tree_nodes` whatever role wrote (the console, the telemetry service, the owner). Each new row
// is announced with `NOTIFY qv_changes, '<seq>'`, which the server delivers when the transaction
// commits: the payload is the number alone, so listening tells nobody which customer or path
// changed. A console reads the rows themselves under a row-level policy: its own customer's rows,
// its own account entry `usr/<uid>`, and the shared models below `pubData`. Rows older than an
// hour are pruned by the triggers (a console that was away re-reads all its listeners instead).

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv::cloud::postgres {

class PgConnection;

// The notification channel; its payload is a row's `seq`.
inline constexpr char kChangesChannel[] = "qv_changes";

// The most ids a row names; a transaction that writes more documents of one collection leaves
// "many" (no ids), and its listeners read again as for any change of the collection.
inline constexpr int kChangedIdsCap = 64;

struct PgChange
{
    qint64 seq = 0;
    bool tree = false; // a tree leaf path; else a document collection path
    QString path;      // slash-joined segments, no leading slash
    // The ids of the collection's documents the transaction wrote; none: not known (many, a tree
    // leaf, or a row noted before ids were).
    std::optional<QStringList> ids;
};

// Run as the database's owner from provision(), after the session functions exist
// (qv.session_uid(), qv.session_customer()): the table, its triggers, the policy and the read
// grant for `<prefix>_console`. Repeatable: a second run leaves the same objects.
void provisionChanges(PgConnection &db, const QString &rolePrefix);

// The rows the connection may read whose seq was announced (`announced`) or is above `after`,
// in seq order. Sequence numbers are taken when a row is written, not when its transaction
// commits, so a row below `after` may still arrive: its own announcement names it.
QList<PgChange> readChanges(PgConnection &db, qint64 after, const QList<qint64> &announced);

// The same rows, every customer's, for the store service's login (qv.service_changes; nothing for
// any other login): the service reads them once for all the consoles it serves.
QList<PgChange> readServiceChanges(PgConnection &db, qint64 after, const QList<qint64> &announced);

// The highest seq written so far (0 for none): where a listener that has just read everything
// starts.
qint64 latestChange(PgConnection &db);

} // namespace qv::cloud::postgres
