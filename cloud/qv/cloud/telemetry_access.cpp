/*
 * Judges a feeder's reads and writes by matching path segments against its key's customers, and
 * makes and hashes the keys. The mayRead tests answer yes or no; the requireRead functions turn a
 * no into a permission error. A tree path passes on its first three segments, so what is read
 * there still has to go through visibleTree, which cuts it down to the visible leaves.
 * FailedKeyAttempts is the state sign-ins share: requireAllowed runs before a key is looked up,
 * countFailure after a failed lookup.
 */
#include "qv/cloud/telemetry_access.h"

#include "qv/cloud/cloud_app.h"
#include "qv/cloud/embedded/auth_store.h"
#include "qv/cloud/embedded/provisioning.h"
#include "qv/cloud/secrets.h"
#include "qv/cloud/store_paths.h"
#include "qv/cloud/failure_reasons.h"
#include "qv/cloud/write_limits.h"

#include <algorithm>

namespace qv::cloud::telemetry {

namespace {

using qv::cloud::splitPath;

const QString kCustomerData = QStringLiteral("customerData");
const QString kLogData = QStringLiteral("logData");
const QString kBoundedFence = QStringLiteral("boundedFence");

Error denied(const QString &path)
{
    return Error::of(QStringLiteral("permission_denied at /%1: %2.").arg(path, kPermissionDeniedMessage),
                     QStringLiteral("permission-denied"));
}

// Tests the first three segments only; callers fix the exact length themselves, 3 for a collection
// and 4 for a document. Reads pass fencesToo as true, writes as false, which leaves the fences
// read-only to a feeder.
bool isCustomerCollection(const QStringList &s, const QStringList &customers, bool fencesToo)
{
    return s.size() >= 3 && s.at(0) == kCustomerData && customers.contains(s.at(1))
           && (s.at(2) == kLogData || (fencesToo && s.at(2) == kBoundedFence));
}

// customer/<c>/module/<m>/lastData
bool isSummary(const QStringList &s, const QStringList &customers)
{
    return s.size() == 5 && s.at(0) == QLatin1String("customer") && customers.contains(s.at(1))
           && s.at(2) == QLatin1String("module") && s.at(4) == QLatin1String("lastData");
}

// Of one module's node, what a feeder sees.
Value visibleModule(const Value &module)
{
    if (!module.isMap())
        return Value();
    RecordMap out;
    for (const auto &e : module.toMap()) {
        if (e.key == QLatin1String("active") || e.key == QLatin1String("fleetid")) {
            // A map or list under these two names is left out whole, so nothing nested beneath
            // them reaches a feeder.
            if (!e.value.isMap() && !e.value.isList())
                out.insert(e.key, e.value);
        } else if (e.key == QLatin1String("lastData")) {
            out.insert(e.key, e.value);
        }
    }
    // A module with nothing visible becomes null, which visibleTree takes as the sign to leave its
    // key out.
    return out.isEmpty() ? Value() : Value(out);
}

} // namespace

NewKey makeKey()
{
    NewKey k;
    k.id = qv::cloud::secrets::randomAlphanumeric(12);
    k.key = QStringLiteral("qvt_%1_%2").arg(k.id, qv::cloud::secrets::randomToken(32));
    k.hash = keyHash(k.key);
    return k;
}

QString keyHash(const QString &key)
{
    return qv::cloud::secrets::tokenHash(key);
}

QStringList requireKeyCustomers(const QStringList &customers)
{
    QStringList out;
    for (const QString &c : customers) {
        embedded::provisioning::requireCustomerKey(c);
        // Repeats are dropped and the rest sorted, so b, a, b and a, b give the same list.
        if (!out.contains(c))
            out << c;
    }
    if (out.isEmpty())
        throw Error::of(QStringLiteral("A telemetry key is made for one customer or more."), QStringLiteral("invalid-argument"));
    std::sort(out.begin(), out.end());
    return out;
}

Error keyRefused()
{
    return Error::of(QStringLiteral("The telemetry key is not valid (wrong, or withdrawn)."),
                     QStringLiteral("permission-denied"), QStringLiteral("telemetry-key"));
}

bool mayReadDocuments(const QString &collectionPath, const QStringList &customers)
{
    const QStringList s = splitPath(collectionPath);
    // Exactly three segments: customerData/c/logData passes, while the same path with a document
    // id after it is refused.
    return s.size() == 3 && isCustomerCollection(s, customers, true);
}

bool mayReadDocument(const QString &documentPath, const QStringList &customers)
{
    const QStringList s = splitPath(documentPath);
    return s.size() == 4 && isCustomerCollection(s, customers, true);
}

bool mayReadTree(const QString &path, const QStringList &customers)
{
    const QStringList s = splitPath(path);
    // Deeper paths pass whatever they name, so customer/c/module/m/other is allowed here and then
    // reads as null through visibleTree.
    return s.size() >= 3 && s.at(0) == QLatin1String("customer") && customers.contains(s.at(1))
           && s.at(2) == QLatin1String("module");
}

void requireReadDocuments(const QString &collectionPath, const QStringList &customers)
{
    if (!mayReadDocuments(collectionPath, customers))
        throw denied(splitPath(collectionPath).join(QLatin1Char('/')));
}

void requireReadDocument(const QString &documentPath, const QStringList &customers)
{
    if (!mayReadDocument(documentPath, customers))
        throw denied(splitPath(documentPath).join(QLatin1Char('/')));
}

void requireReadTree(const QString &path, const QStringList &customers)
{
    if (!mayReadTree(path, customers))
        throw denied(splitPath(path).join(QLatin1Char('/')));
}

void requireWrites(const QList<BatchOperation> &documents, const RecordMap &summaries, const QStringList &customers)
{
    // Both groups are counted together, since the limit checks further down see the documents and
    // the summaries separately.
    if (documents.size() + summaries.size() > limits::kMaxWritesPerCommit)
        throw Error::of(QStringLiteral("A write holds %1 writes; at most %2 are written together.")
                            .arg(documents.size() + summaries.size())
                            .arg(limits::kMaxWritesPerCommit),
                        QStringLiteral("invalid-argument"), reasons::kTooLarge);
    for (const BatchOperation &op : documents) {
        const QStringList s = splitPath(op.path);
        if (op.kind != BatchOperation::Kind::Set || s.size() != 4 || !isCustomerCollection(s, customers, false))
            throw denied(s.join(QLatin1Char('/')));
    }
    for (const auto &e : summaries) {
        const QStringList s = splitPath(e.key);
        if (!isSummary(s, customers))
            throw denied(s.join(QLatin1Char('/')));
    }
    // Limits come after the path checks, so a write outside the key's customers is refused as
    // permission-denied even when it is also too large.
    if (!documents.isEmpty())
        limits::requireDocumentBatch(documents);
    if (!summaries.isEmpty())
        limits::requireTreeWrite(summaries);
}

Value visibleTree(const QStringList &segments, const Value &value)
{
    // customer/<c>/module: every module; customer/<c>/module/<m>: one; deeper: within one.
    if (segments.size() == 3) {
        if (!value.isMap())
            return Value();
        RecordMap out;
        for (const auto &e : value.toMap()) {
            Value m = visibleModule(e.value);
            if (!m.isNull())
                out.insert(e.key, std::move(m));
        }
        return out.isEmpty() ? Value() : Value(out);
    }
    if (segments.size() == 4)
        return visibleModule(value);
    // Needs at least five segments here. The caller must have passed the path through mayReadTree,
    // as a path of fewer than three segments would index past the end.
    const QString &leaf = segments.at(4);
    if (leaf == QLatin1String("lastData"))
        return value;
    // With exactly five segments the leaf itself was asked for; a longer path below active or
    // fleetid falls through to null.
    if ((leaf == QLatin1String("active") || leaf == QLatin1String("fleetid")) && segments.size() == 5 && !value.isMap()
        && !value.isList())
        return value;
    return Value();
}

void FailedKeyAttempts::requireAllowed(const QString &clientAddress)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_failures.find(clientAddress);
    if (it == m_failures.end())
        return;
    const qint64 now = m_clock.elapsed();
    // With a window of 60000 ms, a failure at 1000 still counts at 61000 and is dropped at 61001.
    it->removeIf([&](qint64 at) { return now - at > m_windowMs; });
    if (it->isEmpty()) {
        // Removing the emptied entry keeps the table from holding an address whose failures have
        // all expired. The iterator is invalid afterwards, hence the return.
        m_failures.erase(it);
        return;
    }
    // With a limit of 5, the fifth failure is still answered as a wrong key and the next attempt
    // is refused here.
    if (it->size() >= m_limit)
        throw qv::cloud::autherrors::tooManyRequests();
}

void FailedKeyAttempts::countFailure(const QString &clientAddress)
{
    QMutexLocker lock(&m_mutex);
    // The time comes from the monotonic clock started in the constructor, so changes of the system
    // time do not stretch or shorten the window. grantOfKey calls this from the store's thread,
    // hence the lock.
    m_failures[clientAddress].append(m_clock.elapsed());
}

} // namespace qv::cloud::telemetry
