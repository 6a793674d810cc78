/*
 * Names collections, narrows queries to a period and turns results into record maps, either once
 * through readRecords or live through pipeQuery. A live read opens its subscription under a Call,
 * and its handlers drop events once that Call is inactive. The tree value functions stand apart
 * and accept either shape a node may arrive in. When the document store is not ready, the caller
 * gets an empty optional and the reason in error.
 */
#include "read_support.h"

#include "cloud_access.h"
#include "document_records.h"

#include <qv/cloud/cloud_app.h>

#include <QCoreApplication>

namespace ReadSupport {

std::optional<qv::cloud::CollectionReference> customerCollection(const QString &customerKey, const QString &name,
                                                                 qv::Error *error)
{
    const auto path = customerCollectionPath(customerKey, name, error);
    if (!path)
        return std::nullopt;
    return collection(*path, error);
}

std::optional<qv::cloud::CollectionReference> collection(const QString &path, qv::Error *error)
{
    auto db = CloudAccess::documentDatabase();
    if (!db) {
        *error = CloudAccess::notReadyError(qv::cloud::kDefaultAppName);
        return std::nullopt;
    }
    return db->collection(path);
}

qv::Future<qv::RecordMap> readRecords(const qv::cloud::Query &query)
{
    return query.get().map([](const qv::cloud::QuerySnapshot &s) { return recordMapOf(s); });
}

qint64 periodStartSeconds(qint64 startMs)
{
    return startMs / 1000;
}

qint64 periodEndSeconds(qint64 endMs)
{
    constexpr qint64 kMinuteMs = 60000;
    // Floor division, so a finish before the epoch still names the minute it falls in.
    const qint64 minute = endMs >= 0 ? endMs / kMinuteMs : -((-endMs + kMinuteMs - 1) / kMinuteMs);
    // An end of 125000 ms lies in minute 2 and gives second 179; an end of -1 ms lies in minute -1
    // and gives second -1.
    return minute * 60 + 59;
}

qv::cloud::Query inPeriod(const qv::cloud::Query &query, const QString &field, qint64 startMs, qint64 endMs)
{
    using qv::cloud::FieldFilter;
    return query.where(field, FieldFilter::Op::GreaterOrEqual, periodStartSeconds(startMs))
        .where(field, FieldFilter::Op::LessOrEqual, periodEndSeconds(endMs));
}

QObject *uiContext()
{
    return QCoreApplication::instance();
}

void Call::add(const qv::StreamSubscription &subscription)
{
    // A subscription added after cancelAll would stay open, since nothing would cancel it later,
    // so it ends at once.
    if (!m_active) {
        qv::StreamSubscription(subscription).cancel();
        return;
    }
    m_subscriptions.append(subscription);
}

void Call::cancelAll()
{
    // The flag drops first, so handlers and add already see an ended call while the subscriptions
    // are being cancelled. Moving the list out keeps the loop valid if a cancel leads back into
    // this object.
    m_active = false;
    auto subscriptions = std::move(m_subscriptions);
    m_subscriptions.clear();
    for (auto &s : subscriptions)
        s.cancel();
}

qv::RecordMap recordMapOf(const qv::cloud::QuerySnapshot &snapshot)
{
    qv::RecordMap records;
    for (const auto &doc : snapshot.docs)
        records.insert(doc.id, qv::Value(doc.data));
    return records;
}

void setOver(qv::RecordMap &base, const qv::RecordMap &incoming)
{
    for (const auto &e : incoming)
        base.insert(e.key, e.value);
}

std::optional<qv::RecordMap> treeValueAsMap(const qv::Value &value)
{
    if (value.isNull())
        return qv::RecordMap();
    if (value.isMap())
        return value.toMap();
    if (value.isList()) {
        qv::RecordMap records;
        const auto &items = value.toList();
        // The index becomes the key and nulls count as absent: [null, a, null, b] gives "1" to a
        // and "3" to b.
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (!items.at(i).isNull())
                records.insert(QString::number(i), items.at(i));
        }
        return records;
    }
    return std::nullopt;
}

std::optional<qv::ValueList> treeValueAsList(const qv::Value &value)
{
    if (value.isNull())
        return qv::ValueList();
    if (value.isList())
        return value.toList();
    if (!value.isMap())
        return std::nullopt;
    const auto &map = value.toMap();
    // Starting at -1 makes an empty map give an empty list, since the size is largest + 1. Keys
    // "0" and "3" give four places.
    qint64 largest = -1;
    for (const auto &e : map) {
        bool ok = false;
        const qint64 n = e.key.toLongLong(&ok);
        // "01" or "+1" are not the tree's numbers; such a node is no array.
        if (!ok || n < 0 || QString::number(n) != e.key)
            return std::nullopt;
        largest = std::max(largest, n);
    }
    // A map is only sent for sparse numbering; a huge index would not come from this array.
    if (largest >= (qint64(1) << 20))
        return std::nullopt;
    qv::ValueList list(largest + 1);
    for (const auto &e : map)
        list[e.key.toLongLong()] = e.value;
    return list;
}

void pipeQuery(const std::shared_ptr<Call> &call, qv::StreamController<qv::RecordMap> controller,
               const qv::cloud::Query &query)
{
    call->add(query.snapshots(
        uiContext(),
        [call, controller](const qv::cloud::QuerySnapshot &s) mutable {
            if (call->isActive())
                add(controller, recordMapOf(s));
        },
        [call, controller](const qv::Error &e) mutable {
            if (call->isActive())
                addError(controller, e);
        }));
}

} // namespace ReadSupport
