// The store as the store service serves it, the same on both back ends: clients bound to a
// request's session see what the rules give that session's user and nothing once the session has
// ended; the authority's sessions, and its limits of failed sign-ins per e-mail address and per
// client address, whose counts no caller can take back.

#include "cloud/auth_backend.h"

#include <qv/clock.h>
#include <qv/cloud/served_store.h>
#include <qv/cloud/write_ids.h>

#include <list>

using qv::cloud::ServedStore;
using qv::cloud::SessionAuthority;
using qv::cloud::SessionIdentity;
using qv::cloud::StoreSession;
using qvtest::AuthBackend;
using qvtest::Backend;

namespace {

const QString kApp = QStringLiteral("service");
const QString kAna = QStringLiteral("ana@example.com");
const QString kBia = QStringLiteral("bia@example.com");
const QString kPassword = QStringLiteral("segredo-forte-1");
const QString kWrong = QStringLiteral("errada-123");

class ServedStoreContract : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        m_b = std::make_unique<AuthBackend>(GetParam());
        m_anaUid = m_b->createUser(kAna, kPassword, QStringLiteral("Ana"));
        m_biaUid = m_b->createUser(kBia, kPassword, QStringLiteral("Bia"), 0, QStringLiteral("b2"));
        m_b->configure(m_settings);
        m_settings.failedSignInLimit = 10;
        m_settings.failedSignInWindowMinutes = 15;
        m_served = qvtest::await(ServedStore::open(m_settings));
    }

    void TearDown() override
    {
        m_served.reset();
        m_b.reset();
    }

    SessionAuthority &authority() { return m_served->authority(); }

    SessionIdentity signIn(const QString &email, const QString &client = QStringLiteral("192.0.2.1"))
    {
        const StoreSession s = qvtest::await(authority().signIn(email, kPassword, kApp, QString(), client));
        return SessionIdentity{s.token, s.user.uid, s.user.email};
    }

    // The code of a sign-in's refusal; "ok" when it signed in.
    QString attempt(const QString &email, const QString &password, const QString &client)
    {
        const auto f = authority().signIn(email, password, kApp, QString(), client);
        if (!f.waitForFinished(20000))
            return QStringLiteral("no answer");
        return f.hasError() ? f.error().code : QStringLiteral("ok");
    }

    // Whether a document client of the identity reads the customer's log ("ok") or why not.
    QString readLog(const SessionIdentity &who, const QString &customer)
    {
        auto docs = m_served->documents([who] { return who; });
        const auto f = docs->collection(QStringLiteral("customerData/%1/logData").arg(customer)).get();
        if (!f.waitForFinished(20000))
            return QStringLiteral("no answer");
        return f.hasError() ? f.error().code : QStringLiteral("ok");
    }

    QString readBid(const SessionIdentity &who, const QString &uid)
    {
        auto tree = m_served->tree([who] { return who; });
        const auto f = tree->ref(QStringLiteral("usr/%1/bid").arg(uid)).get();
        if (!f.waitForFinished(20000))
            return QStringLiteral("no answer");
        return f.hasError() ? f.error().code : f.value().value.toString();
    }

    void writeLogs()
    {
        for (const char *customer : {"b1", "b2"}) {
            qvtest::await(m_b->adminDocuments()
                              ->collection(QStringLiteral("customerData/%1/logData").arg(QLatin1String(customer)))
                              .doc(QStringLiteral("n1"))
                              .set(qv::RecordMap{{"t", QString::fromLatin1(customer)}}, false));
        }
    }

    std::unique_ptr<AuthBackend> m_b;
    qv::InstallationSettings m_settings;
    std::shared_ptr<ServedStore> m_served;
    QString m_anaUid;
    QString m_biaUid;
};

std::string backendCase(const ::testing::TestParamInfo<Backend> &info)
{
    return qvtest::backendName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServedStoreContract, qvtest::kBothBackends, backendCase);

// Two sessions on one served store: each user reads its own customer's documents and account and
// nothing of the other's; nobody reads either, and an identity that names one user with another
// user's session is not the first user.
TEST_P(ServedStoreContract, EachSessionSeesWhatItsUsersRulesAllow)
{
    writeLogs();
    const SessionIdentity ana = signIn(kAna);
    const SessionIdentity bia = signIn(kBia);
    EXPECT_EQ(ana.uid, m_anaUid);
    EXPECT_EQ(bia.uid, m_biaUid);

    EXPECT_EQ(readLog(ana, QStringLiteral("b1")), "ok");
    EXPECT_EQ(readLog(ana, QStringLiteral("b2")), "permission-denied");
    EXPECT_EQ(readLog(bia, QStringLiteral("b2")), "ok");
    EXPECT_EQ(readLog(bia, QStringLiteral("b1")), "permission-denied");
    EXPECT_EQ(readLog(SessionIdentity{}, QStringLiteral("b1")), "permission-denied");
    EXPECT_EQ(readBid(ana, m_anaUid), "b1");
    EXPECT_EQ(readBid(ana, m_biaUid), "permission-denied");
    EXPECT_EQ(readBid(bia, m_biaUid), "b2");

    const SessionIdentity forged{bia.token, ana.uid, ana.email};
    EXPECT_EQ(readLog(forged, QStringLiteral("b1")), "permission-denied");
    const SessionIdentity madeUp{QStringLiteral("not-a-session"), ana.uid, ana.email};
    EXPECT_EQ(readLog(madeUp, QStringLiteral("b1")), "permission-denied");
}

// A session signed out through the authority is no longer alive, has no user, and its clients
// (one made before the sign-out included) are refused; other sessions go on.
TEST_P(ServedStoreContract, ASignedOutSessionIsDeadAndItsClientsRefused)
{
    writeLogs();
    const SessionIdentity ana = signIn(kAna);
    const SessionIdentity other = signIn(kAna);
    auto docs = m_served->documents([ana] { return ana; });
    const auto log = docs->collection(QStringLiteral("customerData/b1/logData"));
    EXPECT_EQ(qvtest::await(log.get()).docs.size(), 1);

    using Key = SessionAuthority::SessionKey;
    const QList<Key> keys{{ana.token, kApp}, {other.token, kApp}, {ana.token, QStringLiteral("other-app")},
                          {QStringLiteral("not-a-session"), kApp}};
    EXPECT_EQ(qvtest::await(authority().sessionsAlive(keys)), (QList<bool>{true, true, false, false}));

    qvtest::await(authority().signOut({ana.token}));
    EXPECT_EQ(qvtest::await(authority().sessionsAlive(keys)), (QList<bool>{false, true, false, false}));
    EXPECT_EQ(qvtest::awaitError(log.get()).code, "permission-denied");
    EXPECT_EQ(readLog(ana, QStringLiteral("b1")), "permission-denied");
    EXPECT_FALSE(qvtest::await(authority().sessionUser(ana.token, kApp)).has_value());
    EXPECT_EQ(readLog(other, QStringLiteral("b1")), "ok");
    const auto user = qvtest::await(authority().sessionUser(other.token, kApp));
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, m_anaUid);
    EXPECT_EQ(user->email, kAna);
}

// A session ended elsewhere (here: by another served store of the same store): once sessionsAlive
// finds it ended, the live listeners of its identity are read again and refused.
TEST_P(ServedStoreContract, ASessionEndedElsewhereRefusesItsListenersOnceFound)
{
    writeLogs();
    const SessionIdentity ana = signIn(kAna);
    auto docs = m_served->documents([ana] { return ana; });
    QObject ctx;
    int snapshots = 0;
    std::optional<QString> refusal;
    const auto subscription = docs->collection(QStringLiteral("customerData/b1/logData"))
                                  .snapshots(
                                      &ctx, [&](const qv::cloud::QuerySnapshot &) { ++snapshots; },
                                      [&](const qv::Error &e) { refusal = e.code; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return snapshots > 0; }));

    auto elsewhere = qvtest::await(ServedStore::open(m_settings));
    qvtest::await(elsewhere->authority().signOut({ana.token}));
    EXPECT_EQ(qvtest::await(authority().sessionsAlive({{ana.token, kApp}})), QList<bool>{false});
    ASSERT_TRUE(qvtest::waitUntil([&] { return refusal.has_value(); }));
    EXPECT_EQ(*refusal, "permission-denied");
    EXPECT_EQ(readLog(ana, QStringLiteral("b1")), "permission-denied");
}

// The service's consoles listen by the hundred to the same few queries, which the store reads once
// for all: each listener still hears only what its own user may read, every change the others
// hear, and once what its user may read changes, it is judged on its own.
TEST_P(ServedStoreContract, ListenersOfOneQueryEachHearWhatTheirUserMayRead)
{
    const QString caioUid = m_b->createUser(QStringLiteral("caio@example.com"), kPassword, QStringLiteral("Caio"), 1);
    const SessionIdentity ana = signIn(kAna);
    const SessionIdentity caio = signIn(QStringLiteral("caio@example.com"));
    const SessionIdentity bia = signIn(kBia);

    // What one listener heard: the ids of each answer, or its refusal.
    struct Heard
    {
        QList<QStringList> answers;
        std::optional<QString> refusal;
        bool has(const QString &id) const { return !answers.isEmpty() && answers.last().contains(id); }
    };
    QObject ctx;
    std::list<Heard> heard;
    QList<qv::StreamSubscription> subs;
    const auto listenLog = [&](const SessionIdentity &who, const QString &customer) -> Heard & {
        Heard &h = heard.emplace_back();
        auto docs = m_served->documents([who] { return who; });
        subs << docs->collection(QStringLiteral("customerData/%1/logData").arg(customer))
                    .orderBy(QStringLiteral("t"))
                    .snapshots(
                        &ctx,
                        [&h](const qv::cloud::QuerySnapshot &s) {
                            QStringList ids;
                            for (const auto &d : s.docs)
                                ids << d.id;
                            h.answers << ids;
                        },
                        [&h](const qv::Error &e) { h.refusal = e.code; });
        return h;
    };
    const auto listenTree = [&](const SessionIdentity &who, const QString &path) -> Heard & {
        Heard &h = heard.emplace_back();
        auto tree = m_served->tree([who] { return who; });
        subs << tree->ref(path).onValue(
            &ctx,
            [&h](const qv::cloud::DataSnapshot &s) {
                QStringList keys;
                if (s.value.isMap())
                    keys = s.value.toMap().keys();
                h.answers << keys;
            },
            [&h](const qv::Error &e) { h.refusal = e.code; });
        return h;
    };
    Heard &anaLog = listenLog(ana, QStringLiteral("b1"));
    Heard &caioLog = listenLog(caio, QStringLiteral("b1"));
    Heard &biaLog = listenLog(bia, QStringLiteral("b2"));
    Heard &biaOnB1 = listenLog(bia, QStringLiteral("b1"));
    Heard &anaFleet = listenTree(ana, QStringLiteral("customer/b1/equipament"));
    Heard &caioFleet = listenTree(caio, QStringLiteral("customer/b1/equipament"));
    Heard &anaInvites = listenTree(ana, QStringLiteral("customer/b1/newUser"));
    Heard &caioInvites = listenTree(caio, QStringLiteral("customer/b1/newUser"));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return !anaLog.answers.isEmpty() && !caioLog.answers.isEmpty() && !biaLog.answers.isEmpty()
               && biaOnB1.refusal && !anaFleet.answers.isEmpty() && !caioFleet.answers.isEmpty()
               && !anaInvites.answers.isEmpty() && caioInvites.refusal;
    }));
    EXPECT_EQ(*biaOnB1.refusal, "permission-denied");
    EXPECT_EQ(*caioInvites.refusal, "permission-denied");

    // Written by another client of the store (the owner's), so that the change reaches the
    // listeners as any other process's does.
    auto ownerDocs = m_b->adminDocuments();
    auto ownerTree = m_b->adminTree();
    const auto addLog = [&](const QString &customer, const QString &id) {
        qvtest::await(ownerDocs->collection(QStringLiteral("customerData/%1/logData").arg(customer))
                          .doc(id)
                          .set(qv::RecordMap{{"t", id}}, false));
    };
    addLog(QStringLiteral("b1"), QStringLiteral("a1"));
    qvtest::await(ownerTree->ref(QStringLiteral("customer/b1/equipament/e1/name")).set(QStringLiteral("Pá")));
    qvtest::await(ownerTree->ref(QStringLiteral("customer/b1/newUser/n1/email")).set(QStringLiteral("x@example.com")));
    addLog(QStringLiteral("b2"), QStringLiteral("z1"));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return anaLog.has(QStringLiteral("a1")) && caioLog.has(QStringLiteral("a1")) && biaLog.has(QStringLiteral("z1"))
               && anaFleet.has(QStringLiteral("e1")) && caioFleet.has(QStringLiteral("e1"))
               && anaInvites.has(QStringLiteral("n1"));
    }));
    for (const QStringList &ids : std::as_const(biaLog.answers))
        EXPECT_FALSE(ids.contains(QStringLiteral("a1")));
    for (const Heard *h : {&anaLog, &caioLog}) {
        for (const QStringList &ids : h->answers)
            EXPECT_FALSE(ids.contains(QStringLiteral("z1")));
    }

    // Caio moves to the other customer: his listeners of the first are refused, Ana's go on.
    qvtest::await(ownerTree->ref(QStringLiteral("usr/%1/bid").arg(caioUid)).set(QStringLiteral("b2")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return caioLog.refusal && caioFleet.refusal; }));
    EXPECT_EQ(*caioLog.refusal, "permission-denied");
    EXPECT_EQ(*caioFleet.refusal, "permission-denied");
    addLog(QStringLiteral("b1"), QStringLiteral("a2"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return anaLog.has(QStringLiteral("a2")); }));
    EXPECT_FALSE(anaLog.refusal.has_value());
    EXPECT_FALSE(caioLog.has(QStringLiteral("a2")));
}

TEST_P(ServedStoreContract, AnUnknownTokenHasNoUser)
{
    const SessionIdentity ana = signIn(kAna);
    EXPECT_FALSE(qvtest::await(authority().sessionUser(QStringLiteral("not-a-session"), kApp)).has_value());
    EXPECT_FALSE(qvtest::await(authority().sessionUser(QString(), kApp)).has_value());
    // Nor does a made-up token end or change anyone's session.
    const auto user = qvtest::await(authority().sessionUser(ana.token, kApp));
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, m_anaUid);
}

// Ten wrong passwords of an address: the right one is refused next, from any client address.
TEST_P(ServedStoreContract, TenFailuresOfAnAddressRefuseItsRightPassword)
{
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(attempt(kAna, kWrong, QStringLiteral("192.0.2.%1").arg(i)), "wrong-password") << i;
    EXPECT_EQ(attempt(kAna, kPassword, QStringLiteral("192.0.2.100")), "too-many-requests");
    EXPECT_EQ(attempt(kAna, kPassword, QString()), "too-many-requests");
    // Another address is not held back by them.
    EXPECT_EQ(attempt(kBia, kPassword, QStringLiteral("192.0.2.100")), "ok");
}

// One client address trying many e-mail addresses is held back after the limit, whether or not
// the addresses have accounts; other client addresses are not.
TEST_P(ServedStoreContract, OneClientAddressIsLimitedAcrossEmailAddresses)
{
    const QString client = QStringLiteral("203.0.113.7");
    for (int i = 0; i < 10; ++i) {
        const bool known = i % 2 == 0;
        const QString email = known ? kBia : QStringLiteral("ninguem%1@example.com").arg(i);
        ASSERT_EQ(attempt(email, kWrong, client), known ? "wrong-password" : "user-not-found") << i;
        // Bia's own count stays under the limit: the client address is what stops the next one.
    }
    EXPECT_EQ(attempt(kAna, kPassword, client), "too-many-requests");
    EXPECT_EQ(attempt(kAna, kPassword, QStringLiteral("203.0.113.8")), "ok");
}

// A successful sign-in forgets the failures of its e-mail address, not those of its client address.
TEST_P(ServedStoreContract, ASuccessForgetsTheAddressesFailuresNotTheClients)
{
    const QString first = QStringLiteral("198.51.100.1");
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(attempt(kAna, kWrong, first), "wrong-password") << i;
    ASSERT_EQ(attempt(kAna, kPassword, first), "ok");
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(attempt(kAna, kWrong, QStringLiteral("198.51.100.2")), "wrong-password") << i;
    EXPECT_EQ(attempt(kAna, kPassword, QStringLiteral("198.51.100.3")), "ok");
    // The first client address still has its nine failures: one more, and it is held back.
    ASSERT_EQ(attempt(kBia, kWrong, first), "wrong-password");
    EXPECT_EQ(attempt(kBia, kPassword, first), "too-many-requests");
}

// The failures count only within the window.
TEST_P(ServedStoreContract, FailuresOlderThanTheWindowNoLongerCount)
{
    const QString client = QStringLiteral("198.51.100.9");
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(attempt(kAna, kWrong, client), "wrong-password") << i;
    ASSERT_EQ(attempt(kAna, kPassword, client), "too-many-requests");
    m_b->age(15 * 60 * 1000 + 1000);
    EXPECT_EQ(attempt(kAna, kPassword, client), "ok");
}

// On PostgreSQL the password's answer comes only for an attempt whose count has committed: a
// caller that counts and asks in one transaction gets no answer, and one that rolls the count
// back has no attempt left to ask about.
TEST(ServedStorePostgres, NoAnswerForACountThatCanBeTakenBack)
{
    AuthBackend b(Backend::Postgres);
    b.createUser(kAna, kPassword, QStringLiteral("Ana"));
    qv::InstallationSettings settings;
    b.configure(settings);
    qv::cloud::postgres::PgConnection console;
    console.open(qvtest::consoleRoleConnection(settings.storeUrl));
    const auto count = [&] {
        return console
            .exec(QStringLiteral("SELECT outcome, ticket FROM qv.auth_sign_in_attempt($1, $2, '', 10, 0)"), {kAna, kPassword})
            .text(0, 1);
    };
    const auto finish = [&](const QString &ticket) {
        return console.exec(QStringLiteral("SELECT outcome FROM qv.auth_sign_in_finish($1, 'app', NULL)"), {ticket}).text(0, 0);
    };
    const auto attempts = [&] { return b.owner().exec(QStringLiteral("SELECT count(*) FROM qv.auth_attempts")).integer(0, 0); };

    QString outcome;
    console.exec(QStringLiteral("BEGIN"));
    const QString inside = count();
    outcome = finish(inside);
    console.exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(outcome, "attempt-not-committed");
    EXPECT_EQ(finish(inside), "invalid-ticket");
    EXPECT_EQ(attempts(), 0);

    // Committed first, the same attempt is answered once.
    const QString ticket = count();
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(finish(ticket), "ok");
    EXPECT_EQ(finish(ticket), "invalid-ticket");

    // A wrong password's answer, asked again in a transaction rolled back, stays counted.
    console.exec(QStringLiteral("BEGIN"));
    const QString wrong = console
                              .exec(QStringLiteral("SELECT ticket FROM qv.auth_sign_in_attempt($1, $2, '', 10, 0)"),
                                    {kAna, kWrong})
                              .text(0, 0);
    console.exec(QStringLiteral("COMMIT"));
    console.exec(QStringLiteral("BEGIN"));
    outcome = finish(wrong);
    console.exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(outcome, "wrong-password");
    EXPECT_EQ(attempts(), 1);
}

// A PostgreSQL store the service cannot use fails its opening as the console's does: the code of
// the failure and its reason in Portuguese.
TEST(ServedStorePostgres, AStoreThatCannotBeUsedFailsTheOpening)
{
    AuthBackend b(Backend::Postgres);
    qv::InstallationSettings good;
    b.configure(good);
    struct Case
    {
        QString url;
        const char *code;
        const char *says;
    };
    const QList<Case> cases{
        {good.storeUrl + QStringLiteral(" host=/nonexistent-socket-folder"), "unavailable", "não pode ser alcançado"},
        {QString(good.storeUrl).replace(qvtest::kServerTestPassword, QStringLiteral("wrong-one")), "permission-denied",
         "recusou as credenciais"},
        {good.storeUrl + QStringLiteral(" dbname=no_such_store"), "not-found", "não existe"},
    };
    for (const Case &c : cases) {
        qv::InstallationSettings settings = good;
        settings.storeUrl = c.url;
        const qv::Error e = qvtest::awaitError(ServedStore::open(settings));
        EXPECT_EQ(e.code, c.code) << c.url.toStdString();
        EXPECT_TRUE(e.message.startsWith(QStringLiteral("Não foi possível abrir o armazenamento compartilhado")))
            << e.message.toStdString();
        EXPECT_TRUE(e.message.contains(QString::fromUtf8(c.says))) << e.message.toStdString();
    }
}


// A write done by its id on one store (or on another opened on the same database, as a second
// service is) and sent again answers as the first and writes nothing, whatever its kind: a plain
// write after it is not undone. An id is its account's: another account's write of the same id is
// done.
TEST_P(ServedStoreContract, AWriteSentAgainByItsIdIsDoneOnceAndTheIdIsItsAccounts)
{
    const SessionIdentity ana = signIn(kAna);
    const SessionIdentity bia = signIn(kBia);
    auto elsewhere = qvtest::await(ServedStore::open(m_settings));
    // Each store learns of the sessions as a service does, from its clients' hello.
    for (ServedStore *store : {m_served.get(), elsewhere.get()}) {
        for (const SessionIdentity &who : {ana, bia})
            ASSERT_TRUE(qvtest::await(store->authority().sessionUser(who.token, kApp)).has_value());
    }
    auto anaWrites = m_served->onceWrites([ana] { return ana; });
    auto anaElsewhere = elsewhere->onceWrites([ana] { return ana; });
    auto anaTree = m_served->tree([ana] { return ana; });
    auto anaDocs = m_served->documents([ana] { return ana; });
    auto biaWrites = elsewhere->onceWrites([bia] { return bia; });
    auto biaTree = elsewhere->tree([bia] { return bia; });

    const auto increment = [](const qv::Value &v) -> std::optional<qv::Value> { return qv::Value(v.toInt() + 1); };
    const auto doc = [](const QString &path, qint64 n) {
        qv::cloud::BatchOperation w;
        w.path = path;
        w.data = qv::RecordMap{{"n", n}};
        w.merge = false;
        return QList<qv::cloud::BatchOperation>{w};
    };
    // Each kind: the write by id, a plain write over it, what the store holds.
    struct Case
    {
        const char *name;
        std::function<qv::VoidFuture(qv::cloud::OnceWrites &, const QString &customer)> once;
        std::function<qv::VoidFuture(const QString &customer)> over;
        std::function<qv::Value(const QString &customer)> read;
    };
    const auto node = [](const QString &customer, const char *leaf) {
        return QStringLiteral("customer/%1/family/w/%2").arg(customer, QLatin1String(leaf));
    };
    const auto treeRead = [&](const char *leaf) {
        return [&, leaf](const QString &customer) {
            auto tree = customer == QLatin1String("b1") ? anaTree : biaTree;
            return qvtest::await(tree->ref(node(customer, leaf)).get()).value;
        };
    };
    const Case cases[] = {
        {"set", [&](qv::cloud::OnceWrites &w, const QString &c) { return w.set(QStringLiteral("id-set"), node(c, "s"), 1); },
         [&](const QString &c) { return anaTree->ref(node(c, "s")).set(2); }, treeRead("s")},
        {"update",
         [&](qv::cloud::OnceWrites &w, const QString &c) {
             return w.update(QStringLiteral("id-update"), qv::RecordMap{{node(c, "u"), 1}});
         },
         [&](const QString &c) { return anaTree->update(qv::RecordMap{{node(c, "u"), 2}}); }, treeRead("u")},
        {"increment",
         [&](qv::cloud::OnceWrites &w, const QString &c) {
             return w.runTransaction(QStringLiteral("id-increment"), node(c, "t"), increment, {}).map([](const auto &r) {
                 EXPECT_TRUE(r.committed);
                 EXPECT_EQ(r.snapshot.value, qv::Value(1));
                 return qv::Unit{};
             });
         },
         [&](const QString &c) { return anaTree->ref(node(c, "t")).set(5); }, treeRead("t")},
        {"commit",
         [&](qv::cloud::OnceWrites &w, const QString &c) {
             return w.commit(QStringLiteral("id-commit"), doc(QStringLiteral("customerData/%1/hourmHist/w").arg(c), 1));
         },
         [&](const QString &c) { return anaDocs->commit(doc(QStringLiteral("customerData/%1/hourmHist/w").arg(c), 2)); },
         [&](const QString &c) {
             auto docs = c == QLatin1String("b1") ? anaDocs : elsewhere->documents([bia] { return bia; });
             return qv::Value(qvtest::await(docs->doc(QStringLiteral("customerData/%1/hourmHist/w").arg(c)).get())
                                  .data.value(QStringLiteral("n")));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::await(c.once(*anaWrites, QStringLiteral("b1")));
        const qv::Value first = c.read(QStringLiteral("b1"));
        EXPECT_EQ(first, qv::Value(1));
        qvtest::await(c.over(QStringLiteral("b1")));
        const qv::Value over = c.read(QStringLiteral("b1"));
        EXPECT_NE(over, first);
        // Sent again, here and through the other store: answered, and nothing written.
        qvtest::await(c.once(*anaWrites, QStringLiteral("b1")));
        qvtest::await(c.once(*anaElsewhere, QStringLiteral("b1")));
        EXPECT_EQ(c.read(QStringLiteral("b1")), over);
        // Another account's write of the same id is its own.
        qvtest::await(c.once(*biaWrites, QStringLiteral("b2")));
        EXPECT_EQ(c.read(QStringLiteral("b2")), qv::Value(1));
    }
    // An id used for a write of another kind is refused, and writes nothing.
    const qv::Error other = qvtest::awaitError(anaWrites->set(QStringLiteral("id-commit"), node(QStringLiteral("b1"), "o"), 1));
    EXPECT_EQ(other.code, QStringLiteral("invalid-argument")) << other.message.toStdString();
    EXPECT_TRUE(qvtest::await(anaTree->ref(node(QStringLiteral("b1"), "o")).get()).value.isNull());
    elsewhere->close();
}

// Batches committed in order, each with its id: those before the first refused one are written
// (once each, however the store goes about it), neither it nor any after it, and the ids of the
// written ones are kept while the others' are not. An id repeated within the call, or sent again
// later, writes nothing more.
TEST_P(ServedStoreContract, BatchesInOrderStopAtTheFirstRefusedAndKeepTheirIds)
{
    const SessionIdentity ana = signIn(kAna);
    auto writes = m_served->onceWrites([ana] { return ana; });
    auto docs = m_served->documents([ana] { return ana; });
    using Batch = qv::cloud::OnceWrites::IdentifiedBatch;
    const auto path = [](const QString &customer, int k) {
        return QStringLiteral("customerData/%1/hourmHist/io%2").arg(customer).arg(k);
    };
    const auto set = [](const QString &at, qint64 n) {
        return qv::cloud::BatchOperation{qv::cloud::BatchOperation::Kind::Set, at, qv::RecordMap{{"n", n}}, false};
    };
    const auto merge = [](const QString &at, qint64 n) {
        return qv::cloud::BatchOperation{qv::cloud::BatchOperation::Kind::Set, at, qv::RecordMap{{"n", n}}, true};
    };
    const auto n = [&](int k) {
        return qvtest::await(docs->doc(path(QStringLiteral("b1"), k)).get()).data.value(QStringLiteral("n"));
    };
    const QString mine = QStringLiteral("b1");
    QList<Batch> batches{
        {QStringLiteral("io-0"), {set(path(mine, 0), 1)}},
        {QStringLiteral("io-1"), {set(path(mine, 1), 1)}},
        // The same id again: done already, so nothing is written.
        {QStringLiteral("io-1"), {set(path(mine, 1), 7)}},
        {QStringLiteral("io-empty"), {}},
        // Merges, the second by the id of the first: merged once.
        {QStringLiteral("io-m"), {merge(path(mine, 4), 1), merge(path(mine, 5), 1)}},
        {QStringLiteral("io-m"), {merge(path(mine, 4), 7), merge(path(mine, 5), 7)}},
        // Another customer's document: refused, with the own one beside it.
        {QStringLiteral("io-2"), {set(path(mine, 2), 1), set(path(QStringLiteral("b2"), 2), 1)}},
        {QStringLiteral("io-3"), {set(path(mine, 3), 1)}},
    };
    const qv::cloud::OnceWrites::InOrderOutcome refused = qvtest::await(writes->commitInOrder(batches));
    EXPECT_EQ(refused.committed, 6);
    ASSERT_TRUE(refused.failure.has_value());
    EXPECT_EQ(refused.failure->code, QStringLiteral("permission-denied")) << refused.failure->message.toStdString();
    EXPECT_EQ(n(0), qv::Value(1));
    EXPECT_EQ(n(1), qv::Value(1));
    EXPECT_TRUE(n(2).isNull());
    EXPECT_TRUE(n(3).isNull());
    EXPECT_EQ(n(4), qv::Value(1));
    EXPECT_EQ(n(5), qv::Value(1));

    // Written over, then the chain sent again without the refused write: the ids kept write
    // nothing, the others are written now.
    qvtest::await(docs->commit({set(path(mine, 0), 2), set(path(mine, 4), 2)}));
    batches[6].second.removeLast();
    const qv::cloud::OnceWrites::InOrderOutcome again = qvtest::await(writes->commitInOrder(batches));
    EXPECT_EQ(again.committed, batches.size());
    EXPECT_FALSE(again.failure.has_value());
    EXPECT_EQ(n(0), qv::Value(2));
    EXPECT_EQ(n(1), qv::Value(1));
    EXPECT_EQ(n(2), qv::Value(1));
    EXPECT_EQ(n(3), qv::Value(1));
    EXPECT_EQ(n(4), qv::Value(2));
    EXPECT_EQ(n(5), qv::Value(1));
    EXPECT_EQ(qvtest::await(writes->commitInOrder({})).committed, 0);
}

// A write that failed recorded nothing: the same id sent again is tried again.
TEST_P(ServedStoreContract, AWriteRefusedRecordsNoId)
{
    const SessionIdentity ana = signIn(kAna);
    auto writes = m_served->onceWrites([ana] { return ana; });
    const QString mine = QStringLiteral("customer/b1/family/r/x");
    EXPECT_EQ(qvtest::awaitError(writes->set(QStringLiteral("id-r"), QStringLiteral("customer/b2/family/r/x"), 1)).code,
              QStringLiteral("permission-denied"));
    qvtest::await(writes->set(QStringLiteral("id-r"), mine, 1));
    auto tree = m_served->tree([ana] { return ana; });
    EXPECT_EQ(qvtest::await(tree->ref(mine).get()).value, qv::Value(1));
}

// Ids are kept for their time by the store's clock, and the writes after it drop them: the same
// id is then a new write.
TEST_P(ServedStoreContract, IdsAreDroppedOnceOutOfTime)
{
    const qint64 start = 1'800'000'000'000;
    qv::Clock::setFixedNow(start);
    const SessionIdentity ana = signIn(kAna);
    auto writes = m_served->onceWrites([ana] { return ana; });
    auto tree = m_served->tree([ana] { return ana; });
    const QString path = QStringLiteral("customer/b1/family/p/x");
    const auto increment = [](const qv::Value &v) -> std::optional<qv::Value> { return qv::Value(v.toInt() + 1); };
    const auto count = [&] { return qvtest::await(tree->ref(path).get()).value; };

    qvtest::await(writes->runTransaction(QStringLiteral("id-old"), path, increment, {}));
    qv::Clock::setFixedNow(start + qv::cloud::writeids::kKeepMs - 1000);
    qvtest::await(writes->runTransaction(QStringLiteral("id-mid"), path, increment, {}));
    qvtest::await(writes->runTransaction(QStringLiteral("id-old"), path, increment, {}));
    EXPECT_EQ(count(), qv::Value(2));
    qv::Clock::setFixedNow(start + qv::cloud::writeids::kKeepMs + 1000);
    qvtest::await(writes->set(QStringLiteral("id-new"), QStringLiteral("customer/b1/family/p/y"), 1));
    qvtest::await(writes->runTransaction(QStringLiteral("id-old"), path, increment, {}));
    qvtest::await(writes->runTransaction(QStringLiteral("id-mid"), path, increment, {}));
    EXPECT_EQ(count(), qv::Value(3));
    qv::Clock::reset();
}

} // namespace
