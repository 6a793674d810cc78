#pragma once

// The store's record of the writes its served clients made, by the id each client gave its write
// (served_store.h, OnceWrites). A write and the record of its id commit in one transaction, so a
// write sent again after its answer was lost (the service restarted, or the client reached another
// service on the same store) finds the record and answers as the first did, writing nothing. An
// id is the account's: another account's write of the same id is another write. A write that
// failed recorded nothing, so the same id sent again is tried again.
//
// Both back ends keep an id kKeepMs after its write (by the store's clock, qv::Clock) and at most
// about kMaxPerAccount ids of one account (its oldest go first): each recorded write drops its
// account's ids that are out of time, and every kCapCheckEvery-th record also trims its account to
// the bound, so that no account fills the store with ids.

#include "qv/cloud/realtime_database.h"

#include <QString>

#include <optional>

namespace qv::cloud::writeids {

inline constexpr qint64 kKeepMs = 24LL * 60 * 60 * 1000;
inline constexpr int kMaxPerAccount = 100000;
inline constexpr int kCapCheckEvery = 512;

// What a recorded write was: its answer is of that kind.
enum class Kind { DocumentCommit = 1, TreeWrite = 2, TreeTransaction = 3 };

// A recorded write: its kind and, for a transaction, the node's value it answered (in the store's
// tagged JSON form).
struct Recorded
{
    Kind kind = Kind::TreeWrite;
    QString outcome;
};

// A transaction's answer as kept, and the answer a repeat gets (committed, with the node as the
// first answer gave it).
QString transactionOutcome(const TransactionResult &result);
TransactionResult repeatedTransaction(const QStringList &segments, const Recorded &recorded);

// The failure of a write whose id the account used for a write of another kind: a client's fault.
Error otherKind(const QString &writeId);

} // namespace qv::cloud::writeids
