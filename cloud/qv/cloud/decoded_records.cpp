#include "qv/cloud/decoded_records.h"

#include "qv/cloud/document_semantics.h"
#include "qv/cloud/remote/protocol.h"

#include <qv/settings.h>

#include <cstring>

namespace qv::cloud::documents {

namespace {

qint64 textCost(const QString &text)
{
    return qint64(sizeof(QString)) + 32 + 2 * text.size();
}

qint64 valueCost(const Value &value);

qint64 mapCost(const RecordMap &map)
{
    // Each member: its entry, its key, and a slot of the map's index.
    qint64 cost = qint64(sizeof(RecordMap)) + 64;
    for (const auto &e : map)
        cost += qint64(sizeof(RecordMap::Entry)) + 16 + textCost(e.key) + valueCost(e.value) - qint64(sizeof(Value));
    return cost;
}

qint64 valueCost(const Value &value)
{
    qint64 cost = qint64(sizeof(Value));
    switch (value.type()) {
    case Value::Type::String: cost += textCost(value.toString()); break;
    case Value::Type::Map: cost += mapCost(value.toMap()); break;
    case Value::Type::List:
        cost += 32;
        for (const Value &item : value.toList())
            cost += valueCost(item);
        break;
    case Value::Type::GeoPoint: cost += 32; break;
    default: break;
    }
    return cost;
}

} // namespace

DecodedRecords::DecodedRecords()
    : DecodedRecords(InstallationSettings::instance().decodedRecordsMegabytes * 1024 * 1024)
{
}

DecodedRecords::DecodedRecords(qint64 maxBytes) : m_max(maxBytes) {}

qint64 DecodedRecords::costOf(const DocumentSnapshot &doc, qsizetype bodySize)
{
    return entryCost(bodySize) + decodedCost(doc);
}

qint64 DecodedRecords::entryCost(qsizetype bodySize)
{
    // The entry, its place in the order and in the index, and the kept bytes.
    return qint64(sizeof(Entry)) + 96 + 32 + bodySize;
}

qint64 DecodedRecords::decodedCost(const DocumentSnapshot &doc)
{
    // The snapshot's texts and an estimate of its values.
    return textCost(doc.id) + textCost(doc.path) + mapCost(doc.data);
}

DocumentSnapshot DecodedRecords::read(const QString &collectionPath, const QString &id, QByteArrayView body)
{
    const QByteArray idUtf8 = id.toUtf8();
    return read(collectionPath, idUtf8, body, [&] { return id; });
}

DecodedRecords::Key DecodedRecords::keyOf(const QString &collectionPath, QByteArray idUtf8)
{
    // The rows of one read name the same collection.
    if (collectionPath != m_lastCollection) {
        m_lastCollection = collectionPath;
        m_lastCollectionHash = qHash(collectionPath);
    }
    return Key{collectionPath, m_lastCollectionHash, std::move(idUtf8)};
}

DecodedRecords::Entry *DecodedRecords::find(const QString &collectionPath, QByteArrayView idUtf8, QByteArrayView body)
{
    // The key refers to the caller's bytes for the look-up alone; nothing keeps it.
    const Key key = keyOf(collectionPath, QByteArray::fromRawData(idUtf8.data(), idUtf8.size()));
    const auto found = m_index.constFind(key);
    if (found == m_index.cend())
        return nullptr;
    const Order::iterator entry = found.value();
    if (entry->body.size() == body.size() && std::memcmp(entry->body.constData(), body.data(), size_t(body.size())) == 0) {
        m_order.splice(m_order.begin(), m_order, entry);
        return &*entry;
    }
    // Written again since: decoded anew.
    m_held -= entry->cost;
    m_index.erase(found);
    m_order.erase(entry);
    return nullptr;
}

DocumentSnapshot DecodedRecords::decoded(const QString &collectionPath, const QString &id, const QByteArray &bytes,
                                         bool *escapedNul)
{
    DocumentSnapshot doc;
    doc.id = id;
    doc.path = collectionPath + QLatin1Char('/') + id;
    doc.exists = true;
    doc.data = decodeBody(bytes, collectionPath, id);
    // Tagged JSON writes a U+0000 of a text as this escape; nothing else holds it but a text that
    // holds these very characters, which is only judged again for nothing.
    *escapedNul = bytes.contains("\\u0000");
    return doc;
}

DocumentSnapshot DecodedRecords::decode(const QString &collectionPath, QByteArrayView idUtf8, const QString &id,
                                        QByteArrayView body, bool *escapedNul)
{
    // Decoded from the caller's bytes in place when the document is not kept.
    const QByteArray bytes = m_keeping ? body.toByteArray() : QByteArray::fromRawData(body.data(), body.size());
    bool nul = false;
    const DocumentSnapshot doc = decoded(collectionPath, id, bytes, &nul);
    if (escapedNul)
        *escapedNul = nul;
    if (!m_keeping)
        return doc;
    const qint64 cost = costOf(doc, bytes.size()) + idUtf8.size();
    if (cost > m_max)
        return doc;
    m_order.push_front(Entry{keyOf(collectionPath, idUtf8.toByteArray()), bytes, doc, cost, nul, true, QByteArray()});
    m_index.insert(m_order.front().key, m_order.begin());
    m_held += cost;
    dropOverBound();
    return doc;
}

DocumentSnapshot DecodedRecords::decodeInto(Entry &entry, const QString &id, bool *escapedNul)
{
    bool nul = false;
    const DocumentSnapshot doc = decoded(entry.key.collection, id, entry.body, &nul);
    if (escapedNul)
        *escapedNul = nul;
    entry.doc = doc;
    entry.escapedNul = nul;
    entry.decoded = true;
    const qint64 added = decodedCost(doc);
    entry.cost += added;
    m_held += added;
    // The entry may go past the bound: the document is handed out from here.
    dropOverBound();
    return doc;
}

void DecodedRecords::keepWritten(const QString &collectionPath, QByteArrayView idUtf8, QByteArrayView body,
                                 QByteArrayView written)
{
    if (!m_keeping)
        return;
    // Decoded just now, or found with its document only: the bytes join it.
    if (Entry *kept = find(collectionPath, idUtf8, body)) {
        kept->written = written.toByteArray();
        kept->cost += written.size();
        m_held += written.size();
        dropOverBound();
        return;
    }
    const qint64 cost = entryCost(body.size()) + idUtf8.size() + written.size();
    if (cost > m_max)
        return;
    m_order.push_front(Entry{keyOf(collectionPath, idUtf8.toByteArray()), body.toByteArray(), DocumentSnapshot(), cost,
                             false, false, written.toByteArray()});
    m_index.insert(m_order.front().key, m_order.begin());
    m_held += cost;
    dropOverBound();
}

bool DecodedRecords::appendStored(QByteArray &out, QByteArrayView collectionPathUtf8, QByteArrayView idUtf8,
                                  QByteArrayView body)
{
    return remote::appendStoredDocument(out, collectionPathUtf8, idUtf8, body);
}

void DecodedRecords::appendDecoded(QByteArray &out, const DocumentSnapshot &doc)
{
    remote::appendDocument(out, doc);
}

void DecodedRecords::dropOverBound()
{
    while (m_held > m_max && !m_order.empty()) {
        Entry &last = m_order.back();
        m_held -= last.cost;
        m_index.remove(last.key);
        m_order.pop_back();
    }
}

void DecodedRecords::clear()
{
    m_index.clear();
    m_order.clear();
    m_held = 0;
}

} // namespace qv::cloud::documents
