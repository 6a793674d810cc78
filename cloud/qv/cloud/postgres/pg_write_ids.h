#pragma once

// The PostgreSQL store's record of its served clients' write ids (qv/cloud/write_ids.h):
// `qv.write_ids`, one row per account and id, which no role reads or writes but through two
// SECURITY DEFINER functions of the console role, each for the session's own account only:
// - `qv.claim_write_id(write_id text, write_kind smallint, now_ms bigint, OUT found_kind smallint,
//   OUT found_outcome text)`: run first in the write's transaction. When the account's write of that id
//   committed, answers its kind and outcome (the caller then writes nothing); else claims the id
//   for this transaction (a second writer of the same id waits for the first to end) and answers
//   NULLs, dropping the account's ids out of time by the caller's clock, every account's ids the
//   server's clock says are out of time, and now and then trimming the account to its bound;
// - `qv.settle_write_id(write_id text, outcome text)`: stores a claimed write's outcome.
// Nobody signed in claims nothing.

#include <QList>
#include <QString>

#include <utility>

namespace qv::cloud::postgres {

class PgConnection;
class PgParam;
class PgResult;

// Run by provision() as the database's owner, inside its transaction, after the roles exist:
// creates the table when absent and (re)creates the functions and their grants.
void provisionWriteIds(PgConnection &db, const QString &prefix);

namespace pgwriteids {

struct Claim
{
    bool done = false; // the account's write of the id committed before
    int kind = 0;
    QString outcome;
};

// Inside the client's session transaction (see above).
Claim claim(PgConnection &db, const QString &writeId, int kind, qint64 nowMs);
// The claim's statement, for a caller that sends it itself, and what its answer says.
std::pair<QString, QList<PgParam>> claimStatement(const QString &writeId, int kind, qint64 nowMs);
Claim claimOf(const PgResult &answer);
void settle(PgConnection &db, const QString &writeId, const QString &outcome);

} // namespace pgwriteids

} // namespace qv::cloud::postgres
