/*
 * Builds, on first use, an embedded store in a temporary folder and gives tests two ways into the
 * same data: the cloud apps, signed in as an ordinary user, and administrator handles that seed
 * and check it. store() does the building, and the helpers of TestStore wait for each database
 * call, so a seed is complete before the next statement runs. closeStore() takes it all down when
 * the Qt application ends. Recorder does not depend on the store: it collects the values and
 * errors of a stream so that a test can count them.
 */
#pragma once

// A store on a temporary file with one signed-in user of the customer "c1" on both cloud apps, as
// after a sign-in, plus administrator handles for seeding. One per test program; tests clear the
// collections they use.

#include "functions/user_preferences.h"

#include "support/test_support.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/embedded/auth_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/secrets.h>
#include <qv/clock.h>
#include <qv/settings.h>

#include <QTemporaryDir>

#include <memory>

namespace feedstest {

inline const QString kCustomer = QStringLiteral("c1");
inline const QString kOtherCustomer = QStringLiteral("c2");
inline const QString kEmail = QStringLiteral("ana@example.com");

struct TestStore
{
    // Declared first so that it is destroyed last: the database handles and the engine are
    // released before the folder holding store.sqlite is deleted.
    QTemporaryDir dir;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> engine;
    std::shared_ptr<qv::cloud::DocumentDatabase> docs; // administrator: seeding and checking
    std::shared_ptr<qv::cloud::RealtimeDatabase> tree; // administrator

    QString customerPath(const QString &collection) const
    {
        return QStringLiteral("customerData/") + kCustomer + QStringLiteral("/") + collection;
    }

    void put(const QString &collectionPath, const QString &id, const qv::RecordMap &fields) const
    {
        qvtest::await(docs->collection(collectionPath).doc(id).set(fields, false));
    }
    // Queues the documents in one batch and waits once, for the commit, where repeated put() calls
    // would wait once per document.
    void putAll(const QString &collectionPath, const QList<std::pair<QString, qv::RecordMap>> &documents) const
    {
        auto batch = docs->batch();
        for (const auto &[id, fields] : documents)
            batch.set(docs->collection(collectionPath).doc(id), fields, false);
        qvtest::await(batch.commit());
    }
    void remove(const QString &collectionPath, const QString &id) const
    {
        qvtest::await(docs->collection(collectionPath).doc(id).remove());
    }
    qv::cloud::DocumentSnapshot get(const QString &collectionPath, const QString &id) const
    {
        return qvtest::await(docs->collection(collectionPath).doc(id).get());
    }
    QStringList ids(const QString &collectionPath) const
    {
        QStringList out;
        for (const auto &d : qvtest::await(docs->collection(collectionPath).get()).docs)
            out << d.id;
        return out;
    }
    // Reads the collection to learn the ids, then removes them in one batch. An empty collection
    // still commits, with nothing in the batch.
    void clear(const QString &collectionPath) const
    {
        const auto all = qvtest::await(docs->collection(collectionPath).get());
        auto batch = docs->batch();
        for (const auto &d : all.docs)
            batch.remove(docs->collection(collectionPath).doc(d.id));
        qvtest::await(batch.commit());
    }
    void clearCustomer(const QStringList &collections) const
    {
        for (const QString &c : collections)
            clear(customerPath(c));
    }
    // Tests pass a null qv::Value to empty a path, after which readTree() gives null for it.
    void setTree(const QString &path, const qv::Value &value) const { qvtest::await(tree->ref(path).set(value)); }
    qv::Value readTree(const QString &path) const { return qvtest::await(tree->ref(path).get()).value; }
};

// Returns a reference to the pointer, so store() can fill it and closeStore() can reset it.
// store() keeps a copy of its own, so it must not be called once closeStore() has run.
inline TestStore *&storeInstance()
{
    static TestStore *instance = nullptr;
    return instance;
}

// Ends the store's thread while the application still runs, then removes the temporary folder.
inline void closeStore()
{
    // The apps work on the same store file, so they go before the engine and the folder that the
    // TestStore owns.
    qv::cloud::CloudApp::deleteAllApps();
    delete storeInstance();
    storeInstance() = nullptr;
}

// The lambda runs once, on the first call, and later calls return the same object. Data one test
// leaves behind is therefore still there for the next.
inline TestStore &store()
{
    static TestStore *s = [] {
        auto *t = new TestStore;
        storeInstance() = t;
        qAddPostRoutine(closeStore);
        const QString path = t->dir.filePath(QStringLiteral("store.sqlite"));
        qv::InstallationSettings settings;
        settings.storePath = path;
        settings.outboxPath = t->dir.filePath(QStringLiteral("outbox"));
        settings.standardModelEditors = {kEmail};
        // Settings and preferences point into the temporary folder before the store opens or an
        // app starts, so both find the test's paths from the beginning.
        qv::InstallationSettings::setInstance(settings);
        UserPreferences::openAt(t->dir.filePath(QStringLiteral("prefs.json")));

        t->engine = qv::cloud::embedded::EmbeddedStore::open(path);
        qvtest::await(t->engine->ready());
        t->docs = t->engine->adminDocumentDatabase();
        t->tree = t->engine->adminRealtimeDatabase();

        const QString uid = QStringLiteral("uid-ana");
        // The account is inserted directly as a row, with no sign-up call. The text hashed here
        // must stay equal to the one passed to signInWithEmailAndPassword() below, or the setup
        // fails.
        qvtest::await(t->engine->run<qv::Unit>([uid](qv::cloud::embedded::StoreContext &ctx) {
            qv::cloud::embedded::authstore::UserRow row;
            row.uid = uid;
            row.email = kEmail;
            row.displayName = QStringLiteral("Ana");
            row.passwordHash = qv::cloud::secrets::hashPassword(QStringLiteral("segredo1"));
            row.createdMs = qv::Clock::nowMs();
            qv::cloud::embedded::authstore::insertUser(ctx.db(), row);
            return qv::Unit{};
        }));
        // Ties the user to customer c1 with type 0. A registry test sets type to 1 to have a
        // commit refused and then puts 0 back.
        t->setTree(QStringLiteral("usr/") + uid,
                   qv::RecordMap{{QStringLiteral("bid"), kCustomer}, {QStringLiteral("type"), 0},
                                 {QStringLiteral("usrGp"), QStringLiteral("0")}});

        const qv::RecordMap options{{QStringLiteral("storePath"), path}};
        // Both apps get the path the engine was opened with, so what a test seeds through docs and
        // tree is what the signed-in user reads.
        for (const QString &name : {qv::cloud::kWindowsAppName, qv::cloud::kDefaultAppName}) {
            auto app = qvtest::await(qv::cloud::CloudApp::initializeApp(name, options));
            qvtest::await(app->auth()->signInWithEmailAndPassword(kEmail, QStringLiteral("segredo1")));
        }
        UserPreferences::instance().setString(QStringLiteral("bid"), kCustomer);
        return t;
    }();
    return *s;
}

// Everything a live read hands its listener, in order.
template<class T>
class Recorder
{
public:
    void listen(const qv::StreamController<T> &controller)
    {
        // The callbacks hold the shared state and not this, so an event delivered after the
        // Recorder is gone still writes into live memory.
        auto s = m_state;
        m_subscription = controller.listen(
            nullptr, [s](const T &v) { s->data.append(v); }, [s](const qv::Error &e) { s->errors.append(e); });
    }
    void cancel() { m_subscription.cancel(); }

    const QList<T> &data() const { return m_state->data; }
    const QList<qv::Error> &errors() const { return m_state->errors; }
    qsizetype count() const { return m_state->data.size(); }
    // Needs at least one recorded value, since QList::last() may not be called on an empty list.
    // Check count() or settleAt() first.
    const T &last() const { return m_state->data.last(); }

    // Waits for at least n events, then lets the queue drain, so that a test can tell "exactly n"
    // from "at least n".
    bool settleAt(qsizetype n, int settleMs = 400) const
    {
        // With n = 2, a third event arriving during the pump gives false, and so does a wait that
        // ends with only one event.
        const bool reached = qvtest::waitUntil([&] { return count() >= n; });
        qvtest::pump(settleMs);
        return reached && count() == n;
    }

private:
    struct State
    {
        QList<T> data;
        QList<qv::Error> errors;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    qv::StreamSubscription m_subscription;
};

// The timestamp is dt times 1000: a dt of 1700000000 gives 1700000000000. The pairs in more are
// inserted after the three standard fields.
inline qv::RecordMap logRecord(const QString &module, qint64 dt, std::initializer_list<std::pair<QString, qv::Value>> more = {})
{
    qv::RecordMap r{{QStringLiteral("TL"), module}, {QStringLiteral("DT"), dt}, {QStringLiteral("timestamp"), dt * 1000}};
    for (const auto &[k, v] : more)
        r.insert(k, v);
    return r;
}

// The time comes first: dt 1700000000 and module "M" give "1700000000_M".
inline QString logId(const QString &module, qint64 dt)
{
    return QString::number(dt) + QStringLiteral("_") + module;
}

} // namespace feedstest
