#include "qv/cloud/embedded/access_rules.h"

#include "qv/cloud/embedded/auth_store.h"
#include "qv/cloud/store_paths.h"
#include "qv/cloud/embedded/tree_store.h"

#include <qv/json.h>
#include <qv/settings.h>

#include <memory>
#include <optional>
#include <utility>

namespace qv::cloud::embedded::rules {

namespace {

const QStringList kProtectedAccountFields{QStringLiteral("bid"), QStringLiteral("type"), QStringLiteral("usrGp")};

QString joined(const QStringList &segments)
{
    return segments.join(QLatin1Char('/'));
}

// What the rules look up of the account they judge, kept on the connection inside a transaction
// for as long as the file is unchanged (SqliteDb::stateStamp): a commit of any connection, or a
// change of this one, and the next judgement looks them up again. A paged reading's pages, each a
// read of its own, are judged on the account as the file holds it, with no look-up while nothing
// has changed.
struct AccountFacts
{
    std::pair<qint64, qint64> stamp{-1, -1};
    QString uid;
    std::optional<bool> disabled;
    std::optional<QString> customer;
    std::optional<bool> administrative;
};

// The facts kept for the account, or a fresh set that keeps nothing outside a transaction.
AccountFacts &factsOf(SqliteDb &db, const QString &uid)
{
    if (!db.inTransaction()) {
        static thread_local AccountFacts unkept;
        unkept = AccountFacts{};
        return unkept;
    }
    std::shared_ptr<void> &memo = db.rulesMemo();
    if (!memo)
        memo = std::make_shared<AccountFacts>();
    AccountFacts &facts = *static_cast<AccountFacts *>(memo.get());
    const std::pair<qint64, qint64> stamp = db.stateStamp();
    if (facts.stamp != stamp || facts.uid != uid)
        facts = AccountFacts{stamp, uid, {}, {}, {}};
    return facts;
}

template<class T, class LookUp>
const T &kept(std::optional<T> &fact, LookUp lookUp)
{
    if (!fact)
        fact = lookUp();
    return *fact;
}

// A signed-in user whose account has not been disabled: a removed user's identity, still held by a
// process that has not yet seen its session end, reaches nothing.
bool enabledUser(SqliteDb &db, const Identity &who)
{
    if (who.kind != Identity::Kind::User)
        return false;
    return !kept(factsOf(db, who.uid).disabled, [&] { return authstore::isDisabled(db, who.uid); });
}

QString customerOf(SqliteDb &db, const Identity &who)
{
    return kept(factsOf(db, who.uid).customer, [&] { return accountCustomer(db, who.uid); });
}

bool ownAccount(const Identity &who, const QStringList &s)
{
    return s.size() >= 2 && s.at(0) == QLatin1String("usr") && s.at(1) == who.uid;
}

bool ownCustomerTree(SqliteDb &db, const Identity &who, const QStringList &s)
{
    if (s.size() < 2 || s.at(0) != QLatin1String("customer"))
        return false;
    const QString bid = customerOf(db, who);
    return !bid.isEmpty() && s.at(1) == bid;
}

bool ownCustomerDocuments(SqliteDb &db, const Identity &who, const QStringList &s)
{
    if (s.size() < 3 || s.at(0) != QLatin1String("customerData"))
        return false;
    const QString bid = customerOf(db, who);
    return !bid.isEmpty() && s.at(1) == bid;
}

bool sharedModels(const QStringList &s)
{
    return s.size() >= 3 && s.at(0) == QLatin1String("pubData") && s.at(1) == QLatin1String("model");
}

bool isModelEditor(const Identity &who)
{
    if (who.email.isEmpty())
        return false;
    for (const QString &e : InstallationSettings::instance().standardModelEditors) {
        if (e.compare(who.email.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Account type 0 ("Administrativo") keeps the customer's registries and parameters; every other
// type, or none, is an operational user.
bool administrative(SqliteDb &db, const Identity &who)
{
    return kept(factsOf(db, who.uid).administrative, [&] {
        const Value type = tree::readLeaf(db, {QStringLiteral("usr"), who.uid, QStringLiteral("type")});
        return type.isNumber() && type.toDouble() == 0;
    });
}

// The user registry's invitations and removal requests name people and addresses that only the
// customer's administrators handle; a read of the whole customer would include them.
bool administrativeRead(const QStringList &s)
{
    static const QStringList nodes{QStringLiteral("newUser"), QStringLiteral("newUserSet"), QStringLiteral("delUser"),
                                   QStringLiteral("delNewUser")};
    return s.size() == 2 || (s.size() >= 3 && nodes.contains(s.at(2)));
}

// An equipment the registry made: its node holds more than the reading an operator writes, so
// that a reading cannot bring an equipment into being.
bool equipmentExists(SqliteDb &db, const QStringList &equipment)
{
    const QString path = joined(equipment);
    auto st = db.prepare(QStringLiteral("SELECT 1 FROM tree WHERE path > ?1 AND path < ?2 AND path NOT IN (?3, ?4) "
                                        "LIMIT 1"));
    st.bind(1, path + QLatin1Char('/'))
        .bind(2, path + QLatin1Char('0'))
        .bind(3, path + QStringLiteral("/hourmLast"))
        .bind(4, path + QStringLiteral("/hourmDate"));
    return st.step();
}

// What the operational pages write into the customer's tree: an equipment's latest hour-meter
// reading (hours) and its date (milliseconds), both numbers.
bool operationalTreeWrite(SqliteDb &db, const QStringList &s, const Value &stored)
{
    return s.size() == 5 && s.at(2) == QLatin1String("equipament")
           && (s.at(4) == QLatin1String("hourmLast") || s.at(4) == QLatin1String("hourmDate")) && stored.isNumber()
           && equipmentExists(db, s.mid(0, 4));
}

// ... and into its documents: hour-meter readings and maintenance executions, never a
// sub-collection below them.
bool operationalDocumentWrite(const QStringList &s)
{
    static const QStringList collections{QStringLiteral("hourmHist"), QStringLiteral("maintLast"),
                                         QStringLiteral("maintHist")};
    return s.size() == 4 && collections.contains(s.at(2));
}

} // namespace

QString accountCustomer(SqliteDb &db, const QString &uid)
{
    if (uid.isEmpty())
        return {};
    const Value bid = tree::readLeaf(db, {QStringLiteral("usr"), uid, QStringLiteral("bid")});
    return bid.isString() && isValidKey(bid.toString()) ? bid.toString() : QString();
}

void requireTreeRead(SqliteDb &db, const Identity &who, const QStringList &segments)
{
    if (who.kind == Identity::Kind::Administrator)
        return;
    if (enabledUser(db, who)) {
        if (ownAccount(who, segments))
            return;
        if (ownCustomerTree(db, who, segments) && (!administrativeRead(segments) || administrative(db, who)))
            return;
    }
    throw permissionDenied(joined(segments));
}

void requireTreeWrite(SqliteDb &db, const Identity &who, const QStringList &segments, const Value &stored)
{
    requireTreeRead(db, who, segments);
    if (who.kind == Identity::Kind::User && ownCustomerTree(db, who, segments)
        && !operationalTreeWrite(db, segments, stored) && !administrative(db, who))
        throw permissionDenied(joined(segments));
}

void requireDocumentRead(SqliteDb &db, const Identity &who, const QStringList &segments)
{
    if (who.kind == Identity::Kind::Administrator)
        return;
    if (enabledUser(db, who) && (ownCustomerDocuments(db, who, segments) || sharedModels(segments)))
        return;
    throw permissionDenied(joined(segments));
}

void requireDocumentWrite(SqliteDb &db, const Identity &who, const QStringList &segments)
{
    if (who.kind == Identity::Kind::Administrator)
        return;
    if (enabledUser(db, who) && ownCustomerDocuments(db, who, segments)
        && (operationalDocumentWrite(segments) || administrative(db, who)))
        return;
    if (enabledUser(db, who) && sharedModels(segments) && isModelEditor(who))
        return;
    throw permissionDenied(joined(segments));
}

AccountGuard::AccountGuard(SqliteDb &db, const Identity &who)
{
    if (who.kind != Identity::Kind::User)
        return;
    m_uid = who.uid;
    for (const QString &field : kProtectedAccountFields) {
        const Value v = tree::readStored(db, {QStringLiteral("usr"), m_uid, field});
        m_before.append({field, QString::fromUtf8(toJson(v))});
    }
}

void AccountGuard::verify(SqliteDb &db) const
{
    for (const auto &[field, before] : m_before) {
        const Value v = tree::readStored(db, {QStringLiteral("usr"), m_uid, field});
        if (QString::fromUtf8(toJson(v)) != before)
            throw permissionDenied(QStringLiteral("usr/%1/%2").arg(m_uid, field));
    }
}

} // namespace qv::cloud::embedded::rules
