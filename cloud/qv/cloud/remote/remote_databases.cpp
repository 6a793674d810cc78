/*
 * Turns the database interfaces' calls into requests on a RemoteConnection, and the service's
 * replies into the interfaces' types. Single calls pass their reply through answer(), which
 * decodes it on the connection's worker; listeners go through listenDecoded() with a PushReader
 * that remembers the last result, so that a push holding only a change can be applied to it.
 * Transactions run on the client as rounds of read, handler and compare-and-set, and those on one
 * path wait for each other through m_queues. Ordered commits are cut by CommitChain into requests
 * of which a few are in flight at once, their answers being counted in request order.
 */
#include "qv/cloud/remote/remote_databases.h"

#include "qv/cloud/store_paths.h"
#include "qv/cloud/remote/protocol.h"
#include "qv/cloud/remote/remote_connection.h"
#include "qv/cloud/remote/tree_changes.h"

#include <qv/clock.h>

#include <QCborArray>
#include <QRecursiveMutex>

namespace qv::cloud::remote {

namespace {

// A transaction whose node others keep changing between its read and its compare-and-set gives up
// after this many rounds.
constexpr int kMaxTransactionAttempts = 25;

// Whether the value has more than `levels` levels of lists and maps.
bool deeperThan(const Value &v, int levels)
{
    // A scalar adds no level, so it passes even with levels at 0. With levels = 1, [1] gives false
    // and [[1]] gives true, because the inner list is met with levels = 0.
    if (!v.isList() && !v.isMap())
        return false;
    // An empty list or map counts as a level too. Stopping here also bounds the recursion by
    // `levels`, however deep the value goes.
    if (levels <= 0)
        return true;
    if (v.isList()) {
        for (const Value &item : v.toList()) {
            if (deeperThan(item, levels - 1))
                return true;
        }
        return false;
    }
    for (const auto &entry : v.toMap()) {
        if (deeperThan(entry.value, levels - 1))
            return true;
    }
    return false;
}

// Paths take the same encoding as the strings inside values.
QCborValue text(const QString &s)
{
    return encodeValue(Value(s));
}

// The request's answer as the interface's type, made on the connection's worker as the answer
// comes; an answer that breaks the protocol fails it.
template<class T, class Body, class Decode>
Future<T> answer(const Future<Body> &reply, Decode decode)
{
    Promise<T> p;
    // The callback holds its own handle to the promise, so the future returned below completes
    // even though this function has long returned.
    reply.onComplete([p, decode](const Body *value, const Error *error) {
        if (!value) {
            p.reject(*error);
            return;
        }
        // Decoding inside the try turns a malformed answer into a failed future; thrown past this
        // callback, the error would leave the caller's future without a result.
        try {
            p.resolve(decode(*value));
        } catch (const Error &e) {
            p.reject(e);
        }
    });
    return p.future();
}

// For a write the arrival of an answer is the success; its body is not looked at.
VoidFuture done(const Future<QCborValue> &reply)
{
    return answer<Unit>(reply, [](const QCborValue &) { return Unit{}; });
}

// How a listener's pushes become results: `read` gives the result a push tells, or none when it
// is the one last handed on; `forget` drops what it knows once the service cannot be reached (the
// listener is issued again and hears a whole result first).
template<class T>
struct PushReader
{
    // May throw a protocol error, which ends the listener (RemoteConnection::Sink).
    std::function<std::optional<T>(const QByteArray &)> read;
    std::function<void()> forget;
};

// Pushes that each hold a whole result.
template<class T>
PushReader<T> wholeResults(T (*decode)(const QByteArray &))
{
    // Shared, because the reader is copied into several callbacks and `read` and `forget` must see
    // the same last push in each copy.
    auto last = std::make_shared<std::optional<QByteArray>>();
    return {[last, decode](const QByteArray &body) -> std::optional<T> {
                // Comparing the raw bytes spares decoding a push that repeats the last one, as
                // happens when a listener is issued again.
                if (*last && **last == body)
                    return std::nullopt;
                // Decoded before it is remembered, so bytes that fail to decode never become the
                // last result.
                T value = decode(body);
                *last = body;
                return value;
            },
            [last] { last->reset(); }};
}

// A tree listener's pushes: a whole snapshot, or the change of the last one (tree_changes.h).
PushReader<DataSnapshot> treeResults()
{
    struct Last
    {
        // Empty after a change was applied: the snapshot then matches no whole push's bytes, and
        // the next whole push is handed on without comparison.
        std::optional<QByteArray> whole; // the last push, when it was whole
        // The base the next change is applied to; a change that comes while it is empty has
        // nothing to build on and is a protocol error.
        std::optional<DataSnapshot> snapshot;
    };
    auto last = std::make_shared<Last>();
    return {[last](const QByteArray &body) -> std::optional<DataSnapshot> {
                if (isTreeChange(body)) {
                    if (!last->snapshot)
                        throw protocolError(QStringLiteral("a tree listener's change came before its first result"));
                    // Built as a new snapshot from the old one, so a change that throws leaves the
                    // last snapshot as it was.
                    DataSnapshot next = applyTreeChange(*last->snapshot, body);
                    // Without this, a whole push equal to the one before the change would be
                    // dropped as a repeat, although the listener has since heard a different
                    // result. Example: whole A, change to B, whole A again must be heard.
                    last->whole.reset();
                    last->snapshot = next;
                    return next;
                }
                if (last->whole && *last->whole == body)
                    return std::nullopt;
                DataSnapshot snapshot = readSnapshot(body);
                last->whole = body;
                last->snapshot = snapshot;
                return snapshot;
            },
            [last] {
                last->whole.reset();
                last->snapshot.reset();
            }};
}

// A query listener's pushes: a whole answer, or the change of the last one (tree_changes.h),
// applied to the last answer in place of building it again.
PushReader<QuerySnapshot> queryResults()
{
    struct Last
    {
        std::optional<QByteArray> whole; // the last push, when it was whole
        // Holds the last answer and applies changes in place, where treeResults() makes a new
        // snapshot each time.
        FollowedQuery answer;
    };
    auto last = std::make_shared<Last>();
    return {[last](const QByteArray &body) -> std::optional<QuerySnapshot> {
                if (isTreeChange(body)) {
                    last->answer.apply(body);
                    // The remembered bytes no longer describe the answer, as in treeResults().
                    last->whole.reset();
                    return last->answer.answer();
                }
                if (last->whole && *last->whole == body)
                    return std::nullopt;
                QuerySnapshot answer = readDocuments(body);
                last->whole = body;
                // Later changes build on this answer, so it has to be replaced with every whole
                // push that is handed on.
                last->answer.reset(answer);
                return answer;
            },
            [last] {
                last->whole.reset();
                last->answer.clear();
            }};
}

// A listener of the service as a stream of the interface's type. Its listener hears only results
// that differ from the last it got; after it has heard that the service cannot be reached, the
// next result is handed on whatever it is.
template<class T>
StreamSubscription listenDecoded(const std::shared_ptr<RemoteConnection> &connection, QLatin1StringView operation,
                                 const QCborMap &args, QObject *ctx, std::function<void(const T &)> onData,
                                 std::function<void(const Error &)> onError, PushReader<T> reader)
{
    StreamController<T> out;
    // Shared by `data` and `lost`, so that one outage is reported once and the next one again.
    auto toldLost = std::make_shared<bool>(false); // touched on the connection's worker only
    RemoteConnection::Sink sink;
    sink.data = [out, toldLost, reader](const QByteArray &body) mutable {
        *toldLost = false;
        // No value means the push repeated the last result, and the stream stays silent.
        if (std::optional<T> value = reader.read(body))
            out.add(*value);
    };
    sink.lost = [out, toldLost, reader](const Error &e) mutable {
        // Comes before the toldLost check, so what the reader knows is dropped at every loss, also
        // at one that is not reported. The sequence lost, lost, data, lost gives the stream two
        // errors.
        reader.forget();
        if (*toldLost)
            return;
        *toldLost = true;
        out.addError(e);
    };
    // The end of a listener is passed on even when its loss has already been told.
    sink.failed = [out](const Error &e) mutable { out.addError(e); };
    const quint64 id = connection->listen(operation, args, std::move(sink));
    // A weak pointer, since the connection keeps the sink, the sink keeps `out`, and `out` keeps
    // this function: a strong one would close a cycle. If the connection is gone, there is nothing
    // left to unlisten.
    out.setOnCancel([weak = std::weak_ptr<RemoteConnection>(connection), id] {
        if (auto c = weak.lock())
            c->unlisten(id);
    });
    return out.listen(ctx, std::move(onData), std::move(onError));
}

// What one transaction carries from round to round. The pending callbacks share its ownership, so
// it lives until its last answer has been handled.
struct Transaction
{
    std::shared_ptr<RemoteConnection> connection;
    QString path;
    TransactionHandler handler;
    // Optional; given the value the handler chose, it names further values to be sent with the
    // swap.
    TransactionCompanion alongside;
    Promise<TransactionResult> promise;
    int attempts = 0;
};

// One round: the handler's answer on the node as last seen, stored only if the node still holds it.
void attempt(const std::shared_ptr<Transaction> &t, const Value &current)
{
    // Counted before the handler runs: the handler is asked at most 25 times, and the 26th entry
    // rejects.
    if (++t->attempts > kMaxTransactionAttempts) {
        t->promise.reject(Error::of(QStringLiteral("The transaction at \"%1\" gave up: the node changed under it %2 times.")
                                        .arg(t->path)
                                        .arg(kMaxTransactionAttempts),
                                    QStringLiteral("aborted")));
        return;
    }
    // None means the handler leaves the node as it is. The companion is then not asked, and `also`
    // goes out empty.
    std::optional<Value> next;
    RecordMap also;
    // The handler and companion are the caller's code and run again in every round, so both must
    // bear being repeated. Whatever standard exception they throw ends the transaction before
    // anything is sent.
    try {
        next = t->handler(current);
        if (next && t->alongside)
            also = t->alongside(*next);
    } catch (const Error &e) {
        t->promise.reject(e);
        return;
    } catch (const std::exception &e) {
        t->promise.reject(Error::of(QString::fromUtf8(e.what()), QStringLiteral("internal")));
        return;
    }
    const QCborValue expect = encodeValue(current);
    // Each round is a different write, with its own expected value, and so takes a new id.
    QCborMap args{{QStringLiteral("wid"), newWriteId()},
                  {QStringLiteral("path"), text(t->path)},
                  {QStringLiteral("expect"), expect},
                  {QStringLiteral("also"), encodeMap(also)}};
    // Left out when the handler chose no value, which differs from sending a null one. The request
    // still goes out, to learn whether the node holds what the handler saw.
    if (next)
        args.insert(QStringLiteral("value"), encodeValue(*next));
    // The expected value is kept as CBOR bytes, so that it can be compared with the encoding of
    // the node's value in the reply.
    t->connection->request(op::kTreeSwap, args)
        .onComplete([t, expected = expect.toCbor(), left = !next](const QCborValue *reply, const Error *error) {
            if (!reply) {
                t->promise.reject(*error);
                return;
            }
            try {
                const QCborMap m = reply->toMap();
                const QCborValue committed = m.value(QLatin1StringView("committed"));
                // Checked because toBool() reads a missing or odd entry as false, which would pass
                // for a node that had changed and start another round.
                if (!committed.isBool())
                    throw protocolError(QStringLiteral("a swap's \"committed\" is not a boolean"));
                const DataSnapshot snap = decodeSnapshot(m.value(QLatin1StringView("snap")));
                // If the handler saw 5 and the node holds 6 by now, the reply is not committed and
                // its snapshot says 6; the next round gives 6 to the handler without reading
                // again. A handler that left the node alone is finished only if the node still
                // encodes to the expected bytes.
                if (committed.toBool())
                    t->promise.resolve(TransactionResult{true, snap});
                else if (left && encodeValue(snap.value).toCbor() == expected)
                    t->promise.resolve(TransactionResult{false, snap});
                else
                    attempt(t, snap.value);
            } catch (const Error &e) {
                t->promise.reject(e);
            }
        });
}

// A request of op::kDocCommits carries at most this many batches, or this many writes if fewer; at
// most kCommitRequestsAhead of them wait for their answers at once (the service bounds a client's
// requests in flight and messages a second).
constexpr qsizetype kBatchesPerRequest = 20;
// Counted over the batches of a request. A batch is never split, so one that is larger by itself
// still goes out whole.
constexpr qsizetype kWritesPerRequest = 2000;
// With 20 batches a request, at most 80 batches are sent and not yet settled.
constexpr qsizetype kCommitRequestsAhead = 4;
// Paths a request of op::kDocGetAll names at most.
constexpr qsizetype kPathsPerRequest = 1000;

// The requests of one commitInOrder. The first ones go out from the caller's thread, the rest from
// the connection's worker as the answers come; the lock keeps the two apart (recursive: a request
// refused at once answers inside the call that sent it).
class CommitChain : public std::enable_shared_from_this<CommitChain>
{
public:
    // Only plans the requests. Sending waits for run(), because shared_from_this() does not work
    // inside a constructor.
    CommitChain(std::shared_ptr<RemoteConnection> connection, const QList<QList<BatchOperation>> &batches,
                std::function<void(qsizetype)> onCommitted)
        : m_connection(std::move(connection)), m_batches(batches), m_onCommitted(std::move(onCommitted)),
          m_chain(newWriteId())
    {
        qsizetype writes = 0;
        for (qsizetype i = 0; i < m_batches.size(); ++i) {
            const qsizetype n = m_batches.at(i).size();
            // Batches of 1500, 400 and 300 writes give m_firsts = {0, 2}: the first two make 1900,
            // and the third would make 2200. The batch count closes a request as well: with small
            // batches, the one at index 20 opens the second. `writes > 0` keeps an oversized batch
            // from opening a new request while the current one holds no writes.
            if (m_firsts.isEmpty() || i - m_firsts.last() == kBatchesPerRequest || (writes + n > kWritesPerRequest && writes > 0)) {
                m_firsts.append(i);
                writes = 0;
            }
            writes += n;
        }
        m_answers.resize(m_firsts.size());
    }

    // Call once, on an object already owned by a shared_ptr.
    VoidFuture run()
    {
        QMutexLocker lock(&m_mutex);
        // With no requests no answer would ever come to complete the promise.
        if (m_firsts.isEmpty())
            m_promise.resolve(Unit{});
        else
            pump();
        return m_promise.future();
    }

private:
    struct Answer
    {
        bool came = false;
        // Batches of this request that were committed; may be above 0 together with an error, when
        // the request stopped partway.
        qsizetype committed = 0;
        std::optional<Error> error;
    };

    // One past the request's last batch. With m_firsts = {0, 2} and three batches, end(0) is 2 and
    // end(1) is 3.
    qsizetype end(qsizetype request) const
    {
        return request + 1 < m_firsts.size() ? m_firsts.at(request + 1) : m_batches.size();
    }

    void pump()
    {
        // The window counts unsettled requests, so answers waiting behind a slower, earlier one
        // still fill it. m_sent is raised before send() is entered: a request refused at once
        // comes back through settle() to pump(), which must not send the same one again.
        while (!m_ended && m_sent < m_firsts.size() && m_sent - m_settled < kCommitRequestsAhead)
            send(m_sent++);
    }

    void send(qsizetype request)
    {
        QCborArray batches;
        for (qsizetype i = m_firsts.at(request); i < end(request); ++i)
            batches.append(QCborMap{{QStringLiteral("wid"), newWriteId()}, {QStringLiteral("ops"), encodeWrites(m_batches.at(i))}});
        // The chain id is the same in every request of this object, while the request and each
        // batch in it have write ids of their own.
        const QCborMap args{{QStringLiteral("wid"), newWriteId()},
                            {QStringLiteral("chain"), m_chain},
                            {QStringLiteral("batches"), batches}};
        // After run() has returned, these callbacks are what keeps the chain alive.
        auto self = shared_from_this();
        m_connection->request(op::kDocCommits, args).onComplete([self, request](const QCborValue *reply, const Error *error) {
            QMutexLocker lock(&self->m_mutex);
            Answer &a = self->m_answers[request];
            a.came = true;
            if (!reply) {
                a.error = *error;
            } else {
                const QCborMap m = reply->toMap();
                // A missing or non-integer count becomes -1 and is caught by the range check
                // below.
                a.committed = m.value(QLatin1StringView("committed")).toInteger(-1);
                if (const QCborValue e = m.value(QLatin1StringView("error")); !e.isUndefined())
                    a.error = decodeError(e);
                if (a.committed < 0 || a.committed > self->end(request) - self->m_firsts.at(request))
                    a.error = protocolError(QStringLiteral("a commits answer's \"committed\" is out of range"));
            }
            self->settle();
        });
    }

    // The answers in the order of their requests.
    void settle()
    {
        // Stops at the first request without an answer. If the answers to requests 1 and 2 come
        // before that of request 0, they wait in m_answers and are all settled when it arrives.
        while (!m_ended && m_settled < m_firsts.size() && m_answers.at(m_settled).came) {
            const Answer &a = m_answers.at(m_settled);
            // Done before the error is looked at, so the caller hears of batches committed ahead
            // of a failure. onCommitted gets the running total, such as 20, then 40, and is called
            // with the lock held.
            if (a.committed > 0) {
                m_committed += a.committed;
                if (m_onCommitted)
                    m_onCommitted(m_committed);
            }
            ++m_settled;
            // The first error in request order decides the result. Requests already sent are not
            // called back; their answers are stored but no longer counted or reported.
            if (a.error) {
                m_ended = true;
                m_promise.reject(*a.error);
                return;
            }
        }
        // Not reached after a rejection: answers still to come belong to requests past m_settled,
        // which is then below the number of requests.
        if (m_settled == m_firsts.size()) {
            m_ended = true;
            m_promise.resolve(Unit{});
            return;
        }
        // Each settled request makes room for another. After an error m_ended is set and this
        // sends nothing.
        pump();
    }

    std::shared_ptr<RemoteConnection> m_connection;
    QList<QList<BatchOperation>> m_batches;
    std::function<void(qsizetype)> m_onCommitted;
    QString m_chain;
    // The first batch of each request.
    QList<qsizetype> m_firsts;
    QList<Answer> m_answers;
    // The next request to send. Requests below m_settled are counted, those from there up to
    // m_sent are out or answered and waiting, so m_settled never passes m_sent.
    qsizetype m_sent = 0;
    qsizetype m_settled = 0;
    qsizetype m_committed = 0;
    bool m_ended = false;
    VoidPromise m_promise;
    QRecursiveMutex m_mutex;
};

} // namespace

Future<QuerySnapshot> RemoteDocumentDatabase::runQuery(const DocumentQuery &query)
{
    return answer<QuerySnapshot>(m_connection->requestCbor(op::kDocQuery, QCborMap{{QStringLiteral("q"), encodeQuery(query)}}),
                                 [](const QByteArray &reply) { return readDocuments(reply); });
}

StreamSubscription RemoteDocumentDatabase::listenQuery(const DocumentQuery &query, QObject *ctx,
                                                       std::function<void(const QuerySnapshot &)> onData,
                                                       std::function<void(const Error &)> onError)
{
    return listenDecoded<QuerySnapshot>(m_connection, op::kDocListenQuery,
                                        QCborMap{{QStringLiteral("q"), encodeQuery(query)}}, ctx, std::move(onData),
                                        std::move(onError), queryResults());
}

Future<DocumentSnapshot> RemoteDocumentDatabase::getDocument(const QString &path)
{
    return answer<DocumentSnapshot>(m_connection->requestCbor(op::kDocGet, QCborMap{{QStringLiteral("path"), text(path)}}),
                                    readDocument);
}

StreamSubscription RemoteDocumentDatabase::listenDocument(const QString &path, QObject *ctx,
                                                          std::function<void(const DocumentSnapshot &)> onData,
                                                          std::function<void(const Error &)> onError)
{
    // Each push for a single document is a whole result, so no change has to be applied here.
    return listenDecoded<DocumentSnapshot>(m_connection, op::kDocListen, QCborMap{{QStringLiteral("path"), text(path)}},
                                           ctx, std::move(onData), std::move(onError), wholeResults(readDocument));
}

VoidFuture RemoteDocumentDatabase::commit(const QList<BatchOperation> &operations)
{
    // Succeeds without asking the service, even while it cannot be reached.
    if (operations.isEmpty())
        return VoidFuture::resolved(Unit{});
    // What the protocol cannot carry, every store refuses anyway (it keeps far fewer levels): the
    // store's own refusal, here.
    for (const BatchOperation &w : operations) {
        // The document's own map counts as the first level, so its data may hold kMaxDepth - 1
        // levels of maps and lists in all.
        if (w.kind == BatchOperation::Kind::Set && deeperThan(Value(w.data), kMaxDepth - 1))
            return VoidFuture::failed(qv::cloud::tooDeep(QStringLiteral("Document %1").arg(w.path)));
    }
    return done(m_connection->request(
        op::kDocCommit, QCborMap{{QStringLiteral("wid"), newWriteId()}, {QStringLiteral("ops"), encodeWrites(operations)}}));
}

Future<QList<DocumentSnapshot>> RemoteDocumentDatabase::getDocuments(const QStringList &paths)
{
    QList<Future<QList<DocumentSnapshot>>> parts;
    // 2500 paths make three requests, of 1000, 1000 and 500; they go out without waiting for one
    // another.
    for (qsizetype first = 0; first < paths.size(); first += kPathsPerRequest) {
        QCborArray list;
        for (const QString &path : paths.mid(first, kPathsPerRequest))
            list.append(text(path));
        parts.append(answer<QList<DocumentSnapshot>>(
            m_connection->requestCbor(op::kDocGetAll, QCborMap{{QStringLiteral("paths"), list}}),
            [expected = std::min(kPathsPerRequest, paths.size() - first)](const QByteArray &reply) {
                QList<DocumentSnapshot> docs = decodeDocuments(readCbor(reply)).docs;
                // The lists are joined into one below, so a missing or extra document would shift
                // those after it against the paths asked for.
                if (docs.size() != expected)
                    throw protocolError(QStringLiteral("a getAll answer holds another number of documents than asked"));
                return docs;
            }));
    }
    return whenAll(parts).map([](const QList<QList<DocumentSnapshot>> &lists) {
        QList<DocumentSnapshot> all;
        for (const QList<DocumentSnapshot> &l : lists)
            all += l;
        return all;
    });
}

Future<qsizetype> RemoteDocumentDatabase::readPages(const DocumentQuery &query, int pageSize,
                                                   std::function<void(const QuerySnapshot &)> onPage)
{
    // A page size that is not positive is left to the base class to deal with.
    if (pageSize <= 0)
        return DocumentDatabase::readPages(query, pageSize, std::move(onPage));
    const QCborMap args{{QStringLiteral("q"), encodeQuery(query)}, {QStringLiteral("size"), pageSize}};
    // The pages come as parts on the connection's worker, where onPage runs; the closing answer
    // holds only the count.
    return answer<qsizetype>(m_connection->requestStream(op::kDocPages, args,
                                                         [onPage](const QByteArray &page) {
                                                             // Decoded even without an onPage, so a malformed
                                                             // page fails the reading either way.
                                                             const QuerySnapshot docs = readDocuments(page, KeptDocuments::NotKept);
                                                             if (onPage)
                                                                 onPage(docs);
                                                         }),
                             [](const QByteArray &reply) {
                                 const QCborValue read = readCbor(reply).toMap().value(QLatin1StringView("read"));
                                 // A missing "read" is no integer either and fails here, where
                                 // converting it would have given 0.
                                 if (!read.isInteger() || read.toInteger() < 0)
                                     throw protocolError(QStringLiteral("a paged reading's \"read\" is no count"));
                                 return qsizetype(read.toInteger());
                             });
}

VoidFuture RemoteDocumentDatabase::commitInOrder(const QList<QList<BatchOperation>> &batches,
                                                 std::function<void(qsizetype)> onCommitted)
{
    // All batches are checked before the first is sent, so a document too deep in the last one
    // fails the call with nothing committed.
    for (const QList<BatchOperation> &operations : batches) {
        for (const BatchOperation &w : operations) {
            if (w.kind == BatchOperation::Kind::Set && deeperThan(Value(w.data), kMaxDepth - 1))
                return VoidFuture::failed(qv::cloud::tooDeep(QStringLiteral("Document %1").arg(w.path)));
        }
    }
    return std::make_shared<CommitChain>(m_connection, batches, std::move(onCommitted))->run();
}

Future<DataSnapshot> RemoteRealtimeDatabase::get(const RealtimeQuery &query)
{
    return answer<DataSnapshot>(m_connection->requestCbor(op::kTreeGet, QCborMap{{QStringLiteral("q"), encodeTreeQuery(query)}}),
                                readSnapshot);
}

StreamSubscription RemoteRealtimeDatabase::listen(const RealtimeQuery &query, QObject *ctx,
                                                  std::function<void(const DataSnapshot &)> onData,
                                                  std::function<void(const Error &)> onError)
{
    return listenDecoded<DataSnapshot>(m_connection, op::kTreeListen, QCborMap{{QStringLiteral("q"), encodeTreeQuery(query)}},
                                       ctx, std::move(onData), std::move(onError), treeResults());
}

VoidFuture RemoteRealtimeDatabase::set(const QString &path, const Value &value)
{
    return done(m_connection->request(op::kTreeSet, QCborMap{{QStringLiteral("wid"), newWriteId()},
                                                              {QStringLiteral("path"), text(path)},
                                                              {QStringLiteral("value"), encodeValue(value)}}));
}

VoidFuture RemoteRealtimeDatabase::update(const RecordMap &pathsToValues)
{
    // Nothing to write, so it succeeds without a request.
    if (pathsToValues.isEmpty())
        return VoidFuture::resolved(Unit{});
    return done(m_connection->request(
        op::kTreeUpdate, QCborMap{{QStringLiteral("wid"), newWriteId()}, {QStringLiteral("values"), encodeMap(pathsToValues)}}));
}

Future<TransactionResult> RemoteRealtimeDatabase::runTransaction(const QString &path, TransactionHandler handler,
                                                                 TransactionCompanion alongside)
{
    auto t = std::make_shared<Transaction>();
    t->connection = m_connection;
    // Normalized once here, since the path is also the key of the queue: different spellings of
    // one node must meet in the same queue.
    t->path = normalizePath(path);
    t->handler = std::move(handler);
    t->alongside = std::move(alongside);
    Future<TransactionResult> out = t->promise.future();
    // Kept as a function because the first read may have to wait for the transaction ahead; a
    // value read earlier would likely be out of date by then.
    const auto begin = [t] {
        RealtimeQuery node;
        node.path = t->path;
        t->connection->request(op::kTreeGet, QCborMap{{QStringLiteral("q"), encodeTreeQuery(node)}})
            .onComplete([t](const QCborValue *reply, const Error *error) {
                if (!reply) {
                    t->promise.reject(*error);
                    return;
                }
                Value current;
                try {
                    current = decodeSnapshot(*reply).value;
                } catch (const Error &e) {
                    t->promise.reject(e);
                    // Further rounds do not come back here; attempt() goes on with the value in
                    // the swap's reply.
                    return;
                }
                attempt(t, current);
            });
    };
    // Queued behind this client's last transaction on the node.
    VoidPromise ended;
    // Already complete, so a transaction with none ahead of it begins at once.
    VoidFuture before = VoidFuture::resolved(Unit{});
    quint64 ticket = 0;
    {
        // Looking up the last in the queue and taking its place happen under one lock; otherwise
        // two callers could wait for the same transaction and then run side by side.
        QMutexLocker lock(&m_queues->mutex);
        ticket = m_queues->next++;
        if (m_queues->last.contains(t->path))
            before = m_queues->last.value(t->path).second;
        m_queues->last.insert(t->path, {ticket, ended.future()});
    }
    // Runs on success and failure alike, so a failed transaction does not hold up those behind it.
    out.onComplete([queues = m_queues, path = t->path, ticket, ended](const TransactionResult *, const Error *) {
        {
            QMutexLocker lock(&queues->mutex);
            // Removed only by the last in the queue. With tickets 7 and 8 on one path, the end of
            // 7 finds 8 there and leaves it; the end of 8 removes the entry, so the map does not
            // keep finished paths.
            if (queues->last.value(path).first == ticket)
                queues->last.remove(path);
        }
        // Outside the lock, as this can start the next transaction within the call, and one that
        // fails at once comes back to take the same lock.
        ended.resolve(Unit{});
    });
    before.onComplete([begin](const Unit *, const Error *) { begin(); });
    return out;
}

QString RemoteRealtimeDatabase::generatePushKey()
{
    // Made locally from the current time, without a request, so it also works while the service
    // cannot be reached.
    return m_keys.next(Clock::nowMs());
}

} // namespace qv::cloud::remote
