// Console stand-ins of the store service's benchmark: one process holding several consoles, each
// with a connection of its own to `quorvane-server`, signed in, and listening to what the
// latest-records page listens to for today (the engine-on and engine-off records ordered by time,
// the site entries and exits, the maintenance states and the customer's module list in the tree).
// It prints what each console hears, one line each, with the time it heard it (microseconds of the
// monotonic clock, which every process of the machine reads alike):
//   ready <label>                      (the console heard every listener once)
//   doc <label> <us> <id>              (an engine record new since the console's first result)
//   tree <label> <us> <s>_<module>     (a module summary whose report time, in seconds, changed)
//   error <label> <us> <code> <reason>
// It runs until it is terminated.
//   qvbench_service_console <url> <ca file> <customer> <email> <password> <label> <consoles>
//                           <day start ms> <day end ms> [<protocol version>]
// With a protocol version, the consoles speak that one (an older one hears every result whole).

#include "functions/document_records.h"
#include "functions/read_support.h"

#include <qv/cloud/remote/remote_auth.h>
#include <qv/cloud/remote/remote_connection.h>
#include <qv/cloud/remote/remote_databases.h>

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using qv::cloud::Query;
using qv::cloud::QuerySnapshot;

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void print(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Options
{
    QString url;
    QString ca;
    QString customer;
    QString email;
    QString password;
    qint64 startMs = 0;
    qint64 endMs = 0;
    int protocol = 0;
};

class Console
{
public:
    // `signedIn` is called once the sign-in has ended, whether it succeeded or not.
    Console(const Options &o, const QString &label, const QString &sessions, std::function<void()> signedIn)
        : m_label(label), m_signedIn(std::move(signedIn))
    {
        qv::cloud::remote::ConnectionOptions options;
        options.url = o.url;
        options.caFile = o.ca;
        options.app = label;
        options.protocol = o.protocol;
        m_connection = qv::cloud::remote::RemoteConnection::open(options);
        m_auth = qv::cloud::remote::RemoteAuth::create(m_connection, o.url, label, sessions);
        m_documents = std::make_shared<qv::cloud::remote::RemoteDocumentDatabase>(m_connection);
        m_tree = std::make_shared<qv::cloud::remote::RemoteRealtimeDatabase>(m_connection);
        m_connection->start();
        // A sign-in sent before the connection is up fails at once ("unreachable").
        m_connection->firstAttempt().then(QCoreApplication::instance(), [this, o](qv::Unit) { signIn(o); },
                                          [this](const qv::Error &e) {
                                              m_signedIn();
                                              error(e);
                                          });
    }

private:
    void signIn(const Options &o)
    {
        m_auth->signInWithEmailAndPassword(o.email, o.password)
            .then(QCoreApplication::instance(),
                  [this, o](const qv::cloud::AuthUser &) {
                      m_signedIn();
                      listen(o);
                  },
                  [this](const qv::Error &e) {
                      m_signedIn();
                      error(e);
                  });
    }

    // The latest-records page's listeners (DrovikaIoTReadWinLive::getListStreamWin) for the day.
    void listen(const Options &o)
    {
        QObject *ctx = QCoreApplication::instance();
        const Query log = m_documents->collection(QStringLiteral("customerData/%1/%2").arg(o.customer, DocumentCollections::logData));
        const auto logQuery = [&](const QString &field, const qv::Value &code) {
            return ReadSupport::inPeriod(log.whereEqualTo(field, code), QStringLiteral("DT"), o.startMs, o.endMs)
                .orderBy(QStringLiteral("DT"), true);
        };
        const auto onError = [this](const qv::Error &e) { error(e); };
        for (const QString &code : {EngineStateCode::on, EngineStateCode::off}) {
            const int index = m_waiting++;
            m_subscriptions.push_back(logQuery(QStringLiteral("engiEvent"), code)
                                          .snapshots(ctx, [this, index](const QuerySnapshot &s) { engine(index, s); }, onError));
        }
        for (const qint64 code : {FenceEventCode::siteEntry, FenceEventCode::siteExit}) {
            const int index = m_waiting++;
            m_subscriptions.push_back(logQuery(QStringLiteral("siteEvent"), code)
                                          .snapshots(ctx, [this, index](const QuerySnapshot &) { heard(index); }, onError));
        }
        const int maint = m_waiting++;
        m_subscriptions.push_back(
            m_documents->collection(QStringLiteral("customerData/%1/%2").arg(o.customer, DocumentCollections::maintLast))
                .snapshots(ctx, [this, maint](const QuerySnapshot &) { heard(maint); }, onError));
        const int modules = m_waiting++;
        // The page follows the active modules only, through the tree's query.
        m_subscriptions.push_back(m_tree->ref(QStringLiteral("customer/%1/module").arg(o.customer))
                                      .orderByChild(QStringLiteral("active"))
                                      .equalTo(true)
                                      .onValue(ctx, [this, modules](const qv::cloud::DataSnapshot &s) { tree(modules, s); },
                                               onError));
    }

    void heard(int index)
    {
        if (m_heard.contains(index))
            return;
        m_heard.insert(index);
        if (m_heard.size() == m_waiting)
            print(QStringLiteral("ready %1").arg(m_label));
    }

    void engine(int index, const QuerySnapshot &s)
    {
        const qint64 at = nowUs();
        const bool first = !m_heard.contains(index);
        for (const qv::cloud::DocumentSnapshot &d : s.docs) {
            if (!m_docs.contains(d.id)) {
                m_docs.insert(d.id);
                if (!first)
                    print(QStringLiteral("doc %1 %2 %3").arg(m_label).arg(at).arg(d.id));
            }
        }
        heard(index);
    }

    void tree(int index, const qv::cloud::DataSnapshot &s)
    {
        const qint64 at = nowUs();
        const bool first = !m_heard.contains(index);
        for (const auto &module : s.value.toMap()) {
            const qint64 dt = module.value.toMap().value(QStringLiteral("lastData")).toMap().value(QStringLiteral("tsf")).toInt();
            qint64 &known = m_times[module.key];
            if (known != dt) {
                known = dt;
                if (!first)
                    print(QStringLiteral("tree %1 %2 %3_%4").arg(m_label).arg(at).arg(dt).arg(module.key));
            }
        }
        heard(index);
    }

    void error(const qv::Error &e)
    {
        print(QStringLiteral("error %1 %2 %3 %4").arg(m_label).arg(nowUs()).arg(e.code, e.reason + QLatin1Char(' ') + e.message));
    }

    QString m_label;
    std::function<void()> m_signedIn;
    std::shared_ptr<qv::cloud::remote::RemoteConnection> m_connection;
    std::shared_ptr<qv::cloud::remote::RemoteAuth> m_auth;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_documents;
    std::shared_ptr<qv::cloud::RealtimeDatabase> m_tree;
    std::vector<qv::StreamSubscription> m_subscriptions;
    int m_waiting = 0;
    QSet<int> m_heard;
    QSet<QString> m_docs;
    QHash<QString, qint64> m_times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 10 && args.size() != 11) {
        std::fprintf(stderr, "usage: qvbench_service_console <url> <ca file> <customer> <email> <password> <label> "
                             "<consoles> <day start ms> <day end ms> [<protocol version>]\n");
        return 2;
    }
    Options o;
    o.url = args.at(1);
    o.ca = args.at(2);
    o.customer = args.at(3);
    o.email = args.at(4);
    o.password = args.at(5);
    const QString label = args.at(6);
    const int count = args.at(7).toInt();
    o.startMs = args.at(8).toLongLong();
    o.endMs = args.at(9).toLongLong();
    if (args.size() == 11)
        o.protocol = args.at(10).toInt();

    // The consoles sign in one after the other: a store counts every sign-in attempt of an address
    // until it has been answered, and refuses many at once.
    QTemporaryDir sessions;
    std::vector<std::unique_ptr<Console>> consoles;
    std::function<void()> next = [&] {
        if (int(consoles.size()) >= count)
            return;
        const QString name = QStringLiteral("%1.%2").arg(label).arg(consoles.size());
        QMetaObject::invokeMethod(
            &app, [&, name] { consoles.push_back(std::make_unique<Console>(o, name, sessions.filePath(name), next)); },
            Qt::QueuedConnection);
    };
    next();
    return app.exec();
}
