#pragma once

// The `keys` column of qv.doc_rows: one order-preserving key (documents::orderedKey) per field of the
// key layout, NULL where the document lacks the field.

#include <qv/value.h>

#include <QByteArray>
#include <QStringList>

namespace qv::cloud::postgres {

// The SQL expression of a field's key ("keys[3]"); the field must be in the layout.
QString keyColumn(const QStringList &layout, const QString &field);

// The keys of a document as a bytea[] literal, for a parameter cast to bytea[].
QByteArray keysLiteral(const RecordMap &data, const QStringList &layout);
// The same from a stored body; a body that cannot be read has no keys.
QByteArray keysLiteral(const QByteArray &body, const QStringList &layout);

} // namespace qv::cloud::postgres
