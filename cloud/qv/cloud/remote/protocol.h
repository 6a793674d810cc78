#pragma once

// The store service's protocol: what a console (or a telemetry client) and `quorvane-server` say to
// each other over one long-lived WebSocket connection with TLS. This file is the protocol's one
// statement; the service and its client both encode and decode through it.
//
// Transport. Every message is one binary WebSocket message holding one CBOR map (RFC 8949); a text
// message, a message that is not one well-formed map, or one larger than kMaxFrameBytes is a
// protocol error. The WebSocket's own ping and pong are the heartbeat.
//
// Frames, client to service:
//   {"id": n, "op": text, "a": map}        a request; n > 0, unique among the connection's requests
//                                          in flight ("a" may be absent: no arguments)
// Frames, service to client:
//   {"id": n, "r": any}                    the request's answer
//   {"id": n, "e": error}                  the request's refusal or failure
//   {"sub": n, "d": any}                   a listener's result (n: the id of the request that
//                                          started it), the current one first, then each change
//                                          (see "Listener changes" below)
//   {"sub": n, "e": error}                 the listener has failed and ended
//   {"ev": text, ...}                      an event of the connection (kEventSignedOut,
//                                          kEventStoreState with "connected": bool)
// error = {"code": text, "reason": text, "message": text} (reason may be empty).
//
// The first request of a connection must be "hello" with {"protocol": kProtocolVersion, "app": the
// cloud app's name, "token": a session token or absent}; the service answers {"protocol": n,
// "user": user or null, "connected": bool} with n the version the connection speaks from then on
// (the client's, from kOldestProtocolVersion up to its own), or refuses a version it does not speak
// ("failed-precondition", reason "protocol-version") and closes. A connection with no session may
// only sign in, ask for a reset mail or a sign-in link mail.
//
// Values travel exactly: null, booleans, integers (CBOR integers, 64 bits), doubles (always CBOR
// floats, -0.0 and NaN included, so 1 and 1.0 stay apart), texts (U+0000 included), lists (arrays),
// maps (CBOR maps whose text keys keep their order; a key twice is an error), geographic points
// (tag kTagGeoPoint over [latitude, longitude]) and the merge's field-removal marker (tag
// kTagFieldDelete over null). Nesting deeper than kMaxDepth levels is an error.
//
// Writes carry "wid", an id the client makes (at most kMaxWriteIdBytes of text): the same write sent
// again after its answer was lost, to any service on the same store, is the same write; the store
// answers it as the first time and does it once (qv/cloud/write_ids.h).
//
//
// Telemetry feeders (telemetry_access.h; since protocol 2). A connection with no session may prove a
// telemetry key instead (op::kTelemetrySignIn); a wrong or withdrawn key is refused
// ("permission-denied", reason "telemetry-key") and counted like a failed sign-in of the client
// address. The connection is then its key's feeder until it closes: it may only read its key's
// customers' log records and fences (doc.get, doc.query) and module registry (tree.get), and write
// their log records and module summaries together (op::kTelemetryWrite); anything else is refused
// ("permission-denied"). A key withdrawn meanwhile closes its connections (close code 1008).
//
//
// Listener changes (since protocol 3). After the first result of a tree listener (op::kTreeListen)
// or a query listener (op::kDocListenQuery), whole, the service may push instead only what changed
// since the result it pushed last: a body tagged kTagTreeChange (tree_changes.h), which the client
// applies to the last result it has and which gives exactly the result a read would. A whole
// result comes again whenever the change would not be smaller; nothing comes when nothing
// changed. To a connection of protocol 2 every result goes whole.

#include "qv/cloud/auth.h"
#include "qv/cloud/document_database.h"
#include "qv/cloud/realtime_database.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <optional>

namespace qv::cloud::remote {

// 2: telemetry feeders' keys and writes. 3: tree and query listeners' changes; paged readings,
// chains of commits and reads of many documents (doc.pages, doc.commits, doc.getAll).
inline constexpr int kProtocolVersion = 3;
// The oldest version the service still speaks to, and the first that hears listener changes.
inline constexpr int kOldestProtocolVersion = 2;
inline constexpr int kListenerChangesSince = 3;
// One message, either way: a batch's 16 MiB and what frames it.
inline constexpr qsizetype kMaxFrameBytes = 20 * 1024 * 1024;
// Levels of nested lists and maps a value may have on the wire (the stores keep at most 100).
inline constexpr int kMaxDepth = 512;
inline constexpr qsizetype kMaxWriteIdBytes = 64;
inline constexpr quint64 kTagGeoPoint = 40001;
inline constexpr quint64 kTagFieldDelete = 40002;
// 40003 is a text's UTF-16 form (protocol.cpp).
inline constexpr quint64 kTagTreeChange = 40004;

// The operations (a request's "op") with their arguments ("a") and answers ("r").
namespace op {
// {protocol, app, token?} -> {protocol, user|null, connected}
inline constexpr QLatin1StringView kHello{"hello"};
// {email, password} -> {user, token}
inline constexpr QLatin1StringView kSignIn{"auth.signIn"};
// {} -> null: ends the connection's session
inline constexpr QLatin1StringView kSignOut{"auth.signOut"};
// {email} -> null
inline constexpr QLatin1StringView kResetMail{"auth.resetMail"};
// {email, continueUrl} -> null
inline constexpr QLatin1StringView kSignInLinkMail{"auth.linkMail"};
// {path} -> document
inline constexpr QLatin1StringView kDocGet{"doc.get"};
// {q: query} -> [document]
inline constexpr QLatin1StringView kDocQuery{"doc.query"};
// {wid, ops: [write]} -> null
inline constexpr QLatin1StringView kDocCommit{"doc.commit"};
// {paths: [text]} -> [document], in the order of the paths (DocumentDatabase::getDocuments)
inline constexpr QLatin1StringView kDocGetAll{"doc.getAll"};
// A paged reading (DocumentDatabase::readPages) run by the service next to its store: {q: query,
// size: page size} -> pushes of [document], one a page in order ("sub": the request's id), then the
// answer {read: number of documents}. The service reads pages only while the client keeps up
// with the pages sent before them, and may read several in one query of the store
// (DocumentDatabase::readEncodedPages).
inline constexpr QLatin1StringView kDocPages{"doc.pages"};
// Commits in order (DocumentDatabase::commitInOrder), several to a request: {wid, chain: text,
// batches: [{wid, ops: [write]}]} -> {committed: n, error?: error}. The service commits a chain's
// batches one after the other, each as doc.commit would with its own write id (a store may write a
// request's batches in one transaction, each still whole or not at all), its requests in the
// order they came; after a batch of the chain has failed, no later batch of it is written (those
// of later requests of the chain answer committed 0 with the failure). "committed" counts this
// request's batches written before the first that failed.
inline constexpr QLatin1StringView kDocCommits{"doc.commits"};
// {path} -> null, then pushes of document
inline constexpr QLatin1StringView kDocListen{"doc.listen"};
// {q: query} -> null, then pushes of [document]
inline constexpr QLatin1StringView kDocListenQuery{"doc.listenQuery"};
// {q: treeQuery} -> snapshot
inline constexpr QLatin1StringView kTreeGet{"tree.get"};
// {q: treeQuery} -> null, then pushes of snapshot
inline constexpr QLatin1StringView kTreeListen{"tree.listen"};
// {wid, path, value} -> null
inline constexpr QLatin1StringView kTreeSet{"tree.set"};
// {wid, values: {path: value}} -> null
inline constexpr QLatin1StringView kTreeUpdate{"tree.update"};
// A transaction's compare-and-set: {wid, path, expect, value?, also: {path: value}} ->
// {committed, snap}. Stores "value" (and "also" beside it) only when the node holds exactly
// "expect"; else (or with no "value": the handler left the node) answers committed false with the
// node as it is, for the client to run its handler again on.
inline constexpr QLatin1StringView kTreeSwap{"tree.swap"};
// {sub} -> null: ends the listener that request `sub` started
inline constexpr QLatin1StringView kUnlisten{"unlisten"};
// {key} -> {customers: [text]}: the connection becomes the key's telemetry feeder
inline constexpr QLatin1StringView kTelemetrySignIn{"telemetry.signIn"};
// The feeder's write: {wid, ops: [write], summaries: {path: value}, fences: query, known: [document]}
// -> {written: bool, fences: [document] | null}. In one transaction, provided the fences the query
// reads are still "known": the documents (log records, each stored through the store's own write,
// which computes its index keys from its body) and the summaries (absolute tree paths
// customer/<c>/module/<m>/lastData to values). When the fences have changed, nothing is written and
// the fences as stored come back.
inline constexpr QLatin1StringView kTelemetryWrite{"telemetry.write"};
} // namespace op

inline constexpr QLatin1StringView kEventSignedOut{"signed-out"};
inline constexpr QLatin1StringView kEventStoreState{"store"};

// Thrown by the decoders for anything that breaks the schema: invalid-argument, reason "protocol".
Error protocolError(const QString &what);

// Values.
QCborValue encodeValue(const Value &value);
Value decodeValue(const QCborValue &value);
QCborValue encodeMap(const RecordMap &map);
RecordMap decodeMap(const QCborValue &value);

// Failures.
QCborMap encodeError(const Error &error);
Error decodeError(const QCborValue &value);

// The interfaces' own types.
QCborValue encodeUser(const std::optional<AuthUser> &user);
std::optional<AuthUser> decodeUser(const QCborValue &value);
QCborMap encodeDocument(const DocumentSnapshot &doc);
DocumentSnapshot decodeDocument(const QCborValue &value);
QCborValue encodeDocuments(const QuerySnapshot &snapshot);
// The bytes of encodeDocuments(snapshot).toCbor(), written straight out: a query's answer can hold
// thousands of records, and a tree of QCborValue costs an allocation per text and a key search per
// map member. For encodeReplyCbor and encodePushCbor.
QByteArray writeDocuments(const QuerySnapshot &snapshot);
// encodeReply(id, encodeDocuments(snapshot)) and encodePush(sub, encodeDocuments(snapshot)) written
// straight out.
QByteArray encodeDocumentsReply(quint64 id, const QuerySnapshot &snapshot);
// The bytes writeDocuments writes for one of a query's documents.
QByteArray writeDocument(const DocumentSnapshot &doc);
QByteArray encodeDocumentsPush(quint64 sub, const QuerySnapshot &snapshot);
// The reply and the push of documents written already (DocumentDatabase::runEncodedQuery,
// readEncodedPage): the frame around them, with no copy of each.
QByteArray encodeDocumentsReply(quint64 id, const EncodedPage &page);
QByteArray encodeDocumentsPush(quint64 sub, const EncodedPage &page);
// Appends the bytes writeDocument writes for the document.
void appendDocument(QByteArray &out, const DocumentSnapshot &doc);
// The page of these documents (DocumentDatabase::readEncodedPage).
EncodedPage encodePage(const QuerySnapshot &snapshot);
// These documents, `asked` of them read at once for a paged reading, as pages of pageSize
// (DocumentDatabase::readEncodedPages, pagesOf).
QList<EncodedPage> encodePages(const QuerySnapshot &snapshot, qsizetype asked, int pageSize);
// Appends the bytes writeDocument writes for the existing document `id` of the collection (both
// UTF-8) stored as `body` (tagged JSON, as decodeBody reads it), made straight from the stored
// bytes, and returns true; or appends nothing and returns false where the body holds what only
// the reader may judge (an escape, a repeated member name, a tagged form, a malformed text):
// the caller then decodes it and writes the decoded document.
bool appendStoredDocument(QByteArray &out, QByteArrayView collectionPathUtf8, QByteArrayView idUtf8,
                          QByteArrayView body);
QuerySnapshot decodeDocuments(const QCborValue &value);
QCborMap encodeQuery(const DocumentQuery &query);
DocumentQuery decodeQuery(const QCborValue &value);
QCborValue encodeWrites(const QList<BatchOperation> &operations);
QList<BatchOperation> decodeWrites(const QCborValue &value);
QCborMap encodeTreeQuery(const RealtimeQuery &query);
RealtimeQuery decodeTreeQuery(const QCborValue &value);
QCborMap encodeSnapshot(const DataSnapshot &snapshot);
DataSnapshot decodeSnapshot(const QCborValue &value);

// The readers of an answer's or a push's body as its bytes (Frame::bodyCbor: one CBOR item) give
// the interfaces' types straight, with no QCborValue tree between: a query's answer can hold
// thousands of records. They take and refuse what the decoders above take and refuse from the
// same bytes, and refuse bytes after the item, an integer beyond 64 bits and invalid UTF-8.
Value readValue(const QByteArray &cbor);
DocumentSnapshot readDocument(const QByteArray &cbor);
// A query's documents are kept, as read, for the next answers holding the same bytes (a listener's
// next result, a page read again); a paged reading's pages, read once, keep none.
enum class KeptDocuments { Kept, NotKept };
QuerySnapshot readDocuments(const QByteArray &cbor, KeptDocuments kept = KeptDocuments::Kept);
// How many documents this thread keeps as read (the ones kept twice, in both generations, twice).
qsizetype documentsKeptOnThisThread();
DataSnapshot readSnapshot(const QByteArray &cbor);
// The body as a value tree, for the decoders above.
QCborValue readCbor(const QByteArray &cbor);

// One received frame.
struct Frame
{
    enum class Kind { Request, Reply, Failure, Push, PushFailure, Event };
    Kind kind = Kind::Request;
    quint64 id = 0;      // the request's id; for pushes, the listener's
    QString op;          // requests
    QCborMap args;       // requests
    QCborValue body;     // replies, pushes (FrameBody::Tree)
    QByteArray bodyCbor; // replies, pushes (FrameBody::Bytes): the body's bytes as they came
    Error error;         // failures
    QString event;       // events
    QCborMap eventBody;  // events: the whole frame
};

// How decodeFrame gives a reply's or push's body: as a value tree (Frame::body), or as its bytes
// (Frame::bodyCbor), left for the readers above or readCbor; the client reads bodies that way.
enum class FrameBody { Tree, Bytes };

// Decodes one message; throws protocolError for anything that is not a frame of this schema (with
// FrameBody::Bytes the body's own schema is its reader's to judge).
Frame decodeFrame(const QByteArray &message, FrameBody body = FrameBody::Tree);

QByteArray encodeRequest(quint64 id, QLatin1StringView operation, const QCborMap &args);
QByteArray encodeReply(quint64 id, const QCborValue &result);
QByteArray encodeFailure(quint64 id, const Error &error);
QByteArray encodePush(quint64 sub, const QCborValue &data);
// encodeReply and encodePush of a body already in CBOR (one well-formed item).
QByteArray encodeReplyCbor(quint64 id, const QByteArray &result);
QByteArray encodePushCbor(quint64 sub, const QByteArray &data);
QByteArray encodePushFailure(quint64 sub, const Error &error);
QByteArray encodeEvent(QLatin1StringView event, QCborMap body = {});

// A field of a request's arguments, of the kind asked for; throws protocolError when it is absent
// or of another kind.
QString textArg(const QCborMap &args, QLatin1StringView key);
qint64 integerArg(const QCborMap &args, QLatin1StringView key);
bool boolArg(const QCborMap &args, QLatin1StringView key);
QCborValue anyArg(const QCborMap &args, QLatin1StringView key);

} // namespace qv::cloud::remote
