#pragma once

// What a store holds, counted and summed the same way whichever back end it is read from: each
// row (a tree leaf, a document, an account) is brought to one canonical form, and each group of
// rows gets its count and a checksum of its rows' canonical forms (UTF-8 bytes) that does not
// depend on the order they are read in: the SHA-256 of the count and of the sum (modulo 2^256) of
// the rows' own SHA-256. The sums run as the rows are read, so a store of any size is summed in the
// memory of one row per group. `quorvane-admin migrate` compares the inventory of the file it read
// with that of the database it wrote.

#include <qv/value.h>

#include <QByteArray>
#include <QMap>
#include <QString>

#include <array>

namespace admin::inventory {

struct Group
{
    qint64 count = 0;
    QByteArray sha256; // hex
};

// By group name: "tree customer/<bid>", "tree usr", "documents <collection>", "accounts".
using Inventory = QMap<QString, Group>;

// Sums canonical rows by group as they come, in any order; a row given twice counts twice.
class InventoryBuilder
{
public:
    void addTreeLeaf(const QString &path, const qv::Value &leaf);
    void addDocument(const QString &collectionPath, const QString &id, const qv::RecordMap &data);
    void addAccount(const QString &uid, const QString &email, const QString &name, bool disabled);
    // The groups so far; the builder starts empty again.
    Inventory finish();

private:
    struct Sum
    {
        qint64 count = 0;
        std::array<quint64, 4> digest{}; // the rows' SHA-256 added up, least significant word first
    };
    void add(const QString &group, const QByteArray &row);
    QMap<QString, Sum> m_sums;
    // The group of the collection last seen: documents are mostly read a collection at a time.
    QString m_lastCollection;
    QString m_lastCollectionGroup;
};

// A tree group: the customer's node for `customer/<bid>/...`, else the top-level node.
QString treeGroupOf(const QString &path);
// A document group: the collection path with the ids of documents below the first level replaced
// by "*" (`customerData/<bid>/equipament/*/hourmHist`), so the sub-collections of one kind count
// together.
QString documentGroupOf(const QString &collectionPath);

} // namespace admin::inventory
