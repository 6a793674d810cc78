/*
 * Turns a transaction's answer into the text kept with its write id, and turns that text back into
 * the same answer when the write is repeated; a record of another kind or unreadable text throws
 * instead.
 */
#include "qv/cloud/write_ids.h"

#include "qv/cloud/tree_semantics.h"

#include <qv/json.h>

namespace qv::cloud::writeids {

QString transactionOutcome(const TransactionResult &result)
{
    // Tagged, so that a geographic point reads back as a point and not as a map of two numbers.
    return QString::fromUtf8(toJson(result.snapshot.value, JsonOptions{true}));
}

TransactionResult repeatedTransaction(const QStringList &segments, const Recorded &recorded)
{
    if (recorded.kind != Kind::TreeTransaction)
        throw Error::of(QStringLiteral("The write id was given to a write of another kind."),
                        QStringLiteral("invalid-argument"));
    JsonError error;
    const std::optional<Value> value = fromJson(recorded.outcome.toUtf8(), &error, JsonOptions{true});
    if (!value)
        throw Error::of(QStringLiteral("The recorded answer of a transaction cannot be read: %1").arg(error.describe()),
                        QStringLiteral("data-loss"));
    return TransactionResult{true, tree::snapshotAt(segments, *value)};
}

Error otherKind(const QString &writeId)
{
    return Error::of(QStringLiteral("The write id \"%1\" was given to a write of another kind.").arg(writeId),
                     QStringLiteral("invalid-argument"));
}

} // namespace qv::cloud::writeids
