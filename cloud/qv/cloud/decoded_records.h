#pragma once

// Documents decoded from their stored bodies, kept for the next read of the same rows. A store
// reads a body (tagged JSON) for every row a query returns; decoding it into a RecordMap costs
// several times the read itself, and a module's day, a page read again or a listener's query
// re-run on a change meet mostly rows the last read decoded already. Each kept document holds the
// exact bytes it was decoded from and is handed out only for the very same bytes (compared whole),
// so what a read answers never differs from a fresh decode: a row written again with other bytes
// is decoded again, one written with the same bytes has the same value. The documents handed out
// share their texts and maps with the kept ones (implicit sharing), so nothing is copied.
// The same rows answered to the store service (its wire form, remote::writeDocument's bytes) keep
// the bytes written of them beside, found the same way: a row read again is written from them.
// The memory held (the kept bytes and an estimate of the decoded values) stays within a bound; the
// least recently read documents go first. One instance belongs to one store and is used on that
// store's thread only: it takes no lock.

#include "qv/cloud/document_database.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <list>

namespace qv::cloud::documents {

class DecodedRecords
{
public:
    // The bound of the settings (store.decodedRecordsMegabytes).
    DecodedRecords();
    explicit DecodedRecords(qint64 maxBytes);
    DecodedRecords(const DecodedRecords &) = delete;
    DecodedRecords &operator=(const DecodedRecords &) = delete;

    // The document `id` of the collection, stored as `body`: the kept one when it was decoded from
    // these very bytes, else decoded (decodeBody's data-loss error when it cannot be) and kept.
    // `body` is only read during the call (a store may pass its engine's own copy of the row).
    DocumentSnapshot read(const QString &collectionPath, const QString &id, QByteArrayView body);
    // The same, the id given as the engine holds it (UTF-8) and turned into text by `idText` only
    // when the document is not kept: a read that finds its rows kept builds no text for them.
    // `escapedNul`, when given, learns whether the body holds an escaped U+0000 (a text with one),
    // found once as the body is decoded.
    template<class IdText>
    DocumentSnapshot read(const QString &collectionPath, QByteArrayView idUtf8, QByteArrayView body, IdText idText,
                          bool *escapedNul = nullptr)
    {
        if (Entry *kept = find(collectionPath, idUtf8, body)) {
            if (!kept->decoded)
                return decodeInto(*kept, idText(), escapedNul);
            if (escapedNul)
                *escapedNul = kept->escapedNul;
            return kept->doc;
        }
        return decode(collectionPath, idUtf8, idText(), body, escapedNul);
    }

    // Appends the document's wire form (the bytes remote::writeDocument writes of it) to `out`: the
    // bytes kept when it was written from these very bytes before; else written from them where
    // they allow it (remote::appendStoredDocument), or from the document decoded, and kept.
    // `collectionPathUtf8` is the collection's path as UTF-8.
    template<class IdText>
    void appendWritten(QByteArray &out, const QString &collectionPath, QByteArrayView collectionPathUtf8,
                       QByteArrayView idUtf8, QByteArrayView body, IdText idText)
    {
        Entry *kept = find(collectionPath, idUtf8, body);
        if (kept && !kept->written.isNull()) {
            out.append(kept->written);
            return;
        }
        const qsizetype before = out.size();
        if (!kept && !appendStored(out, collectionPathUtf8, idUtf8, body))
            appendDecoded(out, read(collectionPath, idUtf8, body, idText));
        else if (kept)
            appendDecoded(out, kept->doc);
        keepWritten(collectionPath, idUtf8, body, QByteArrayView(out).sliced(before));
    }

    // While one lives, the documents decoded are handed out and not kept; those kept already are
    // still found. A paged reading walks more rows than the bound holds, each read once: kept, they
    // would only push out the rows that are read again and again (a module's day, a listener's query).
    class Passing
    {
    public:
        explicit Passing(DecodedRecords &records) : m_records(records), m_wasKeeping(records.m_keeping)
        {
            records.m_keeping = false;
        }
        ~Passing() { m_records.m_keeping = m_wasKeeping; }
        Passing(const Passing &) = delete;
        Passing &operator=(const Passing &) = delete;

    private:
        DecodedRecords &m_records;
        bool m_wasKeeping;
    };

    // Forgets every kept document.
    void clear();
    // Memory held now, as counted against the bound.
    qint64 bytesHeld() const { return m_held; }
    qint64 maxBytes() const { return m_max; }
    qsizetype size() const { return qsizetype(m_order.size()); }
    // Whether the document is kept, decoded or in its wire form (whatever bytes it was made from).
    bool holds(const QString &collectionPath, const QString &id) const
    {
        return m_index.contains(Key{collectionPath, qHash(collectionPath), id.toUtf8()});
    }

    // What a decoded document is counted as holding: its stored bytes, its texts and an estimate
    // of its values' memory.
    static qint64 costOf(const DocumentSnapshot &doc, qsizetype bodySize);

private:
    struct Key
    {
        QString collection;
        // qHash of the collection: a query's rows share it, and it is worked out once for them all.
        size_t collectionHash = 0;
        QByteArray id; // UTF-8
        bool operator==(const Key &other) const { return id == other.id && collection == other.collection; }
        friend size_t qHash(const Key &key, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, key.collectionHash, key.id);
        }
    };
    struct Entry
    {
        Key key;
        QByteArray body;
        DocumentSnapshot doc; // when decoded
        qint64 cost = 0;
        bool escapedNul = false;
        bool decoded = true;
        QByteArray written; // the wire form, once written (null before)
    };
    using Order = std::list<Entry>; // most recently read first

    static qint64 entryCost(qsizetype bodySize);
    static qint64 decodedCost(const DocumentSnapshot &doc);

    // The kept document decoded from these bytes, made the most recently read; none when it is not
    // kept, or was decoded from other bytes (then it is dropped).
    Entry *find(const QString &collectionPath, QByteArrayView idUtf8, QByteArrayView body);
    DocumentSnapshot decode(const QString &collectionPath, QByteArrayView idUtf8, const QString &id, QByteArrayView body,
                            bool *escapedNul);
    // The document `id` of the collection decoded from the stored bytes, and whether they hold an
    // escaped U+0000.
    static DocumentSnapshot decoded(const QString &collectionPath, const QString &id, const QByteArray &bytes,
                                    bool *escapedNul);
    // The document of a kept entry that holds only its wire form, decoded into it.
    DocumentSnapshot decodeInto(Entry &entry, const QString &id, bool *escapedNul);
    // The wire form written of the document kept (with the entry of these bytes, or one of its own).
    void keepWritten(const QString &collectionPath, QByteArrayView idUtf8, QByteArrayView body, QByteArrayView written);
    static bool appendStored(QByteArray &out, QByteArrayView collectionPathUtf8, QByteArrayView idUtf8,
                             QByteArrayView body);
    static void appendDecoded(QByteArray &out, const DocumentSnapshot &doc);
    void dropOverBound();
    Key keyOf(const QString &collectionPath, QByteArray idUtf8);

    qint64 m_max = 0;
    qint64 m_held = 0;
    bool m_keeping = true;
    Order m_order;
    QHash<Key, Order::iterator> m_index;
    // The collection of the last look-up and its hash.
    QString m_lastCollection;
    size_t m_lastCollectionHash = 0;
};

} // namespace qv::cloud::documents
