/*
 * Carries out the requests that a write leaves in the user registry, inside that same write.
 * apply() has requestsOf() turn the written paths into a sorted list of distinct requests, and one
 * Service takes them in turn: its handler reads the stored tree, decides whether the request may
 * act, and writes the outcome through put(), which notes each path it writes for the listeners. A
 * handler refuses by throwing. The list is complete before the first handler runs, so the
 * service's own writes start no further requests.
 */
#include "qv/cloud/embedded/user_service.h"

#include "qv/cloud/embedded/auth_store.h"
#include "qv/cloud/store_paths.h"
#include "qv/cloud/embedded/tree_store.h"
#include "qv/cloud/failure_reasons.h"

namespace qv::cloud::embedded::userservice {

namespace {

const QString kCustomer = QStringLiteral("customer");
const QString kInvitations = QStringLiteral("newUserSet");
const QString kPending = QStringLiteral("newUser");
const QString kUsers = QStringLiteral("user");
const QString kRemovals = QStringLiteral("delUser");
const QString kWithdrawals = QStringLiteral("delNewUser");
const QString kAccounts = QStringLiteral("usr");

// One entry of a request node: customer/<customer>/<node>/<key>. Equality over the three fields
// lets requestsOf() drop repeats.
struct Request
{
    QString node;
    QString customer;
    QString key;
    bool operator==(const Request &) const = default;
};

QStringList at(const QString &customer, const QString &node, const QString &key, const QString &field = {})
{
    QStringList s{kCustomer, customer, node, key};
    if (!field.isEmpty())
        s << field;
    return s;
}

// A null value deletes the subtree, which is how a served request is cleared. The path is noted
// whether or not the value differs from what was stored.
void put(SqliteDb &db, const QStringList &segments, const Value &value, Effects &effects)
{
    tree::writeStored(db, segments, tree::normalizeForWrite(value, segments.join(QLatin1Char('/'))));
    effects.changedTree << segments;
}

// The requests among the written paths, in the order the service takes them: a request node
// written whole carries one request per entry.
QList<Request> requestsOf(SqliteDb &db, const QList<QStringList> &written)
{
    // Serves twice: as the set of nodes that carry requests, and by position as the rank they are
    // sorted by (newUserSet 0, delNewUser 3).
    static const QStringList order{kInvitations, kUsers, kRemovals, kWithdrawals};
    QList<Request> found;
    for (const QStringList &s : written) {
        if (s.size() < 3 || s.at(0) != kCustomer || !order.contains(s.at(2)))
            continue;
        QStringList keys;
        // Deeper paths are cut to their entry: customer/c1/user/u1/type and
        // customer/c1/user/u1/name both give the key u1, and so one request.
        if (s.size() >= 4) {
            keys << s.at(3);
        } else {
            // Read after the writer's own writes, so the keys are the entries the node holds now;
            // a deleted node reads as null and gives none.
            const Value node = tree::readStored(db, s);
            if (node.isMap())
                keys = node.toMap().keys();
        }
        for (const QString &key : std::as_const(keys)) {
            const Request r{s.at(2), s.at(1), key};
            if (!found.contains(r))
                found << r;
        }
    }
    // Stable, so requests of one node keep the order in which they were found.
    std::stable_sort(found.begin(), found.end(),
                     [](const Request &a, const Request &b) { return order.indexOf(a.node) < order.indexOf(b.node); });
    return found;
}

// Keeps references to the database and the writer, so it must not outlive either; apply() makes
// one per write.
class Service
{
public:
    Service(SqliteDb &db, const Identity &writer, qint64 nowMs) : m_db(db), m_writer(writer), m_now(nowMs) {}

    // The last branch needs no test of its own: requestsOf() lets only the four nodes of its order
    // list through.
    void take(const Request &r)
    {
        if (r.node == kInvitations)
            invitation(r);
        else if (r.node == kUsers)
            profile(r);
        else if (r.node == kRemovals)
            removal(r);
        else
            withdrawal(r);
    }

    Effects effects;

private:
    // The rules bind the console's users; the provisioning tool and feeders write with the store's
    // own access, and a request of theirs that names nothing the service can act on does nothing.
    bool refuses() const { return m_writer.kind != Identity::Kind::Administrator; }

    // The account a request names, when it belongs to the customer the request is written below.
    std::optional<RecordMap> accountOf(const Request &r, const QStringList &requestPath)
    {
        // No account, an account without a text `bid` and an account of another customer all end
        // alike: permission denied, or nothing for an administrator identity.
        const Value account = tree::readStored(m_db, {kAccounts, r.key});
        if (account.isMap() && account[QStringLiteral("bid")].isString()
            && account[QStringLiteral("bid")].toString() == r.customer)
            return account.toMap();
        if (refuses())
            throw permissionDenied(requestPath.join(QLatin1Char('/')));
        return std::nullopt;
    }

    // Stops a signed-in user whose uid is the key of the request. Callers ask before they change
    // anything for that step.
    void refuseOwn(const Request &r, const QString &what, const QString &reason) const
    {
        if (m_writer.kind == Identity::Kind::User && m_writer.uid == r.key)
            throw Error::of(QStringLiteral("An administrator cannot %1; another administrator of the customer can. "
                                           "This keeps every customer with an administrator.")
                                .arg(what),
                            QStringLiteral("failed-precondition"), reason);
    }

    // The address of a removed account stays that account's: the invitation's link would be
    // refused, so the invitation is refused when it is asked for, and no mail goes out.
    bool namesRemovedAccount(const Request &r, const Value &email) const
    {
        if (!email.isString())
            return false;
        const auto account = authstore::findByEmail(m_db, email.toString());
        // A disabledMs of 0 marks an account in use, whose address may be invited.
        if (!account || account->disabledMs == 0)
            return false;
        if (refuses())
            throw Error::of(QStringLiteral("The invitation at /%1 names %2, the address of a disabled account; it "
                                           "cannot be invited.")
                                .arg(at(r.customer, kInvitations, r.key).join(QLatin1Char('/')), account->email),
                            QStringLiteral("failed-precondition"), reasons::kRemovedAddress);
        return true;
    }

    // Acts only while `active` is exactly true and `status` is the number 0. Any other state is
    // passed over quietly, so an entry that a withdrawal set to inactive can be written again
    // without returning to the pending list.
    void invitation(const Request &r)
    {
        const Value request = tree::readStored(m_db, at(r.customer, kInvitations, r.key));
        if (!request.isMap() || request[QStringLiteral("active")] != Value(true)
            || !request[QStringLiteral("status")].isNumber() || request[QStringLiteral("status")].toDouble() != 0)
            return;
        if (namesRemovedAccount(r, request[QStringLiteral("email")]))
            return;
        RecordMap pending;
        for (const QString &field : {QStringLiteral("name"), QStringLiteral("email"), QStringLiteral("type"),
                                     QStringLiteral("usrGp")}) {
            if (!request[field].isNull())
                pending.insert(field, request[field]);
        }
        pending.insert(QStringLiteral("status"), 0);
        pending.insert(QStringLiteral("active"), true);
        // The whole entry is replaced, so a field of an earlier pending entry that this request
        // lacks is gone afterwards.
        put(m_db, at(r.customer, kPending, r.key), Value(std::move(pending)), effects);
    }

    void profile(const Request &r)
    {
        const QStringList recordPath = at(r.customer, kUsers, r.key);
        const Value record = tree::readStored(m_db, recordPath);
        // Asked before the record's own state matters, so a signed-in user's write below an
        // unknown account's key is refused even when it deleted the record.
        const std::optional<RecordMap> account = accountOf(r, recordPath);
        if (!account || !record.isMap())
            return;
        const Value &type = record[QStringLiteral("type")];
        // Exactly 0 or 1: 0.5 or a text is invalid. With an administrator identity an invalid type
        // is left aside, and the sector and name below are still taken over.
        const bool validType = type.isNumber() && (type.toDouble() == 0 || type.toDouble() == 1);
        if (!validType && refuses())
            throw invalidArgument(QStringLiteral("The user type at /%1 is 1 (Operacional) or 0 (Administrativo).")
                                      .arg(recordPath.join(QLatin1Char('/'))));
        const Value &held = account->value(QStringLiteral("type"));
        // An unchanged type is not a change of profile: a user whose account holds 0 may save
        // their own record with 0, while 1 reaches refuseOwn() and undoes the write.
        if (validType && !(held.isNumber() && held.toDouble() == type.toDouble())) {
            refuseOwn(r, QStringLiteral("change their own profile"), reasons::kOwnProfile);
            put(m_db, {kAccounts, r.key, QStringLiteral("type")}, Value(type.toInt()), effects);
        }
        const Value &sector = record[QStringLiteral("usrGp")];
        if (sector.isString() && account->value(QStringLiteral("usrGp")) != sector)
            put(m_db, {kAccounts, r.key, QStringLiteral("usrGp")}, sector, effects);
        const Value &name = record[QStringLiteral("name")];
        if (name.isString()) {
            // The display name is kept in the user base, not in the tree, so no tree path is noted
            // for it.
            const auto row = authstore::findByUid(m_db, r.key);
            if (row && row->displayName != name.toString())
                authstore::setDisplayName(m_db, r.key, name.toString());
        }
    }

    void removal(const Request &r)
    {
        const QStringList requestPath = at(r.customer, kRemovals, r.key);
        if (!accountOf(r, requestPath))
            return;
        refuseOwn(r, QStringLiteral("remove their own account"), reasons::kOwnRemoval);
        authstore::disableUser(m_db, r.key, m_now);
        effects.sessionsEnded = true;
        // Who may read what has changed: every listener is looked at again.
        effects.changedTree << QStringList{kAccounts, r.key};
        const QStringList record = at(r.customer, kUsers, r.key);
        // Marked only where a record exists; writing `active` otherwise would create a record that
        // holds nothing else.
        if (!tree::readStored(m_db, record).isNull())
            put(m_db, record + QStringList{QStringLiteral("active")}, Value(false), effects);
        put(m_db, requestPath, Value(), effects);
    }

    void withdrawal(const Request &r)
    {
        const QStringList requestPath = at(r.customer, kWithdrawals, r.key);
        const QStringList invitation = at(r.customer, kInvitations, r.key);
        const QStringList pending = at(r.customer, kPending, r.key);
        // Both are looked up before either is changed. One of the two is enough for the withdrawal
        // to act, and only those found are marked, so no entry comes into being here.
        const bool invited = !tree::readStored(m_db, invitation).isNull();
        const bool listed = !tree::readStored(m_db, pending).isNull();
        if (!invited && !listed) {
            if (refuses())
                throw permissionDenied(requestPath.join(QLatin1Char('/')));
            return;
        }
        if (invited)
            put(m_db, invitation + QStringList{QStringLiteral("active")}, Value(false), effects);
        if (listed)
            put(m_db, pending + QStringList{QStringLiteral("active")}, Value(false), effects);
        put(m_db, requestPath, Value(), effects);
    }

    SqliteDb &m_db;
    const Identity &m_writer;
    qint64 m_now;
};

} // namespace

Effects apply(SqliteDb &db, const Identity &writer, const QList<QStringList> &written, qint64 nowMs)
{
    Service service(db, writer, nowMs);
    for (const Request &r : requestsOf(db, written))
        service.take(r);
    return std::move(service.effects);
}

} // namespace qv::cloud::embedded::userservice
