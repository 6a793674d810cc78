#pragma once

// Many new documents at once, for the owner's tools (the demo's build): documents set into
// collections that held none when the load first wrote to them go to the server as one COPY per
// batch, which the server reads while the next rows are made, instead of one INSERT whose arrays it
// parses first and whose conflicts it checks row by row. Every other write of the load (a merge, a
// delete, a second write of one document, a document of a collection that held some already) goes
// through PgDocumentStore::commit, in order. What is stored is what the document store's commit of
// the same batches stores: the same bodies and keys, the server's own checks (the write limits'
// trigger, the key columns and constraints) and the change log's triggers, which run for COPY as
// for INSERT.
//
// A load into a store that held no document (a database just provisioned, as the demo's) enters
// many documents in an index at its end instead of one by one: a COPY that carries at least
// kDeferredIndexRows documents of a collection group, of which the index holds at least as many,
// drops that index (of those the group's documents go into, pg_schema.h: documentIndexesOfGroup;
// the unique index of paths stays, and judges every row as it comes). An index that holds few of
// them (a field few documents have) stays and takes its rows as they come, which costs less than
// reading every row again to make it. finish() makes the indexes dropped again from their own
// definitions, as the server read them, which sorts the rows once. Both are changes of the
// caller's transaction: the store others see, before its commit and after it, has every index.
// Until then nothing else reads or writes the documents (the dropped indexes lock them).

#include "qv/cloud/document_database.h"
#include "qv/cloud/document_semantics.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace qv::cloud::postgres {

class PgConnection;
class PgDocumentStore;

// A batch made ready for a load, on any thread (the demo's build makes each on one of its own while
// the store writes the batches before): its paths read, and each plain set checked as the document
// store checks one and written out as its row in COPY's binary form, by the key layout given.
class PgBulkBatch
{
public:
    PgBulkBatch(QList<BatchOperation> operations, const QStringList &layout);

private:
    friend class PgBulkDocuments;
    QList<BatchOperation> m_operations;
    QList<documents::DocumentPath> m_paths;
    // Each write's document path, its hash, and whether the batch names the document only there.
    QStringList m_pathTexts;
    QList<size_t> m_hashes;
    QList<bool> m_namedOnce;
    QSet<QString> m_touched;
    // The row of each plain set (COPY's binary form); empty for the other writes.
    QList<QByteArray> m_rows;
    // For each plain set, a bit for each field of the first 64 of the layout the document has.
    QList<quint64> m_present;
    QStringList m_layout;
};

class PgBulkDocuments
{
public:
    // In the caller's transaction, which must be open; the connection must have the owner's access
    // (refused with "permission-denied" otherwise: a signed-in user's writes go through the
    // document store and its rules).
    PgBulkDocuments(PgConnection &db, PgDocumentStore &documents);

    // Writes the batch as PgDocumentStore::commit would, in the caller's transaction.
    void write(const QList<BatchOperation> &operations);
    // The same of a batch made ready (made again first if it was by another layout than the store's).
    void write(const PgBulkBatch &batch);
    // Ends the load, in the same transaction: enters the documents in the indexes it put aside. The
    // caller commits after it.
    void finish();
    // The indexes put aside until finish(), by name, in the order they were.
    QStringList deferredIndexes() const;
    // The collections written so far.
    const QSet<QString> &collections() const { return m_collections; }
    // How many documents went in by COPY.
    qint64 copied() const { return m_copied; }

    // The documents of one group that one COPY must carry, and enter in one of the group's indexes,
    // for that index to be put aside.
    static constexpr qsizetype kDeferredIndexRows = 1000;

private:
    struct DeferredIndex
    {
        QString name;
        QString definition;
    };
    // Puts aside the indexes this COPY enters many documents in.
    void deferIndexes(const PgBulkBatch &batch, const QList<qsizetype> &which);
    // How many of the rows (of one of the index's groups) the index holds.
    static qsizetype rowsHeld(const PgBulkBatch &batch, const QList<qsizetype> &rows, const QString &index);
    // Whether the collection held no document when the load first met it.
    bool startedEmpty(const QString &collectionPath);
    void copy(const PgBulkBatch &batch, const QList<qsizetype> &which);

    PgConnection &m_db;
    PgDocumentStore &m_documents;
    QStringList m_layout;
    QHash<QString, bool> m_emptyAtStart;
    // A hash of every document's path the load wrote: a later write of one goes through the
    // document store. Two paths of one hash send the second that way too, which is as right, so a
    // large load keeps 8 bytes a document.
    QSet<size_t> m_written;
    QSet<QString> m_collections;
    qint64 m_copied = 0;
    // Whether the store held no document when the load began.
    bool m_storeWasEmpty = false;
    QList<DeferredIndex> m_deferred;
};

} // namespace qv::cloud::postgres
