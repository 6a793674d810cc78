#pragma once

// What the provisioning tool does to a store: customers and users are made outside the console,
// here with the administrator's access. A user is an account of the user base (password kept as a
// slow hash), its account entry `usr/<uid>` and its confirmed-user record below the customer.

#include <qv/async.h>
#include <qv/value.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace qv::cloud::embedded {

class EmbeddedStore;

namespace provisioning {

struct NewUser
{
    QString email;
    QString password;
    QString customer;
    QString name;
    qint64 type = 1; // 1 "Operacional", 0 "Administrativo"
    QString sector;  // option number and sector name joined by ";"
};

struct UserSummary
{
    QString uid;
    QString email;
    QString name;
    QString customer;
    Value type;
    QString sector;
    // Removed through the user registry: the account signs in no more.
    bool disabled = false;
};

// The parts of provisioning that do not depend on the engine, shared with the PostgreSQL store's
// provisioning (quorvane-admin).
// The display parameters a new customer starts with.
Value defaultCustomerInfo();
// Throws invalid-argument for a text that cannot be a customer key.
void requireCustomerKey(const QString &customer);
// "already-exists" and "not-found" for a customer's info node.
Error customerExists(const QString &customer);
Error customerMissing(const QString &customer);
// Throws for a user that cannot be made: its address, password, customer key or type.
void checkNewUser(const NewUser &user);
// The tree entries of a new user: its account entry usr/<uid> and its confirmed-user record.
QList<std::pair<QStringList, Value>> newUserEntries(const NewUser &user, const QString &uid);
// What an invitation link names: the request's key (checked) and the invited address.
struct InvitationLink
{
    QString key;
    QString email;
};
InvitationLink parseInvitationLink(const QString &link);
// The user an invitation request makes: `customers` are those holding a request of the link's key
// (exactly one must), `request` its stored value. Throws when it is missing, closed, or does not fit.
NewUser invitedUser(const QStringList &customers, const InvitationLink &link, const RecordMap &request);
// The leaves set to false to close an accepted request (and the pending entry listed for it).
QList<QStringList> invitationClosings(const QString &customer, const QString &key, bool pendingListed);

// Creates `customer/<bid>/info` with the default display parameters; fails with "already-exists"
// when the customer has an info node.
VoidFuture createCustomer(EmbeddedStore &store, const QString &customer);
// Returns the new user's uid.
Future<QString> createUser(EmbeddedStore &store, const NewUser &user);
// Every account, or those of one customer, by e-mail.
Future<QList<UserSummary>> listUsers(EmbeddedStore &store, const QString &customer = {});
// What accepting an invitation made: the account and the values it took from the stored request.
struct AcceptedInvitation
{
    QString uid;
    QString email;
    QString customer;
    qint64 type = 1;
    QString sector;
};
// Accepts the invitation whose sign-in link (from the outbox mail, or the confirmation page's
// address it continues to) is given: makes the confirmed user of the stored invitation request
// customer/<bid>/newUserSet/<userTemp> with this password and closes the request. The customer,
// type, sector and name come from that request, found by its key, never from the link's query; the
// link's address must be the request's. Fails when there is no open request for the key.
Future<AcceptedInvitation> acceptInvitation(EmbeddedStore &store, const QString &link, const QString &password);
// Sets a new password with the code of a password-reset mail (the code or the whole link); the
// code is used up and the user's sessions end.
VoidFuture resetPassword(EmbeddedStore &store, const QString &codeOrLink, const QString &newPassword);

} // namespace provisioning
} // namespace qv::cloud::embedded
