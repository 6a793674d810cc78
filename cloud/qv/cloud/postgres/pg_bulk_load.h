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

#include "qv/cloud/document_database.h"
#include "qv/cloud/document_semantics.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace qv::cloud::postgres {

class PgConnection;
class PgDocumentStore;

class PgBulkDocuments
{
public:
    // In the caller's transaction, which must be open; the connection must have the owner's access
    // (refused with "permission-denied" otherwise: a signed-in user's writes go through the
    // document store and its rules).
    PgBulkDocuments(PgConnection &db, PgDocumentStore &documents);

    // Writes the batch as PgDocumentStore::commit would, in the caller's transaction.
    void write(const QList<BatchOperation> &operations);
    // The collections written so far.
    const QSet<QString> &collections() const { return m_collections; }
    // How many documents went in by COPY.
    qint64 copied() const { return m_copied; }

private:
    // Whether the collection held no document when the load first met it.
    bool startedEmpty(const QString &collectionPath);
    void copy(const QList<BatchOperation> &operations, const QList<documents::DocumentPath> &paths,
              const QList<qsizetype> &which);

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
};

} // namespace qv::cloud::postgres
