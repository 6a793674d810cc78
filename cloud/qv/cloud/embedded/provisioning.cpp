/*
 * Makes customers and users, accepts invitations, lists accounts and resets passwords. Input is
 * checked on the calling thread and a bad one comes back as a failed future; a password is then
 * hashed on the thread pool, and the database work runs as a job of the store. Both ways of making
 * a user, directly and by invitation, end in the same writing step, which needs the customer's
 * info node to exist already. Changes are made in one transaction per call, and listeners are told
 * after it, when the new state can be read. The helpers that take no store decide what is valid
 * and which paths are written, so another engine can share them.
 */
#include "qv/cloud/embedded/provisioning.h"

#include "qv/cloud/auth_session.h"
#include "qv/cloud/embedded/auth_store.h"
#include "qv/cloud/embedded/embedded_store.h"
#include "qv/cloud/secrets.h"
#include "qv/cloud/store_paths.h"
#include "qv/cloud/embedded/tree_store.h"

#include <qv/clock.h>

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace qv::cloud::embedded::provisioning {

namespace {

// The account, its entry usr/<uid> and its confirmed-user record; inside the caller's transaction.
QString writeNewUser(StoreContext &ctx, const NewUser &user, const QString &hash)
{
    const QString uid = secrets::randomAlphanumeric(28);
    // Tested before the first write and in the same transaction: no account is made for a customer
    // that was never created, as the tree alone would not object to a record below an unknown key.
    if (tree::readStored(ctx.db(), {QStringLiteral("customer"), user.customer, QStringLiteral("info")}).isNull())
        throw customerMissing(user.customer);
    authstore::UserRow row;
    row.uid = uid;
    row.email = user.email.trimmed();
    row.displayName = user.name;
    row.passwordHash = hash;
    row.createdMs = Clock::nowMs();
    authstore::insertUser(ctx.db(), row);
    // The account row alone is not a complete user: listUsers takes customer, type and sector from
    // the usr entry, so these writes must stay in one transaction with insertUser.
    for (const auto &[path, value] : newUserEntries(user, uid))
        tree::writeStored(ctx.db(), path, tree::normalizeForWrite(value, path.join(QLatin1Char('/'))));
    return uid;
}

// The confirmation page's query: the link itself, or the continueUrl of a sign-in link.
QUrlQuery invitationQuery(const QString &link)
{
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    // A text such as "abc" parses as a valid relative URL, so validity alone is not enough; the
    // scheme tells a link from loose text.
    if (!url.isValid() || url.scheme().isEmpty())
        throw invalidArgument(QStringLiteral("This is not an invitation link."));
    const QUrlQuery query(url);
    // The nested address is percent-encoded inside the outer query. Decoding it once gives a URL
    // whose own query can be parsed: continueUrl=...%3FuserTemp%3Dk1 becomes ...?userTemp=k1, and
    // userTemp is then found in that inner query.
    const QString next = query.queryItemValue(QStringLiteral("continueUrl"), QUrl::FullyDecoded);
    if (!next.isEmpty())
        return QUrlQuery(QUrl(next, QUrl::StrictMode));
    return query;
}

// Invitation keys are push keys; anything else cannot name a request.
bool isInvitationKey(const QString &key)
{
    // The key is placed in a GLOB pattern and in tree paths by acceptInvitation. This set holds no
    // "*", "?", "[" or "/", so a key can neither match other requests nor add a path segment;
    // widening it would break that.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(key).hasMatch();
}

} // namespace

// createCustomer and writeNewUser take a non-null info node as the sign that a customer exists, so
// this value must not become empty.
Value defaultCustomerInfo()
{
    return RecordMap{{QStringLiteral("efFormat"), ValueList{70, 60}},
                     {QStringLiteral("maintPrevFormat"), ValueList{10, 5}},
                     {QStringLiteral("gestHoriFormat"), ValueList{3, 8}},
                     {QStringLiteral("evDisp"), 0}};
}

void requireCustomerKey(const QString &customer)
{
    // The key becomes one segment of a path joined with "/": "a/b" would give customer/a/b/info,
    // which reads as a node below customer "a".
    if (!isValidKey(customer))
        throw invalidArgument(QStringLiteral("\"%1\" cannot be a customer key: it must be non-empty and may not contain "
                                             "\"/\", \".\", \"#\", \"$\", \"[\", \"]\" or control characters.")
                                  .arg(customer));
}

Error customerExists(const QString &customer)
{
    return Error::of(QStringLiteral("The customer %1 already exists.").arg(customer), QStringLiteral("already-exists"));
}

Error customerMissing(const QString &customer)
{
    return notFound(QStringLiteral("The customer %1 does not exist; create it first.").arg(customer));
}

// Looks at the values alone. Whether the customer exists is left to writeNewUser, which can test
// it in the transaction that makes the user.
void checkNewUser(const NewUser &user)
{
    if (!isValidEmail(user.email.trimmed()))
        throw autherrors::invalidEmail();
    requireAcceptablePassword(user.password);
    requireCustomerKey(user.customer);
    if (user.type != 0 && user.type != 1)
        throw invalidArgument(QStringLiteral("The user type is 1 (Operacional) or 0 (Administrativo)."));
}

// Type and sector are stored in both entries and the customer key is "bid" in the first, part of
// the path in the second; a change to one entry must be made to the other too.
QList<std::pair<QStringList, Value>> newUserEntries(const NewUser &user, const QString &uid)
{
    return {{{QStringLiteral("usr"), uid},
             RecordMap{{QStringLiteral("bid"), user.customer},
                       {QStringLiteral("type"), user.type},
                       {QStringLiteral("usrGp"), user.sector}}},
            {{QStringLiteral("customer"), user.customer, QStringLiteral("user"), uid},
             RecordMap{{QStringLiteral("name"), user.name},
                       {QStringLiteral("email"), user.email.trimmed()},
                       {QStringLiteral("type"), user.type},
                       {QStringLiteral("usrGp"), user.sector},
                       {QStringLiteral("status"), 1},
                       {QStringLiteral("active"), true}}}};
}

InvitationLink parseInvitationLink(const QString &link)
{
    const QUrlQuery query = invitationQuery(link);
    InvitationLink out;
    out.key = query.queryItemValue(QStringLiteral("userTemp"), QUrl::FullyDecoded);
    out.email = query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).trimmed();
    // An empty or missing userTemp fails here as well, since the pattern wants at least one
    // character. The address is not judged here: invitedUser compares it with the request's.
    if (!isInvitationKey(out.key))
        throw invalidArgument(QStringLiteral("The link names no invitation."));
    return out;
}

NewUser invitedUser(const QStringList &customers, const InvitationLink &link, const RecordMap &request)
{
    // Must come first: customers.first() below needs an entry, and the caller passes an empty
    // request unless there is exactly one. A key held by two customers is refused like an unknown
    // one, because nothing tells which of them is meant.
    if (customers.size() != 1)
        throw notFound(QStringLiteral("There is no invitation request %1.").arg(link.key));
    // Accepting sets "active" to false, so a second use of the same link stops here.
    if (!request.value(QStringLiteral("active")).toBool() || request.value(QStringLiteral("status")).toInt() != 0)
        throw Error::of(QStringLiteral("The invitation %1 has already been accepted or withdrawn.").arg(link.key),
                        QStringLiteral("failed-precondition"));
    const QString invited = request.value(QStringLiteral("email")).toString().trimmed();
    // Letter case is ignored in the comparison, but the account gets the request's spelling: a
    // link with "ana" fits a request with "Ana", and "Ana" is stored.
    if (invited.compare(link.email, Qt::CaseInsensitive) != 0)
        throw invalidArgument(QStringLiteral("The link's address is not the invited one."));
    const Value &type = request.value(QStringLiteral("type"));
    // The number test keeps a missing or textual type from being converted to 0, which would make
    // the user an Administrativo.
    if (!type.isNumber() || (type.toInt() != 0 && type.toInt() != 1))
        throw invalidArgument(QStringLiteral("The invitation %1 holds no valid user type.").arg(link.key));
    // The password field stays empty: acceptInvitation hashes the password itself and hands the
    // hash to writeNewUser.
    NewUser user;
    user.email = invited;
    user.customer = customers.first();
    user.name = request.value(QStringLiteral("name")).toString();
    user.type = type.toInt();
    user.sector = request.value(QStringLiteral("usrGp")).toString();
    return user;
}

QList<QStringList> invitationClosings(const QString &customer, const QString &key, bool pendingListed)
{
    QList<QStringList> out{{QStringLiteral("customer"), customer, QStringLiteral("newUserSet"), key, QStringLiteral("active")}};
    // Writing the leaf without a listed entry would create one, newUser/<key> holding nothing but
    // "active".
    if (pendingListed)
        out.append({QStringLiteral("customer"), customer, QStringLiteral("newUser"), key, QStringLiteral("active")});
    return out;
}

VoidFuture createCustomer(EmbeddedStore &store, const QString &customer)
{
    try {
        requireCustomerKey(customer);
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
    return store.run<Unit>([customer](StoreContext &ctx) {
        const QStringList info{QStringLiteral("customer"), customer, QStringLiteral("info")};
        ctx.db().transaction([&] {
            // Read and write share one transaction, so two creations of the same key cannot both
            // find it free and the later one cannot overwrite the first one's settings.
            if (!tree::readStored(ctx.db(), info).isNull())
                throw customerExists(customer);
            tree::writeStored(ctx.db(), info, tree::normalizeForWrite(defaultCustomerInfo(), info.join(QLatin1Char('/'))));
        });
        ctx.treeChanged(info);
        return Unit{};
    });
}

Future<QString> createUser(EmbeddedStore &store, const NewUser &user)
{
    try {
        checkNewUser(user);
    } catch (const Error &e) {
        return Future<QString>::failed(e);
    }
    // The slow hash runs on the thread pool, not on the store's thread.
    return runAsync([password = user.password] { return secrets::hashPassword(password); })
        .flatMap([store = store.shared_from_this(), user](const QString &hash) {
            // The hash may be ready long after createUser has returned, so the store is held by a
            // shared pointer and the user by value, not by the caller's references.
            return store->run<QString>([user, hash](StoreContext &ctx) {
                QString uid;
                ctx.db().transaction([&] { uid = writeNewUser(ctx, user, hash); });
                ctx.treeChanged({QStringLiteral("usr"), uid});
                ctx.treeChanged({QStringLiteral("customer"), user.customer, QStringLiteral("user"), uid});
                return uid;
            });
        });
}

Future<QList<UserSummary>> listUsers(EmbeddedStore &store, const QString &customer)
{
    return store.run<QList<UserSummary>>([customer](StoreContext &ctx) {
        QList<UserSummary> out;
        for (const authstore::UserRow &row : authstore::listUsers(ctx.db())) {
            const Value account = tree::readStored(ctx.db(), {QStringLiteral("usr"), row.uid});
            UserSummary s;
            s.uid = row.uid;
            s.email = row.email;
            s.name = row.displayName;
            s.customer = account[QStringLiteral("bid")].toString();
            s.type = account[QStringLiteral("type")];
            s.sector = account[QStringLiteral("usrGp")].toString();
            s.disabled = row.disabledMs != 0;
            // The customer is known only from the tree entry, not from the account row, so the
            // filter comes after the read; an empty argument lets all accounts through.
            if (customer.isEmpty() || s.customer == customer)
                out << s;
        }
        return out;
    });
}

Future<AcceptedInvitation> acceptInvitation(EmbeddedStore &store, const QString &link, const QString &password)
{
    InvitationLink invitation;
    try {
        // Link and password are both checked before the slow hash, so a bad one costs no hashing.
        // Whether the request is open is found out later, inside the transaction.
        invitation = parseInvitationLink(link);
        requireAcceptablePassword(password);
    } catch (const Error &e) {
        return Future<AcceptedInvitation>::failed(e);
    }
    return runAsync([password] { return secrets::hashPassword(password); })
        .flatMap([store = store.shared_from_this(), invitation](const QString &hash) {
            return store->run<AcceptedInvitation>([invitation, hash](StoreContext &ctx) {
                AcceptedInvitation accepted;
                // Finding the request, making the user and closing the request belong together:
                // split up, two acceptances of one link could both find it open and make two
                // accounts.
                ctx.db().transaction([&] {
                    // The request is found by its key alone: whichever customer the link names, the
                    // account joins the customer that holds the request.
                    QStringList customers;
                    auto st = ctx.db().prepare(QStringLiteral(
                        "SELECT DISTINCT path FROM tree WHERE path GLOB 'customer/*/newUserSet/' || ?1 || '/*'"));
                    st.bind(1, invitation.key);
                    while (st.step()) {
                        const QStringList parts = st.textAt(0).split(QLatin1Char('/'));
                        // In GLOB "*" also matches "/", so deeper paths can come back and the
                        // segments are compared again. customer/c1/newUserSet/k1/email gives five
                        // parts and customer c1; the request's other leaves, such as .../k1/name,
                        // give c1 again and are skipped.
                        if (parts.size() == 5 && parts.at(2) == QLatin1String("newUserSet") && parts.at(3) == invitation.key
                            && !customers.contains(parts.at(1)))
                            customers << parts.at(1);
                    }
                    const RecordMap request =
                        customers.size() == 1 ? tree::readStored(ctx.db(), {QStringLiteral("customer"), customers.first(),
                                                                             QStringLiteral("newUserSet"), invitation.key})
                                                    .toMap()
                                              : RecordMap();
                    const NewUser user = invitedUser(customers, invitation, request);
                    accepted.uid = writeNewUser(ctx, user, hash);
                    accepted.email = user.email;
                    accepted.customer = user.customer;
                    accepted.type = user.type;
                    accepted.sector = user.sector;
                    // The request is closed; a pending entry listed for it goes with it.
                    const bool pending = !tree::readStored(ctx.db(), {QStringLiteral("customer"), user.customer,
                                                                      QStringLiteral("newUser"), invitation.key})
                                              .isNull();
                    for (const QStringList &path : invitationClosings(user.customer, invitation.key, pending))
                        tree::writeStored(ctx.db(), path, Value(false));
                });
                ctx.treeChanged({QStringLiteral("usr"), accepted.uid});
                // The whole customer is announced, as changes lie in several places below it: the
                // user record, the closed request and perhaps the pending entry.
                ctx.treeChanged({QStringLiteral("customer"), accepted.customer});
                return accepted;
            });
        });
}

VoidFuture resetPassword(EmbeddedStore &store, const QString &codeOrLink, const QString &newPassword)
{
    try {
        requireAcceptablePassword(newPassword);
    } catch (const Error &e) {
        return VoidFuture::failed(e);
    }
    const QString code = actionCodeOf(codeOrLink);
    return runAsync([newPassword] { return secrets::hashPassword(newPassword); })
        .flatMap([store = store.shared_from_this(), code](const QString &hash) {
            return store->run<Unit>([code, hash](StoreContext &ctx) {
                ctx.db().transaction([&] {
                    // Using up the code and storing the hash share a transaction, so that a code
                    // is not spent without the password being changed. The account comes from the
                    // code, not from the caller.
                    const QString uid =
                        authstore::consumeActionCode(ctx.db(), code, QStringLiteral("resetPassword"), Clock::nowMs());
                    authstore::setPasswordHash(ctx.db(), uid, hash);
                });
                ctx.sessionsChanged();
                return Unit{};
            });
        });
}

} // namespace qv::cloud::embedded::provisioning
