// The console's client of the store service, against real `quorvane-server` processes on an embedded
// store file: values cross exactly, listeners hear other clients, and a server that is killed,
// frozen or not yet started is noticed, waited out and connected to again by itself.

#include "cloud/backend_fixture.h"

#include <qv/cloud/cloud_app.h>
#include <qv/cloud/remote/protocol.h>
#include <qv/cloud/remote/tree_changes.h>
#include <qv/cloud/failure_reasons.h>
#include <qv/settings.h>

#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

#include <bit>
#include <cmath>
#include <limits>

namespace {

using qv::RecordMap;
using qv::Value;
using qvtest::ServerProcess;

// The most a test waits for something the client must notice by itself (the 10 s of silence, a
// back-off, a busy machine).
constexpr int kCeilingMs = 60000;

bool isUnreachable(const qv::Error &e)
{
    return e.code == QLatin1String("unavailable") && e.reason == qv::cloud::reasons::kUnreachable;
}

class RemoteClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = std::make_unique<qvtest::EmbeddedBackend>();
        qvtest::provisionRemoteStore(m_file->store());
        m_server = std::make_unique<ServerProcess>(m_file->location());
        ASSERT_FALSE(m_server->url().isEmpty());
    }
    void TearDown() override
    {
        qv::cloud::CloudApp::deleteAllApps();
        qv::InstallationSettings::setInstance(qv::InstallationSettings());
        m_clients.clear();
        m_replaced.clear();
        m_server.reset();
        m_file.reset();
    }

    // A console's app, signed in as customer b1's administrator.
    qvtest::RemoteClient &signedIn(const QString &app)
    {
        m_clients.push_back(std::make_unique<qvtest::RemoteClient>(qvtest::connectRemote(
            m_server->url(), m_server->caFile(), m_dir.filePath(QStringLiteral("sessions")), app)));
        qvtest::RemoteClient &c = *m_clients.back();
        if (!c.auth->currentUser())
            qvtest::await(c.auth->signInWithEmailAndPassword(qvtest::kRemoteAdminEmail, qvtest::kRemoteAdminPassword));
        return c;
    }

    // A new server on the same store, address and certificate, as an operator starts it again.
    void replaceServer()
    {
        // The certificate of the first server, which every later one presents too.
        const QString folder = QFileInfo((m_replaced.empty() ? m_server : m_replaced.front())->caFile()).absolutePath();
        const QJsonObject same{{QStringLiteral("port"), int(m_server->port())},
                               {QStringLiteral("certificate"), folder + QStringLiteral("/server.pem")},
                               {QStringLiteral("privateKey"), folder + QStringLiteral("/server.key")}};
        // The old one's folder holds the certificate: kept until the test ends.
        m_replaced.push_back(std::move(m_server));
        m_server = std::make_unique<ServerProcess>(m_file->location(), same);
        ASSERT_FALSE(m_server->url().isEmpty());
        ASSERT_EQ(m_server->url(), m_replaced.back()->url());
    }

    // What a listener of the connection's state has heard so far.
    struct States
    {
        QObject ctx;
        QList<bool> heard;
        qv::StreamSubscription sub;
        bool last() const { return !heard.isEmpty() && heard.last(); }
    };
    void follow(States &states, qv::cloud::remote::RemoteConnection &connection)
    {
        states.sub = connection.connectionStates(&states.ctx, [&states](bool connected) { states.heard << connected; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return !states.heard.isEmpty(); }));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<qvtest::EmbeddedBackend> m_file;
    std::unique_ptr<ServerProcess> m_server;
    std::vector<std::unique_ptr<ServerProcess>> m_replaced;
    std::vector<std::unique_ptr<qvtest::RemoteClient>> m_clients;
};

struct ExactCase
{
    const char *name;
    Value value;
};

// Written by one client and read back by another, in the tree and in a document, a value keeps its
// kind and every bit.
TEST_F(RemoteClient, ValuesCrossTheServiceExactly)
{
    const QList<ExactCase> cases{
        {"text_with_nul", Value(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))},
        {"nul_alone", Value(QString(QChar(0)))},
        {"negative_zero", Value(-0.0)},
        {"int_below_2_to_53", Value(qint64(9007199254740991LL))},
        {"int_2_to_53", Value(qint64(9007199254740992LL))},
        {"int_above_2_to_53", Value(qint64(9007199254740993LL))},
        {"double_2_to_53", Value(9007199254740992.0)},
        {"double_above_2_to_53", Value(9007199254740994.0)},
        {"int_one", Value(1)},
        {"double_one", Value(1.0)},
        {"int_max", Value(std::numeric_limits<qint64>::max())},
        {"smallest_subnormal", Value(std::numeric_limits<double>::denorm_min())},
        {"text_beyond_the_first_plane", Value(QString::fromUtf8("\xF0\x9F\x9A\x9C"))},
    };
    qvtest::RemoteClient &writer = signedIn(QStringLiteral("writer"));
    qvtest::RemoteClient &reader = signedIn(QStringLiteral("reader"));
    const auto same = [](const Value &back, const Value &v) {
        if (back.type() != v.type())
            return false;
        if (v.isDouble())
            return std::bit_cast<quint64>(back.toDouble()) == std::bit_cast<quint64>(v.toDouble());
        return back == v;
    };
    for (const ExactCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QString::fromLatin1(c.name);
        qvtest::await(writer.tree->ref(QStringLiteral("customer/b1/t/") + key).set(c.value));
        qvtest::await(writer.documents->doc(QStringLiteral("customerData/b1/notes/") + key).set(RecordMap{{"v", c.value}}, false));
        const Value leaf = qvtest::await(reader.tree->ref(QStringLiteral("customer/b1/t/") + key).get()).value;
        EXPECT_TRUE(same(leaf, c.value)) << leaf.displayText().toStdString();
        const Value field =
            qvtest::await(reader.documents->doc(QStringLiteral("customerData/b1/notes/") + key).get()).data.value("v");
        EXPECT_TRUE(same(field, c.value)) << field.displayText().toStdString();
    }
    // 1 and 1.0 stay apart, and so do the neighbours of 2^53, also inside one node.
    const RecordMap node = qvtest::await(reader.tree->ref(QStringLiteral("customer/b1/t")).get()).value.toMap();
    EXPECT_TRUE(node.value("int_one").isInt());
    EXPECT_TRUE(node.value("double_one").isDouble());
    EXPECT_EQ(node.value("int_above_2_to_53").toInt(), 9007199254740993LL);
}

// A listener of one console hears another console's write, and only changes.
TEST_F(RemoteClient, AListenerHearsAnotherClientsWrite)
{
    qvtest::RemoteClient &watcher = signedIn(QStringLiteral("watcher"));
    qvtest::RemoteClient &writer = signedIn(QStringLiteral("writer"));
    QObject ctx;
    QList<Value> seen;
    auto sub = watcher.documents->doc(QStringLiteral("customerData/b1/maintLast/eq1"))
                   .snapshots(&ctx, [&](const qv::cloud::DocumentSnapshot &d) { seen << d.data.value("HM"); });
    QList<Value> tree;
    auto treeSub = watcher.tree->ref(QStringLiteral("customer/b1/module/m1"))
                       .onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) { tree << s.value; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 1 && tree.size() == 1; }));
    EXPECT_TRUE(seen.at(0).isNull());

    qvtest::await(writer.documents->doc(QStringLiteral("customerData/b1/maintLast/eq1")).set(RecordMap{{"HM", 12.5}}));
    qvtest::await(writer.tree->ref(QStringLiteral("customer/b1/module/m1/active")).set(true));
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() == 2 && tree.size() == 2; }));
    EXPECT_EQ(seen.at(1), Value(12.5));
    EXPECT_EQ(tree.at(1), Value(RecordMap{{"active", true}}));
    sub.cancel();
    treeSub.cancel();
}

// A server killed with SIGKILL: the connection says so, reads and writes fail at once as
// unreachable, listeners hear it once; a new server on the same store and address is found by
// itself, and the listeners get the current result, written meanwhile.
TEST_F(RemoteClient, AKilledServerIsNoticedAndANewOneIsFoundByItself)
{
    qvtest::RemoteClient &console = signedIn(QStringLiteral("console"));
    States states;
    follow(states, *console.connection);
    EXPECT_EQ(states.heard, QList<bool>{true});

    QObject ctx;
    QList<Value> values;
    QList<qv::Error> errors;
    auto sub = console.tree->ref(QStringLiteral("customer/b1/info/evDisp"))
                   .onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) { values << s.value; },
                            [&](const qv::Error &e) { errors << e; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return values.size() == 1; }));
    EXPECT_EQ(values.at(0), Value(0));

    m_server->kill();
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.heard == QList<bool>{true, false}; }, kCeilingMs));
    ASSERT_TRUE(qvtest::waitUntil([&] { return errors.size() == 1; }, kCeilingMs));
    EXPECT_TRUE(isUnreachable(errors.at(0))) << errors.at(0).message.toStdString();

    const auto read = console.documents->collection(QStringLiteral("customerData/b1/logData")).get();
    const auto write = console.tree->ref(QStringLiteral("customer/b1/info/evDisp")).set(5);
    // At once: well before the client's 10 s of silence or a server's answer could pass.
    ASSERT_TRUE(read.waitForFinished(5000));
    ASSERT_TRUE(write.waitForFinished(5000));
    EXPECT_TRUE(isUnreachable(read.error())) << read.error().message.toStdString();
    EXPECT_TRUE(isUnreachable(write.error())) << write.error().message.toStdString();
    EXPECT_EQ(qvtest::await(m_file->store().adminRealtimeDatabase()->ref(QStringLiteral("customer/b1/info/evDisp")).get()).value,
              Value(0));

    // Meanwhile another program writes to the store.
    qvtest::await(m_file->store().adminRealtimeDatabase()->ref(QStringLiteral("customer/b1/info/evDisp")).set(2));

    replaceServer();
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.heard.size() == 3; }, kCeilingMs));
    EXPECT_EQ(states.heard, (QList<bool>{true, false, true}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return values.size() == 2; }, kCeilingMs));
    EXPECT_EQ(values.at(1), Value(2));
    EXPECT_EQ(errors.size(), 1);
    // The session outlived the server: the console is still signed in and its writes are taken.
    EXPECT_TRUE(console.auth->currentUser().has_value());
    qvtest::await(console.tree->ref(QStringLiteral("customer/b1/info/evDisp")).set(3));
    ASSERT_TRUE(qvtest::waitUntil([&] { return values.size() == 3; }, kCeilingMs));
    EXPECT_EQ(values.at(2), Value(3));
}

// A tree listener of a node of many children holds exactly what a read gives, before a server is
// killed, after a new one is found (the node changed meanwhile) and for the changes after that.
TEST_F(RemoteClient, ATreeListenerHoldsTheNodeExactlyAcrossANewServer)
{
    qvtest::RemoteClient &console = signedIn(QStringLiteral("console"));
    const auto owner = m_file->store().adminRealtimeDatabase();
    const QString node = QStringLiteral("customer/b1/fleet");
    RecordMap seed;
    for (int i = 0; i < 30; ++i)
        seed.insert(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')), Value(RecordMap{{"at", i}, {"name", "n"}}));
    qvtest::await(owner->ref(node).set(seed));

    QObject ctx;
    std::optional<qv::cloud::DataSnapshot> last;
    int errors = 0;
    auto sub = console.tree->ref(node).onValue(&ctx, [&](const qv::cloud::DataSnapshot &s) { last = s; },
                                               [&](const qv::Error &) { ++errors; });
    const auto holdsWhatAReadGives = [&] {
        const Value read = qvtest::await(owner->ref(node).get()).value;
        return qvtest::waitUntil([&] { return last && qv::cloud::remote::sameValue(last->value, read); }, kCeilingMs);
    };
    ASSERT_TRUE(holdsWhatAReadGives());
    qvtest::await(console.tree->ref(node + QStringLiteral("/m003/at")).set(300));
    ASSERT_TRUE(holdsWhatAReadGives());

    m_server->kill();
    ASSERT_TRUE(qvtest::waitUntil([&] { return errors == 1; }, kCeilingMs));
    qvtest::await(owner->update(RecordMap{{node + QStringLiteral("/m004"), Value()},
                                          {node + QStringLiteral("/m100"), RecordMap{{"at", 100}}},
                                          {node + QStringLiteral("/m005/at"), 500.5}}));
    replaceServer();
    ASSERT_TRUE(holdsWhatAReadGives());
    qvtest::await(console.tree->ref(node + QStringLiteral("/m006/at")).set(600));
    ASSERT_TRUE(holdsWhatAReadGives());
    qvtest::await(console.tree->ref(node + QStringLiteral("/m007")).set(Value()));
    ASSERT_TRUE(holdsWhatAReadGives());
    EXPECT_EQ(errors, 1);
}

// A server that stops answering without closing its socket (SIGSTOP) is taken as lost once the
// client has heard nothing for its silence limit; the read it left unanswered fails as not done,
// and the write is kept and sent again, with its id, once the server runs again and the client has
// connected again.
TEST_F(RemoteClient, AFrozenServerIsTakenAsLost)
{
    qvtest::RemoteClient &console = signedIn(QStringLiteral("console"));
    States states;
    follow(states, *console.connection);
    ASSERT_TRUE(states.last());

    m_server->freeze();
    const auto read = console.tree->ref(QStringLiteral("customer/b1/info")).get();
    const auto write = console.tree->ref(QStringLiteral("customer/b1/info/evDisp")).set(7);
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.heard == QList<bool>{true, false}; }, kCeilingMs));
    ASSERT_TRUE(read.waitForFinished(kCeilingMs));
    EXPECT_TRUE(isUnreachable(read.error())) << read.error().message.toStdString();
    EXPECT_FALSE(write.isFinished());

    m_server->thaw();
    ASSERT_TRUE(qvtest::waitUntil([&] { return states.heard.size() == 3; }, kCeilingMs));
    EXPECT_EQ(states.heard, (QList<bool>{true, false, true}));
    qvtest::await(write);
    EXPECT_EQ(qvtest::await(console.tree->ref(QStringLiteral("customer/b1/info/evDisp")).get()).value, Value(7));
    qvtest::await(console.tree->ref(QStringLiteral("customer/b1/info/evDisp")).set(8));
    EXPECT_EQ(qvtest::await(console.tree->ref(QStringLiteral("customer/b1/info/evDisp")).get()).value, Value(8));
}

// A stream of increments by transaction while the server is killed (SIGKILL) twice, each time
// right after a write went out, and a new one started on the same address: every increment the
// client was told of is in the store exactly once, and one that failed failed before it wrote.
TEST_F(RemoteClient, ConfirmedIncrementsStayExactAcrossKilledServers)
{
    qvtest::RemoteClient &console = signedIn(QStringLiteral("console"));
    const QString path = QStringLiteral("customer/b1/info/evDisp");
    const auto increment = [](const Value &v) -> std::optional<Value> { return Value(v.toInt() + 1); };
    int confirmed = 0;
    QStringList failures;
    for (int i = 0; i < 200 && confirmed < 20; ++i) {
        const auto done = console.tree->ref(path).runTransaction(increment);
        if (i == 6 || i == 15) {
            // Once the swap is on its way (its read answered), the server dies.
            if (i == 15)
                QThread::msleep(5);
            m_server->kill();
            replaceServer();
        }
        ASSERT_TRUE(done.waitForFinished(kCeilingMs));
        if (done.hasError()) {
            failures << done.error().reason;
            EXPECT_TRUE(isUnreachable(done.error())) << done.error().message.toStdString();
        }
        // The next goes out once connected again (while not connected a write fails at once). The
        // state is read where it is kept: its listeners here hear of it only when this thread's
        // event loop runs, which it need not do before a failed request is known.
        ASSERT_TRUE(qvtest::waitUntil([&] { return console.connection->isConnected(); }, kCeilingMs));
        if (!done.hasError()) {
            EXPECT_TRUE(done.value().committed);
            ++confirmed;
        }
    }
    EXPECT_EQ(confirmed, 20) << failures.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(qvtest::await(m_file->store().adminRealtimeDatabase()->ref(path).get()).value, Value(confirmed));
}

// A console started while its server is down opens (not connected), and once a server comes it
// connects by itself and takes up the session the last run saved.
TEST_F(RemoteClient, AConsoleStartedWhileTheServerIsDownOpensAndConnectsLater)
{
    qv::InstallationSettings settings;
    settings.storePath = m_dir.filePath(QStringLiteral("console/store.sqlite"));
    settings.storeUrl = m_server->url();
    settings.storeCaPath = m_server->caFile();
    qv::InstallationSettings::setInstance(settings);
    {
        auto first = qvtest::await(qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {}), kCeilingMs);
        ASSERT_NE(first, nullptr);
        qvtest::await(first->auth()->signInWithEmailAndPassword(qvtest::kRemoteAdminEmail, qvtest::kRemoteAdminPassword));
        qv::cloud::CloudApp::deleteAllApps();
    }
    m_server->kill();

    const auto started = qv::cloud::CloudApp::initializeApp(qv::cloud::kWindowsAppName, {});
    ASSERT_TRUE(started.waitForFinished(kCeilingMs));
    ASSERT_FALSE(started.hasError()) << started.error().message.toStdString();
    auto app = started.value();
    QObject ctx;
    QList<bool> heard;
    auto sub = app->connectionStates(&ctx, [&](bool connected) { heard << connected; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QList<bool>{false});
    EXPECT_FALSE(app->auth()->currentUser().has_value());
    const auto early = app->realtimeDatabase()->ref(QStringLiteral("customer/b1/info")).get();
    ASSERT_TRUE(early.waitForFinished(5000));
    EXPECT_TRUE(isUnreachable(early.error())) << early.error().message.toStdString();

    std::optional<qv::cloud::AuthUser> user;
    auto userSub = app->auth()->authStateChanges(&ctx, [&](const std::optional<qv::cloud::AuthUser> &u) { user = u; });
    replaceServer();
    ASSERT_TRUE(qvtest::waitUntil([&] { return heard == QList<bool>{false, true}; }, kCeilingMs));
    ASSERT_TRUE(qvtest::waitUntil([&] { return user.has_value(); }, kCeilingMs));
    EXPECT_EQ(user->email, qvtest::kRemoteAdminEmail);
    EXPECT_EQ(qvtest::await(app->realtimeDatabase()->ref(QStringLiteral("customer/b1/info/evDisp")).get()).value, Value(0));
}

// Signing out on one app signs out every app of the console on the same service; a session ended
// from elsewhere (here: another connection with the same session) ends in the app that held it,
// and its token file goes.
TEST_F(RemoteClient, SessionsEndTogetherAndWhenEndedElsewhere)
{
    qvtest::RemoteClient &windows = signedIn(QStringLiteral("windowsMode"));
    qvtest::RemoteClient &native = signedIn(QStringLiteral("[DEFAULT]"));
    ASSERT_TRUE(windows.auth->currentUser() && native.auth->currentUser());
    qvtest::await(windows.auth->signOut());
    EXPECT_FALSE(windows.auth->currentUser().has_value());
    EXPECT_FALSE(native.auth->currentUser().has_value());
    // The service ended the other app's session too: its connection reads as nobody now.
    const qv::Error refused = qvtest::awaitError(native.tree->ref(QStringLiteral("customer/b1/info")).get());
    EXPECT_TRUE(refused.message.contains(qv::cloud::kPermissionDeniedMessage)) << refused.message.toStdString();

    qvtest::RemoteClient &held = signedIn(QStringLiteral("held"));
    const qv::cloud::SessionFile file(m_dir.filePath(QStringLiteral("sessions")), QStringLiteral("held"));
    const QString token = file.read();
    ASSERT_FALSE(token.isEmpty());
    QObject ctx;
    std::optional<qv::cloud::AuthUser> user = held.auth->currentUser();
    auto sub = held.auth->authStateChanges(&ctx, [&](const std::optional<qv::cloud::AuthUser> &u) { user = u; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return user.has_value(); }));

    qv::cloud::remote::ConnectionOptions options;
    options.url = m_server->url();
    options.caFile = m_server->caFile();
    options.app = QStringLiteral("held");
    auto other = qv::cloud::remote::RemoteConnection::open(options);
    other->setSession([token] { return token; }, {}, {});
    other->start();
    qvtest::await(other->firstAttempt());
    qvtest::await(other->request(qv::cloud::remote::op::kSignOut, {}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !user.has_value(); }, kCeilingMs));
    EXPECT_TRUE(file.read().isEmpty());
}

// A certificate no authority of the settings vouches for is never trusted: the client does not
// connect, and says why as unreachable.
TEST_F(RemoteClient, AServerOfAnotherAuthorityIsNotTrusted)
{
    ServerProcess other(m_file->location());
    ASSERT_FALSE(other.url().isEmpty());
    auto c = qvtest::connectRemote(other.url(), m_server->caFile(), m_dir.filePath(QStringLiteral("sessions")));
    EXPECT_FALSE(c.connection->isConnected());
    const qv::Error e = qvtest::awaitError(c.auth->signInWithEmailAndPassword(qvtest::kRemoteAdminEmail,
                                                                              qvtest::kRemoteAdminPassword));
    EXPECT_TRUE(isUnreachable(e)) << e.message.toStdString();
}

} // namespace
