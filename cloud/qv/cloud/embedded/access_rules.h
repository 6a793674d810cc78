#pragma once

// The access rules of the embedded store, as the cloud project's security rules would state them:
// a signed-in user reads and writes its own account entry `usr/<uid>`, the tree below
// `customer/<bid>` and the documents below `customerData/<bid>` of the customer named in that entry,
// and reads the shared models below `pubData/model`, which only the installation's model editors
// may write. Within its customer, only an administrative user (account `type` 0) writes the
// registries and parameters; an operational user writes the numbers `hourmLast` and `hourmDate` of
// an equipment that exists, and the documents (not their sub-collections) of `hourmHist`,
// `maintLast` and `maintHist`; the user registry's invitations and removal requests are read by
// administrators only. The account fields that grant access (`bid`, `type`, `usrGp`) are set by the
// provisioning tool and the user service and cannot be changed by the user. A disabled account is
// refused everything. Everything else is refused.

#include "qv/cloud/embedded/sqlite_db.h"

#include <QString>
#include <QStringList>

namespace qv::cloud::embedded {

struct Identity
{
    enum class Kind { SignedOut, User, Administrator };
    Kind kind = Kind::SignedOut;
    QString uid;
    QString email;

    static Identity administrator() { return Identity{Kind::Administrator, {}, {}}; }
    // Everyone but the administrator's access is bound by the write limits (write_limits.h).
    bool boundByWriteLimits() const { return kind != Kind::Administrator; }
    static Identity user(const QString &uid, const QString &email) { return Identity{Kind::User, uid, email}; }
};

// Who is asking, read at each access (the signed-in user may change between two calls).
using IdentitySource = std::function<Identity()>;

namespace rules {

// The customer key of the user's account entry; empty when there is none.
QString accountCustomer(SqliteDb &db, const QString &uid);

// Each throws the permission error when the access is refused.
void requireTreeRead(SqliteDb &db, const Identity &who, const QStringList &segments);
// The value is the one to be stored there, in stored form (null deletes).
void requireTreeWrite(SqliteDb &db, const Identity &who, const QStringList &segments, const Value &stored);
void requireDocumentRead(SqliteDb &db, const Identity &who, const QStringList &segments);
void requireDocumentWrite(SqliteDb &db, const Identity &who, const QStringList &segments);

// Snapshot of the protected account fields, taken inside a write transaction before the writes
// and checked after them.
class AccountGuard
{
public:
    AccountGuard(SqliteDb &db, const Identity &who);
    void verify(SqliteDb &db) const;

private:
    QString m_uid;
    QList<QPair<QString, QString>> m_before;
};

} // namespace rules
} // namespace qv::cloud::embedded
