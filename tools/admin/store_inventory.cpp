#include "store_inventory.h"

#include <qv/cloud/document_semantics.h>
#include <qv/json.h>

#include <QCryptographicHash>
#include <QtEndian>

namespace admin::inventory {

namespace {

// Fields joined by NUL: no path, id, key or address holds a control character, and bodies are
// JSON text, whose NUL characters are escaped.
QByteArray joined(std::initializer_list<QByteArray> fields)
{
    QByteArray out;
    for (const QByteArray &f : fields) {
        if (!out.isEmpty())
            out += '\0';
        out += f;
    }
    return out;
}

// A leaf's kind and value text: the tree's kind codes (1 Bool, 2 Int, 3 Double, 4 Text), numbers
// in qv's JSON form, which reads back exactly.
std::pair<char, QByteArray> leafText(const qv::Value &leaf)
{
    switch (leaf.type()) {
    case qv::Value::Type::Bool: return {'1', leaf.toBool() ? "true" : "false"};
    case qv::Value::Type::Int: return {'2', QByteArray::number(leaf.toInt())};
    case qv::Value::Type::Double: return {'3', qv::toJson(leaf)};
    case qv::Value::Type::String: return {'4', leaf.toString().toUtf8()};
    default: return {'0', qv::toJson(leaf, qv::JsonOptions{.tagged = true})};
    }
}

} // namespace

void InventoryBuilder::add(const QString &group, const QByteArray &row)
{
    Sum &sum = m_sums[group];
    ++sum.count;
    const QByteArray hash = QCryptographicHash::hash(row, QCryptographicHash::Sha256);
    // Read as a 256-bit number (big-endian, as printed) and added with its carries.
    quint64 carry = 0;
    for (int word = 0; word < 4; ++word) {
        const quint64 part = qFromBigEndian<quint64>(hash.constData() + 8 * (3 - word));
        const quint64 total = sum.digest[word] + part;
        const quint64 next = total < part ? 1 : 0;
        sum.digest[word] = total + carry;
        carry = next | (sum.digest[word] < carry ? 1 : 0);
    }
}

void InventoryBuilder::addTreeLeaf(const QString &path, const qv::Value &leaf)
{
    const auto [kind, text] = leafText(leaf);
    add(QStringLiteral("tree ") + treeGroupOf(path), joined({path.toUtf8(), QByteArray(1, kind), text}));
}

void InventoryBuilder::addDocument(const QString &collectionPath, const QString &id, const qv::RecordMap &data)
{
    if (collectionPath != m_lastCollection) {
        m_lastCollection = collectionPath;
        m_lastCollectionGroup = QStringLiteral("documents ") + documentGroupOf(collectionPath);
    }
    add(m_lastCollectionGroup, joined({collectionPath.toUtf8(), id.toUtf8(), qv::cloud::documents::encodeBody(data)}));
}

void InventoryBuilder::addAccount(const QString &uid, const QString &email, const QString &name, bool disabled)
{
    add(QStringLiteral("accounts"),
        joined({uid.toUtf8(), email.toUtf8(), name.toUtf8(), disabled ? QByteArray("disabled") : QByteArray("active")}));
}

Inventory InventoryBuilder::finish()
{
    Inventory out;
    for (auto it = m_sums.cbegin(); it != m_sums.cend(); ++it) {
        QByteArray summed(32, '\0');
        for (int word = 0; word < 4; ++word)
            qToBigEndian(it->digest[word], summed.data() + 8 * (3 - word));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArray::number(it->count) + ':');
        hash.addData(summed);
        out.insert(it.key(), Group{it->count, hash.result().toHex()});
    }
    m_sums.clear();
    m_lastCollection.clear();
    m_lastCollectionGroup.clear();
    return out;
}

QString treeGroupOf(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() >= 2 && segments.first() == QLatin1String("customer"))
        return segments.mid(0, 2).join(QLatin1Char('/'));
    return segments.first();
}

QString documentGroupOf(const QString &collectionPath)
{
    QStringList segments = collectionPath.split(QLatin1Char('/'));
    // Collections are at even places, documents at odd ones; the first document (the customer of
    // customerData/<bid>) names the group.
    for (qsizetype i = 3; i < segments.size(); i += 2)
        segments[i] = QStringLiteral("*");
    return segments.join(QLatin1Char('/'));
}

} // namespace admin::inventory
