/*
 * Reads nodes of the realtime tree once and turns each snapshot into a record map or a list. Most
 * calls build a path below the customer's node in readCustomerMap, fetch it through readOnce and
 * have convert check the shape of what arrives. Keys supplied by a caller are tested before they
 * enter a path. A bad key, an unavailable database, a failed read and an unexpected shape all
 * reach the caller as a failed future.
 */
#include "database_read_win.h"

#include "cloud_access.h"
#include "read_support.h"
#include "user_preferences.h"

#include <qv/cloud/cloud_app.h>

#include <algorithm>
#include <functional>

namespace {

using qv::cloud::DatabaseReference;
using qv::cloud::DataSnapshot;
using RefQuery = std::function<DatabaseReference(const DatabaseReference &)>;

QString kindName(const qv::Value &value)
{
    switch (value.type()) {
    case qv::Value::Type::Bool: return QStringLiteral("a boolean");
    case qv::Value::Type::Int:
    case qv::Value::Type::Double: return QStringLiteral("a number");
    case qv::Value::Type::String: return QStringLiteral("a text");
    case qv::Value::Type::List: return QStringLiteral("a list");
    case qv::Value::Type::Map: return QStringLiteral("a map");
    default: return QStringLiteral("another value");
    }
}

// The message names the path and the kind of value, not the value itself: a text at usr/u1 gives
// "Unexpected data at usr/u1: expected a map, found a text." The arguments go into one arg call,
// so a percent sign in the path is not taken for a placeholder.
qv::Error shapeError(const QString &path, const QString &expected, const qv::Value &found)
{
    return qv::Error::of(QStringLiteral("Unexpected data at %1: expected %2, found %3.")
                             .arg(path, expected, kindName(found)),
                         QStringLiteral("type-error"));
}

// Reads the node (or the query over its children) once.
qv::Future<DataSnapshot> readOnce(const QString &path, const RefQuery &query = {})
{
    auto db = CloudAccess::realtimeDatabase();
    if (!db)
        return qv::Future<DataSnapshot>::failed(CloudAccess::notReadyError(qv::cloud::kWindowsAppName));
    DatabaseReference ref = db->ref().child(path);
    if (query)
        ref = query(ref);
    return ref.get();
}

// Runs fn on the delivered snapshot; a qv::Error thrown by fn fails the result.
template<class T>
qv::Future<T> convert(const qv::Future<DataSnapshot> &read, std::function<T(const DataSnapshot &)> fn)
{
    // The callback keeps its own copy of the promise, since it may run after this function has
    // returned. fn is evaluated before resolve is entered, so when it throws, reject is what
    // settles the promise. Only qv::Error is caught here.
    qv::Promise<T> p;
    read.onComplete([p, fn = std::move(fn)](const DataSnapshot *snapshot, const qv::Error *error) {
        if (error) {
            p.reject(*error);
            return;
        }
        try {
            p.resolve(fn(*snapshot));
        } catch (const qv::Error &e) {
            p.reject(e);
        }
    });
    return p.future();
}

qv::Future<qv::RecordMap> readMap(const QString &path, const RefQuery &query = {}, bool sorted = false)
{
    return convert<qv::RecordMap>(readOnce(path, query), [path, sorted](const DataSnapshot &s) {
        // As the live streams do: a node keyed by small numbers arrives as a list and is keyed again.
        const std::optional<qv::RecordMap> records = ReadSupport::treeValueAsMap(s.value);
        if (!records)
            throw shapeError(path, QStringLiteral("a map"), s.value);
        return sorted ? sortedByKeyIgnoringCase(*records) : *records;
    });
}

template<class T>
qv::Future<T> refused(const qv::Error &error)
{
    return qv::Future<T>::failed(error);
}

// customer/<bid>[/rest] with the customer key of the preferences; nullopt when that key cannot
// address a customer node.
std::optional<QString> customerPath(const QString &rest, qv::Error *error)
{
    const QString bid = prefCustomerKey();
    if (!CloudAccess::isTreeKey(bid)) {
        *error = CloudAccess::invalidKeyError(QStringLiteral("customer key"), bid);
        return std::nullopt;
    }
    // Only the customer key has been checked at this point; a caller that puts a key into rest has
    // to check it first, as getUserDataWin does.
    return QStringLiteral("customer/") + bid + QStringLiteral("/") + rest;
}

qv::Future<qv::RecordMap> readCustomerMap(const QString &rest, const RefQuery &query = {}, bool sorted = false)
{
    qv::Error error;
    const auto path = customerPath(rest, &error);
    if (!path)
        return refused<qv::RecordMap>(error);
    return readMap(*path, query, sorted);
}

// equalTo compares the child that orderByChild names, so the two calls belong together.
DatabaseReference activeOnly(const DatabaseReference &ref)
{
    return ref.orderByChild(QStringLiteral("active")).equalTo(true);
}

} // namespace

// Sorts pairs of lower-cased key and original position, then copies the records in that order
// under their original spelling. Keys b, A, a come out as A, a, b: the stable sort leaves keys
// that differ only in case in their incoming order. Digits compare as characters, so e10 precedes
// e2.
qv::RecordMap sortedByKeyIgnoringCase(const qv::RecordMap &records)
{
    QList<std::pair<QString, qsizetype>> order;
    order.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        order.append({records.keyAt(i).toLower(), i});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    qv::RecordMap sorted;
    for (const auto &[lower, i] : order)
        sorted.insert(records.keyAt(i), records.valueAt(i));
    return sorted;
}

// The user key is tested before the customer key is read, so if both are unusable the error names
// the user key.
qv::Future<qv::RecordMap> DrovikaIoTReadWin::getUserDataWin(const QString &userKey) const
{
    if (!CloudAccess::isTreeKey(userKey))
        return refused<qv::RecordMap>(CloudAccess::invalidKeyError(QStringLiteral("user key"), userKey));
    return readCustomerMap(QStringLiteral("user/") + userKey);
}

qv::Future<qv::RecordMap> DrovikaIoTReadWin::getModuleDataWin(const QString &moduleId) const
{
    if (!CloudAccess::isTreeKey(moduleId))
        return refused<qv::RecordMap>(CloudAccess::invalidKeyError(QStringLiteral("module id"), moduleId));
    return readCustomerMap(QStringLiteral("module/") + moduleId);
}

qv::Future<qv::RecordMap> DrovikaIoTReadWin::getActiveFenceLogTecnicoWin() const
{
    return readCustomerMap(QStringLiteral("fence"), activeOnly);
}

qv::Future<qv::RecordMap> DrovikaIoTReadWin::getAllTypeEquiWin() const
{
    return readCustomerMap(QStringLiteral("family"), activeOnly, true);
}

qv::Future<qv::RecordMap> DrovikaIoTReadWin::getAllEquiWin() const
{
    return readCustomerMap(QStringLiteral("equipament"), activeOnly, true);
}

// Repeats the steps of readCustomerMap because the result is a list. The callback takes the path
// by value to name it in a shape error after this function has returned.
qv::Future<qv::ValueList> DrovikaIoTReadWin::getAllUserGroupWin() const
{
    qv::Error error;
    const auto path = customerPath(QStringLiteral("mailgroup"), &error);
    if (!path)
        return refused<qv::ValueList>(error);
    return convert<qv::ValueList>(readOnce(*path), [path = *path](const DataSnapshot &s) {
        // The mirror case: sparse numbering arrives as a map keyed by the numbers.
        const std::optional<qv::ValueList> sectors = ReadSupport::treeValueAsList(s.value);
        if (!sectors)
            throw shapeError(path, QStringLiteral("a list"), s.value);
        return *sectors;
    });
}

qv::Future<qv::RecordMap> DrovikaIoTReadWin::getUsersCostumerDataWin() const
{
    return readCustomerMap(QStringLiteral("user"));
}

qv::Future<qv::RecordMap> DrovikaIoTReadWin::getActiveGlobalListWin() const
{
    return readCustomerMap(QStringLiteral("globalList"));
}

qv::Future<qv::RecordMap> DrovikaIoTReadWin::getStdRegTrabWin() const
{
    return readCustomerMap(QStringLiteral("info/regTrab"));
}

// The result is left unsorted by key, which would undo the timestamp order. With endTime 1000,
// entries at 900 and 1000 are kept and one at 1001 is left out.
qv::Future<qv::RecordMap> DrovikaIoTReadWin::getHistModuleWin(qint64 endTime) const
{
    return readCustomerMap(QStringLiteral("mHist"), [endTime](const DatabaseReference &ref) {
        // Children without a timestamp sort before every number, so the bound keeps them too.
        return ref.orderByChild(QStringLiteral("timestamp")).endAt(qlonglong(endTime));
    });
}

// The empty query reads the whole history node, with no bound on time.
qv::Future<qv::RecordMap> DrovikaIoTReadWin::getAllModuleHistWin() const
{
    return readCustomerMap(QStringLiteral("mHist"), {}, true);
}

qv::Future<qv::RecordMap> DrovikaIoTReadWin::getInfoDataWin() const
{
    return readCustomerMap(QStringLiteral("info"));
}

// Reads below the top-level usr node, not the customer's user node, so it needs no customer key.
qv::Future<qv::RecordMap> userDataWin(const QString &uid)
{
    if (!CloudAccess::isTreeKey(uid))
        return refused<qv::RecordMap>(CloudAccess::invalidKeyError(QStringLiteral("user id"), uid));
    return readMap(QStringLiteral("usr/") + uid);
}

// Addresses the same node as getInfoDataWin, but with the key passed in instead of the one in the
// preferences.
qv::Future<qv::RecordMap> customerDataWin(const QString &customerKey)
{
    if (!CloudAccess::isTreeKey(customerKey))
        return refused<qv::RecordMap>(CloudAccess::invalidKeyError(QStringLiteral("customer key"), customerKey));
    return readMap(QStringLiteral("customer/") + customerKey + QStringLiteral("/info"));
}
