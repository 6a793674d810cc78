#pragma once

#include <qv/async.h>
#include <qv/cloud/document_database.h>
#include <qv/value.h>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What the document reads share: the customer's collections, results as record maps, and for the
// live reads the subscriptions one call opened, with the rule that a call ends the previous call's
// subscriptions on the same controller.
namespace ReadSupport {

// customerData/<customerKey>/<name>; nullopt (with the reason) when the key cannot name exactly
// one customer or the document store is not set up.
std::optional<qv::cloud::CollectionReference> customerCollection(const QString &customerKey, const QString &name,
                                                                 qv::Error *error);
// A collection by its full path; nullopt when the document store is not set up.
std::optional<qv::cloud::CollectionReference> collection(const QString &path, qv::Error *error);

// A period's bounds (milliseconds) as the stored whole seconds they admit, both included. The start
// is truncated: a start 1 ms before second s admits s - 1. The finish takes in the whole minute it
// falls in, because periods are chosen and kept to the minute (a day ends at 23:59:00.000) while
// records are stamped to the second.
qint64 periodStartSeconds(qint64 startMs);
qint64 periodEndSeconds(qint64 endMs);
// The query restricted to field values inside the period.
qv::cloud::Query inPeriod(const qv::cloud::Query &query, const QString &field, qint64 startMs, qint64 endMs);

// The query's result as a record map.
qv::Future<qv::RecordMap> readRecords(const qv::cloud::Query &query);

// Runs `next` on the application thread once `first` has its value; errors pass through.
template<class T, class R>
qv::Future<R> thenRun(const qv::Future<T> &first, std::function<qv::Future<R>(const T &)> next)
{
    qv::Promise<R> p;
    first.then(
        nullptr,
        [p, next = std::move(next)](const T &value) {
            next(value).then(
                nullptr, [p](const R &r) { p.resolve(r); }, [p](const qv::Error &e) { p.reject(e); });
        },
        [p](const qv::Error &e) { p.reject(e); });
    return p.future();
}

// The application thread, where live results are handled one at a time.
QObject *uiContext();

// The subscriptions of one call of a live read. Handlers hold it strongly (the store keeps them
// until they are cancelled); the controller's cancel hook holds it weakly, so a finished call leaves
// nothing behind.
class Call
{
public:
    bool isActive() const { return m_active; }
    void add(const qv::StreamSubscription &subscription);
    void cancelAll();

private:
    bool m_active = true;
    QList<qv::StreamSubscription> m_subscriptions;
};

// Installs the hook that cancels this call's subscriptions. StreamController::setOnCancel runs the
// hook it replaces, so the subscriptions of an earlier call on the same controller end here and a
// page that rebuilds with the same controller never collects duplicate feeds.
template<class T>
std::shared_ptr<Call> begin(qv::StreamController<T> &controller)
{
    auto call = std::make_shared<Call>();
    std::weak_ptr<Call> weak = call;
    controller.setOnCancel([weak] {
        if (auto c = weak.lock())
            c->cancelAll();
    });
    return call;
}

template<class T>
void add(qv::StreamController<T> &controller, const T &value)
{
    if (!controller.isClosed())
        controller.add(value);
}

// A failed subscription reaches the listener as an error event, so that a page can show its error
// panel instead of waiting for data that will not come.
template<class T>
void addError(qv::StreamController<T> &controller, const qv::Error &error)
{
    if (!controller.isClosed())
        controller.addError(error);
}

// Document id to the document's fields, in the order of the result.
qv::RecordMap recordMapOf(const qv::cloud::QuerySnapshot &snapshot);

// Feeds every snapshot of the query into the controller as a record map, and its errors as error
// events, while the call is active.
void pipeQuery(const std::shared_ptr<Call> &call, qv::StreamController<qv::RecordMap> controller,
               const qv::cloud::Query &query);

// Every record of `incoming` set over `base` by key: a new key is appended, a present key keeps
// its place and takes the incoming record.
void setOver(qv::RecordMap &base, const qv::RecordMap &incoming);

// A realtime-tree value as a keyed map. The tree hands a node whose keys are small whole numbers
// back as a list; such a list is turned back into the keys it came from, so registries keyed by
// numbers (fleet numbers, module ids) are not lost. An absent node is an empty map; a plain value
// gives nullopt.
std::optional<qv::RecordMap> treeValueAsMap(const qv::Value &value);
// The mirror case for array nodes: a map keyed by whole numbers (the tree sends one when few
// children are left after filtering) becomes the list by number, holes null.
std::optional<qv::ValueList> treeValueAsList(const qv::Value &value);

} // namespace ReadSupport
