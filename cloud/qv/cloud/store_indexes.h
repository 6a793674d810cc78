#pragma once

// The document indexes of the store, declared in one place as a hosted document service takes its
// index definition file: each names a collection group (the last segment of a collection path) and
// its fields, the equality fields first (by name) and then the field of the range or ordering.
// Only these are created; a query of another shape runs without an index of its own (it reads more
// rows, and gives the same result). Signed-in users can thus never make the store build indexes,
// which every later write of every customer would have to keep up to date.

#include <QList>
#include <QString>
#include <QStringList>

namespace qv::cloud {

struct DeclaredIndex
{
    QString group;
    QStringList fields;

    bool operator==(const DeclaredIndex &) const = default;
};

const QList<DeclaredIndex> &declaredIndexes();

// Tests only: this process declares `indexes` instead of the list compiled in, as a build with
// another list would. Called before any store is opened; the programs never call it.
void declareIndexesForTesting(const QList<DeclaredIndex> &indexes);

// The declared indexes of one collection group.
QList<QStringList> declaredIndexesOf(const QString &group);

// Every field the declared indexes of one collection group name, each once, in order of name.
QStringList declaredFieldsOf(const QString &group);

} // namespace qv::cloud
