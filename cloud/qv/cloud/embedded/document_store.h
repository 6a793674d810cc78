#pragma once

// The document database on SQLite. Each document is one row of doc_rows: collection, id, body as
// tagged JSON, and keys, the fields of the body that the indexes the file holds for its collection
// group read, stored as the body holds them. The expression indexes read keys, never the body, so
// a write that leaves those fields as they were (a fence tag on a log record, say) rewrites the row
// and no index entry. The indexes are made for a collection group when its first document is
// written; queries never create one. Indexing each field on every write instead would make a
// telemetry insert maintain one index per field.
// The file holds the indexes declared (store_indexes.h) by the last build that opened it for
// writing, while programs of other builds may still have it open: a write takes its keys from the
// file's indexes, not from its own build's list, looked up again whenever the file's schema has
// changed, so every row holds the keys of every index built.
// Files of earlier versions keep every document in the table documents, without keys, or in
// document_rows, with the keys of the declarations of the build that wrote each row; opening one
// for writing moves it to the present form (createSchema), and one open for reading only is read
// from the body. So is a field declared after documents were written: opening the file for
// writing fills in its keys before its index is built (syncDeclaredIndexes); for reading only, it
// is read from the body.
// Field names enter SQL text only when they are plain identifiers; every value, id and path is a
// bound parameter.

#include "qv/cloud/decoded_records.h"
#include "qv/cloud/document_database.h"
#include "qv/cloud/document_semantics.h"
#include "qv/cloud/embedded/sqlite_db.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <memory>
#include <vector>

namespace qv::cloud::embedded {

// Paths, field reads and merges mean the same on every back end (document_semantics.h).
using documents::DocumentPath;
using documents::lookupField;
using documents::mergeFields;
using documents::parseCollectionPath;
using documents::parseDocumentPath;

// Sees each document as it is about to be stored (path, data, size of its stored form) and refuses
// it by throwing. A document stored in passesUpTo bytes or fewer passes it whatever it holds: a
// merge into one is made on its stored bytes, without decoding it for the check.
struct StoredDocumentCheck
{
    std::function<void(const QString &, const RecordMap &, qsizetype)> check;
    qsizetype passesUpTo = 0;
    explicit operator bool() const { return bool(check); }
};

class DocumentStore
{
public:
    explicit DocumentStore(SqliteDb &db);

    // Inside a write transaction: creates the tables, or moves an earlier version's documents to
    // the present form.
    static void createSchema(SqliteDb &db);
    // True when the file holds exactly the declared indexes (nothing to write on open).
    static bool declaredIndexesInPlace(SqliteDb &db);
    // Creates the missing declared indexes and drops any other; inside a write transaction.
    static void syncDeclaredIndexes(SqliteDb &db);

    DocumentSnapshot get(const QString &path);
    QuerySnapshot query(const DocumentQuery &query);
    // The same rows as a page in the service's wire form, each written from its stored bytes
    // where it can be (remote::appendStoredDocument), decoded where not.
    EncodedPage queryEncoded(const DocumentQuery &query);
    using StoredCheck = StoredDocumentCheck;

    // Applies every operation in one transaction, all or nothing; returns the collection paths
    // that were written. `authorize` runs inside the transaction for each document before any
    // write and refuses by throwing.
    QSet<QString> commit(const QList<BatchOperation> &operations,
                         const std::function<void(const DocumentPath &)> &authorize = {},
                         const StoredCheck &checkStored = {});
    // The query plan SQLite picks for the query (one line per step), for tests and benchmarks.
    QStringList explain(const DocumentQuery &query);

    // Forgets what it cached about collections (after a failed transaction, or when another
    // connection may have changed them).
    void dropCaches();
    // The documents it decoded and keeps for the next read of the same rows.
    documents::DecodedRecords &decodedRecords() { return m_decoded; }

private:
    struct Collection
    {
        qint64 id = 0;
        qint64 group = 0;
    };
    struct Compiled;

    std::optional<Collection> findCollection(const QString &path);
    Collection collectionForWrite(const QStringList &segments);
    static void createIndex(SqliteDb &db, qint64 group, const QStringList &fields);
    static void moveToKeyedRows(SqliteDb &db);
    static void keyByTheFilesIndexes(SqliteDb &db);
    // Forgets the key fields and the table's name when another connection (or this one) has
    // changed the file's schema since they were read; inside the transaction that then uses them.
    void followFileIndexes();
    // The fields whose keys every document of a group holds, which queries read from keys and
    // writes store: those of the indexes the file has built for the group, whichever build declared
    // them (none in a file of an earlier version, whose keys may miss some). Any other field is
    // read from the body.
    struct KeyFields
    {
        QSet<QString> set;
        QStringList list; // in order of name
    };
    const KeyFields &keyFieldsOf(qint64 group);
    Compiled compile(const DocumentQuery &query, const Collection &collection);
    // The query compiled, or as it was compiled last for the same query of the collection.
    std::shared_ptr<const Compiled> compiledFor(const DocumentQuery &query, const Collection &collection);
    QuerySnapshot runCompiled(const DocumentQuery &query, const Compiled &compiled, const QString &collectionPath);
    // Runs `run` with the query compiled and its collection's path, in one read transaction; the
    // empty result when the query can find nothing.
    template<class Result, class Run>
    Result withCompiled(const DocumentQuery &query, Run run);
    // The collection a commit's operations wrote last, with its key fields (copied: another
    // group's lookup may move the cached ones).
    struct WriteTarget
    {
        QStringList segments;
        std::optional<Collection> collection;
        KeyFields keyFields;
    };
    void applyOne(const BatchOperation &op, const DocumentPath &path, const StoredCheck &checkStored,
                  WriteTarget &target);

    SqliteDb &m_db;
    // doc_rows, or the table of a file of an earlier version open for reading only.
    QString m_table;
    qint64 m_schemaVersion = -1;
    QHash<QString, Collection> m_collections;
    QHash<qint64, KeyFields> m_keyFields;
    // The queries compiled last, most recently used first: a page read again or a listener's query
    // run again after a change is asked in the very same terms. Forgotten with the key fields and
    // the collections they were compiled for.
    struct CompiledQuery;
    std::vector<std::shared_ptr<CompiledQuery>> m_compiled;
    // Rows read again with the bytes they were decoded from are not decoded again.
    documents::DecodedRecords m_decoded;
};

} // namespace qv::cloud::embedded
