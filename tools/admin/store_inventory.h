#pragma once

// What a store holds, counted and summed the same way whichever back end it is read from: each
// row (a tree leaf, a document, an account) is brought to one canonical form, and each group of
// rows gets its count and the SHA-256 of its rows' canonical forms in key order (UTF-8 bytes).
// `quorvane-admin migrate` compares the inventory of the file it read with that of the database it
// wrote.

#include <qv/value.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <utility>

namespace admin::inventory {

struct Group
{
    qint64 count = 0;
    QByteArray sha256; // hex
};

// By group name: "tree customer/<bid>", "tree usr", "documents <collection>", "accounts".
using Inventory = QMap<QString, Group>;

// Collects canonical rows by group; rows of one group are sorted by their key before they are
// summed, so the order they are read in does not matter.
class InventoryBuilder
{
public:
    void addTreeLeaf(const QString &path, const qv::Value &leaf);
    void addDocument(const QString &collectionPath, const QString &id, const qv::RecordMap &data);
    void addAccount(const QString &uid, const QString &email, const QString &name, bool disabled);
    Inventory finish();

private:
    void add(const QString &group, const QByteArray &key, const QByteArray &row);
    QMap<QString, QList<std::pair<QByteArray, QByteArray>>> m_rows;
};

// The leaves of a stored tree value (maps are paths), as absolute slash-joined paths.
QList<std::pair<QString, qv::Value>> treeLeaves(const qv::Value &stored, const QString &prefix = {});

// A tree group: the customer's node for `customer/<bid>/...`, else the top-level node.
QString treeGroupOf(const QString &path);
// A document group: the collection path with the ids of documents below the first level replaced
// by "*" (`customerData/<bid>/equipament/*/hourmHist`), so the sub-collections of one kind count
// together.
QString documentGroupOf(const QString &collectionPath);

} // namespace admin::inventory
