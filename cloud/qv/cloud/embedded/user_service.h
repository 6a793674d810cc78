#pragma once

// The user service that a hosted project runs beside its tree, here inside the write that carries
// its requests, so that no reader ever sees a request without its effect. The user registry writes
// below customer/<bid>/:
// - newUserSet/<k> with `active` true and `status` 0: the pending entry newUser/<k> takes the
//   request's `name`, `email`, `type` and `usrGp`, with `status` 0 and `active` true;
// - user/<k> `type` or `usrGp`: the account entry usr/<k> takes them; a changed `name` becomes the
//   account's display name;
// - delUser/<k>: the account is disabled (its sessions end), user/<k> is no longer active and the
//   request is cleared;
// - delNewUser/<k>: the invitation is withdrawn: newUserSet/<k> and newUser/<k> are no longer
//   active, and the request is cleared.
// A request acts only on an account of the customer it is written below and only on a key that
// exists there; an administrator neither changes their own type nor removes themself, so that a
// customer always keeps an administrator; an invitation never names the address of a disabled
// account. A request that may not act refuses the whole write.

#include "qv/cloud/embedded/access_rules.h"
#include "qv/cloud/embedded/sqlite_db.h"

#include <QList>
#include <QStringList>

namespace qv::cloud::embedded::userservice {

struct Effects
{
    // Tree paths the service wrote, for the live listeners.
    QList<QStringList> changedTree;
    // Sessions of removed accounts ended.
    bool sessionsEnded = false;
};

// Runs inside the write transaction, after the writer's own writes and their checks; throws, and
// so undoes the whole write, when a request may not act.
Effects apply(SqliteDb &db, const Identity &writer, const QList<QStringList> &written, qint64 nowMs);

} // namespace qv::cloud::embedded::userservice
