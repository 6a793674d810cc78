#include "qv/cloud/postgres/pg_bulk_load.h"

#include "qv/cloud/document_semantics.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_document_store.h"
#include "qv/cloud/postgres/pg_keys.h"
#include "qv/cloud/postgres/pg_schema.h"

#include <QtEndian>

namespace qv::cloud::postgres {

using namespace documents;

namespace {

// The pieces a COPY is sent in: the server reads one while the next is made.
constexpr qsizetype kPieceBytes = 256 * 1024;

// The rows go in COPY's binary form: each value as its bytes, which the server takes as they are
// (a text is checked as UTF-8, as any text it is sent), where the text form would have it parse
// escapes and the hexadecimal of every key.
// The stream's header: its signature, no flags, no extension.
constexpr char kBinaryHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
constexpr qsizetype kBinaryHeaderBytes = 19;
static_assert(sizeof kBinaryHeader - 1 == kBinaryHeaderBytes);
// The type of the elements of `keys` (bytea), which the server checks an array's against.
constexpr quint32 kByteaType = 17;

void appendInt16(QByteArray &out, qint16 value)
{
    const quint16 v = qToBigEndian(quint16(value));
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

void appendInt32(QByteArray &out, qint32 value)
{
    const quint32 v = qToBigEndian(quint32(value));
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// A value of the row: its length and bytes; a null QByteArray is NULL.
void appendValue(QByteArray &out, const QByteArray &value)
{
    if (value.isNull()) {
        appendInt32(out, -1);
        return;
    }
    appendInt32(out, qint32(value.size()));
    out.append(value);
}

// The row's keys (pg_keys.h: keysLiteral) as a bytea[] of one dimension, NULL where the document
// lacks the field; an empty layout is the empty array. `present` gets a bit for each field of the
// first 64 of the layout the document has.
QByteArray binaryKeys(const RecordMap &data, const QStringList &layout, quint64 &present)
{
    const QList<QByteArray> keys = rowKeys(data, layout);
    bool anyNull = false;
    present = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys.at(i).isNull())
            anyNull = true;
        else if (i < 64)
            present |= quint64(1) << i;
    }
    QByteArray out;
    appendInt32(out, layout.isEmpty() ? 0 : 1);
    appendInt32(out, anyNull ? 1 : 0);
    appendInt32(out, qint32(kByteaType));
    if (!layout.isEmpty()) {
        appendInt32(out, qint32(layout.size()));
        appendInt32(out, 1);
    }
    for (const QByteArray &key : std::as_const(keys))
        appendValue(out, key);
    return out;
}

// The customer key of a collection path (the segment after `customerData`); null elsewhere.
QByteArray customerOf(const QStringList &collection)
{
    if (collection.size() >= 2 && collection.first() == QLatin1String("customerData"))
        return collection.at(1).toUtf8();
    return QByteArray();
}

bool isPlainSet(const BatchOperation &op)
{
    return op.kind == BatchOperation::Kind::Set && !op.merge;
}

} // namespace

PgBulkBatch::PgBulkBatch(QList<BatchOperation> operations, const QStringList &layout)
    : m_operations(std::move(operations)), m_layout(layout)
{
    m_paths = parseBatchPaths(m_operations, m_touched);
    // How often the batch names each document: one named twice keeps its writes' order through the
    // document store.
    QHash<QString, int> named;
    for (const DocumentPath &p : std::as_const(m_paths)) {
        m_pathTexts << p.path();
        m_hashes << qHash(m_pathTexts.last());
        ++named[m_pathTexts.last()];
    }
    for (const QString &path : std::as_const(m_pathTexts))
        m_namedOnce << (named.value(path) == 1);
    m_rows.resize(m_operations.size());
    m_present.resize(m_operations.size());
    for (qsizetype i = 0; i < m_operations.size(); ++i) {
        const BatchOperation &op = m_operations.at(i);
        if (!isPlainSet(op))
            continue;
        const DocumentPath &p = m_paths.at(i);
        // Checked as the document store checks a set before anything is sent.
        validateDocument(op.data, p.path(), false);
        const RecordMap data = stripDeletes(op.data);
        QByteArray &row = m_rows[i];
        appendInt16(row, 7);
        appendValue(row, p.collectionPath().toUtf8());
        appendValue(row, p.id.toUtf8());
        appendValue(row, p.collection.first().toUtf8());
        appendValue(row, customerOf(p.collection));
        appendValue(row, p.collection.last().toUtf8());
        appendValue(row, encodeBody(data));
        appendValue(row, binaryKeys(data, m_layout, m_present[i]));
    }
}

PgBulkDocuments::PgBulkDocuments(PgConnection &db, PgDocumentStore &documents)
    : m_db(db), m_documents(documents), m_layout(storedKeyLayout(db))
{
    if (!m_db.inTransaction())
        throw Error::of(QStringLiteral("A load of documents runs inside a transaction."), QStringLiteral("internal"));
    if (m_db.exec(QStringLiteral("SELECT qv.owner_access()")).text(0, 0) != QLatin1String("t"))
        throw Error::of(QStringLiteral("Only the store's owner loads documents in bulk."),
                        QStringLiteral("permission-denied"));
    m_storeWasEmpty =
        m_db.exec(QStringLiteral("SELECT NOT EXISTS (SELECT 1 FROM qv.doc_rows)")).text(0, 0) == QLatin1String("t");
}

qsizetype PgBulkDocuments::rowsHeld(const PgBulkBatch &batch, const QList<qsizetype> &rows, const QString &index)
{
    quint64 wanted = 0;
    for (const QString &field : documentIndexFields(index)) {
        const qsizetype at = batch.m_layout.indexOf(field);
        // A field past the first 64 of the layout is not told apart: the rows are counted as having it.
        if (at >= 0 && at < 64)
            wanted |= quint64(1) << at;
    }
    qsizetype held = 0;
    for (const qsizetype i : rows) {
        if ((batch.m_present.at(i) & wanted) == wanted)
            ++held;
    }
    return held;
}

void PgBulkDocuments::deferIndexes(const PgBulkBatch &batch, const QList<qsizetype> &which)
{
    QHash<QString, QList<qsizetype>> perGroup;
    for (const qsizetype i : which)
        perGroup[batch.m_paths.at(i).collection.last()] << i;
    const QStringList deferred = deferredIndexes();
    QStringList names;
    for (auto g = perGroup.cbegin(); g != perGroup.cend(); ++g) {
        if (g.value().size() < kDeferredIndexRows)
            continue;
        for (const QString &name : documentIndexesOfGroup(g.key())) {
            if (!names.contains(name) && !deferred.contains(name) && rowsHeld(batch, g.value(), name) >= kDeferredIndexRows)
                names << name;
        }
    }
    if (names.isEmpty())
        return;
    // The definitions as the server holds them (an index the database lacks is not made either).
    const PgResult found =
        m_db.exec(QStringLiteral("SELECT indexname, indexdef, format('DROP INDEX qv.%I', indexname) FROM pg_indexes "
                                 "WHERE schemaname = 'qv' AND tablename = 'doc_rows' AND indexname = ANY ($1::text[]) "
                                 "ORDER BY array_position($1::text[], indexname::text)"),
                  {PgParam::utf8(textArrayLiteral(names))});
    for (int r = 0; r < found.rows(); ++r) {
        m_db.exec(found.text(r, 2));
        m_deferred.append({found.text(r, 0), found.text(r, 1)});
    }
}

QStringList PgBulkDocuments::deferredIndexes() const
{
    QStringList out;
    for (const DeferredIndex &d : m_deferred)
        out << d.name;
    return out;
}

void PgBulkDocuments::finish()
{
    for (const DeferredIndex &d : std::as_const(m_deferred))
        m_db.exec(d.definition);
    m_deferred.clear();
}

bool PgBulkDocuments::startedEmpty(const QString &collectionPath)
{
    const auto found = m_emptyAtStart.constFind(collectionPath);
    if (found != m_emptyAtStart.cend())
        return *found;
    const bool empty =
        m_db.exec(QStringLiteral("SELECT NOT EXISTS (SELECT 1 FROM qv.doc_rows WHERE ")
                      + textComparison(QStringLiteral("coll"), QStringLiteral("="), QStringLiteral("$1")) + QLatin1Char(')'),
                  {collectionPath})
            .text(0, 0)
        == QLatin1String("t");
    m_emptyAtStart.insert(collectionPath, empty);
    return empty;
}

void PgBulkDocuments::write(const QList<BatchOperation> &operations)
{
    write(PgBulkBatch(operations, m_layout));
}

void PgBulkDocuments::write(const PgBulkBatch &batch)
{
    if (batch.m_layout != m_layout) {
        write(PgBulkBatch(batch.m_operations, m_layout));
        return;
    }
    const QList<BatchOperation> &operations = batch.m_operations;
    if (operations.isEmpty())
        return;
    m_collections.unite(batch.m_touched);
    QList<qsizetype> copied;
    QList<BatchOperation> others;
    for (qsizetype i = 0; i < operations.size(); ++i) {
        const BatchOperation &op = operations.at(i);
        const size_t hash = batch.m_hashes.at(i);
        if (isPlainSet(op) && batch.m_namedOnce.at(i) && !m_written.contains(hash)
            && startedEmpty(batch.m_paths.at(i).collectionPath()))
            copied << i;
        else
            others << op;
        m_written.insert(hash);
    }
    // The copied documents are named by no other write of the load, so they may go first.
    if (!copied.isEmpty())
        copy(batch, copied);
    if (!others.isEmpty())
        m_documents.commit(others);
}

void PgBulkDocuments::copy(const PgBulkBatch &batch, const QList<qsizetype> &which)
{
    QStringList written;
    written.reserve(which.size());
    for (const qsizetype i : which)
        written << batch.m_pathTexts.at(i);
    // The rules judge the paths as they judge the document store's writes (the owner passes).
    m_db.exec(QStringLiteral("SELECT qv.require_documents($1, true)"), {written.join(QLatin1Char('\n'))});
    if (m_storeWasEmpty)
        deferIndexes(batch, which);
    qsizetype next = 0;
    bool ended = false;
    m_db.copyIn(QStringLiteral("COPY qv.doc_rows (coll, id, root, bid, grp, body, keys) FROM STDIN (FORMAT binary)"),
                [&](QByteArray &piece) {
                    if (ended)
                        return false;
                    piece.reserve(kPieceBytes + 4096);
                    if (next == 0)
                        piece.append(kBinaryHeader, kBinaryHeaderBytes);
                    while (next < which.size() && piece.size() < kPieceBytes)
                        piece.append(batch.m_rows.at(which.at(next++)));
                    if (next == which.size()) {
                        // The trailer: a row of -1 values.
                        appendInt16(piece, -1);
                        ended = true;
                    }
                    return true;
                });
    m_copied += which.size();
}

} // namespace qv::cloud::postgres
