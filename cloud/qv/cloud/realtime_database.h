#pragma once

// The realtime tree database: a JSON-like tree addressed by slash-separated paths.

#include <qv/async.h>
#include <qv/value.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv::cloud {

// One node read from the tree. `value` is null when nothing is stored there; a map keeps the
// query's order (key order, or the ordered child's order for orderByChild).
struct DataSnapshot
{
    QString key;
    QString path;
    Value value;
    bool exists() const { return !value.isNull(); }
};

struct RealtimeQuery
{
    enum class Order { None, ByKey, ByChild };

    QString path; // normalised: no leading or trailing "/", empty segments removed
    Order order = Order::None;
    QString orderChild; // for ByChild; may be a nested path "a/b"
    std::optional<Value> equalTo;
    std::optional<Value> endAt;
};

class RealtimeDatabase;

// What a transaction handler makes of the value it was given: the value to store there, or nothing
// to leave the node as it is. It runs on the store's thread, so it must only read its argument.
using TransactionHandler = std::function<std::optional<Value>(const Value &current)>;

// Writes that go with a transaction's answer, in the same transaction (a mirror kept beside the
// node): absolute paths to values, made from the value the handler answered. Their paths may not
// overlap the node's nor each other.
using TransactionCompanion = std::function<RecordMap(const Value &answer)>;

struct TransactionResult
{
    // False when the handler left the node as it was.
    bool committed = false;
    // The node as the transaction left it.
    DataSnapshot snapshot;
};

// A location (and optionally an ordered, filtered view of its children).
class DatabaseReference
{
public:
    DatabaseReference() = default;
    DatabaseReference(std::shared_ptr<RealtimeDatabase> db, RealtimeQuery query);

    QString path() const { return m_query.path; }
    QString key() const;
    DatabaseReference child(const QString &relativePath) const;
    DatabaseReference parent() const;
    DatabaseReference orderByChild(const QString &child) const;
    DatabaseReference orderByKey() const;
    DatabaseReference equalTo(const Value &value) const;
    DatabaseReference endAt(const Value &value) const;
    const RealtimeQuery &query() const { return m_query; }

    Future<DataSnapshot> get() const;
    // Value events: the current value first, then one event each time the result changes.
    StreamSubscription onValue(QObject *ctx, std::function<void(const DataSnapshot &)> onData,
                               std::function<void(const Error &)> onError = {}) const;
    // Replaces the subtree at this path (null deletes).
    VoidFuture set(const Value &value) const;
    // A new child key below this path, unique and ordered by creation time.
    QString pushKey() const;
    Future<TransactionResult> runTransaction(TransactionHandler handler, TransactionCompanion alongside = {}) const;

private:
    std::shared_ptr<RealtimeDatabase> m_db;
    RealtimeQuery m_query;
};

class RealtimeDatabase : public std::enable_shared_from_this<RealtimeDatabase>
{
public:
    virtual ~RealtimeDatabase() = default;

    DatabaseReference ref(const QString &path = {});

    virtual Future<DataSnapshot> get(const RealtimeQuery &query) = 0;
    virtual StreamSubscription listen(const RealtimeQuery &query, QObject *ctx,
                                      std::function<void(const DataSnapshot &)> onData,
                                      std::function<void(const Error &)> onError) = 0;
    virtual VoidFuture set(const QString &path, const Value &value) = 0;
    // Multi-path update at the root: every entry replaces the subtree at its absolute path (null
    // deletes), all in one transaction; overlapping paths are refused.
    virtual VoidFuture update(const RecordMap &pathsToValues) = 0;
    // Reads the node at the path, hands its value to the handler and stores what the handler
    // returns, with no other write to the tree in between (two transactions on one node never see
    // the same value). The handler may be called more than once; only its last answer counts.
    virtual Future<TransactionResult> runTransaction(const QString &path, TransactionHandler handler,
                                                     TransactionCompanion alongside) = 0;
    // A 20-character key: 8 characters of time, 12 random, increasing within one millisecond.
    virtual QString generatePushKey() = 0;
};

// Normalises a path ("/a//b/" -> "a/b").
QString normalizePath(const QString &path);

} // namespace qv::cloud
