// A console stand-in for the tests and benchmarks of live updates between processes: opens the
// PostgreSQL store, listens to one document query (and one tree path, when given) and prints what
// it hears, one line each, with the time it heard it (microseconds since the epoch):
//   ready <label>
//   snapshot <label> <us> <documents>
//   doc <label> <us> <id>            (a document new or changed since the last snapshot)
//   tree <label> <us> <value as JSON>
//   error <label> <us> <code> <reason>
// It runs until it is terminated.
//   qvtest_live_listener <connection> <label> <collection path> [--limit N] [--tree PATH]
//                        [--email E --password P]
// With --limit the query is the newest N documents by "DT". With --email and --password it signs
// in as that user and reads in the user's session, as a console does; else with the owner's access.

#include <qv/cloud/document_database.h>
#include <qv/cloud/postgres/pg_auth.h>
#include <qv/cloud/postgres/pg_databases.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/json.h>

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

// The monotonic clock: one for every process of the machine, and untouched by changes of the time of day.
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

void printError(const QString &label, const qv::Error &e)
{
    print(QStringLiteral("error %1 %2 %3 %4").arg(label).arg(nowUs()).arg(e.code, e.reason));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: qvtest_live_listener <connection> <label> <collection> [--limit N] [--tree PATH]\n");
        return 2;
    }
    const QString connection = args.takeFirst();
    const QString label = args.takeFirst();
    const QString collection = args.takeFirst();
    int limit = -1;
    QString treePath;
    QString email;
    QString password;
    while (args.size() >= 2) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--limit"))
            limit = value.toInt();
        else if (option == QLatin1String("--tree"))
            treePath = value;
        else if (option == QLatin1String("--email"))
            email = value;
        else if (option == QLatin1String("--password"))
            password = value;
    }

    auto store = qv::cloud::postgres::PgStore::open(connection);
    std::shared_ptr<qv::cloud::DocumentDatabase> documents = store->adminDocumentDatabase();
    std::shared_ptr<qv::cloud::RealtimeDatabase> tree = store->adminRealtimeDatabase();
    QTemporaryDir sessions;
    std::shared_ptr<qv::cloud::postgres::PgAuth> auth;
    if (!email.isEmpty()) {
        auth = qv::cloud::postgres::PgAuth::create(store, connection, QStringLiteral("listener"), sessions.path());
        const auto signedIn = auth->signInWithEmailAndPassword(email, password);
        if (!signedIn.waitForFinished(60000) || signedIn.hasError()) {
            printError(label, signedIn.hasError() ? signedIn.error() : qv::Error::of(QString(), QStringLiteral("timeout")));
            return 1;
        }
        documents = store->documentDatabase(auth->tokenSource());
        tree = std::make_shared<qv::cloud::postgres::PgRealtimeDatabase>(store, auth->tokenSource());
    }
    qv::cloud::Query query = documents->collection(collection);
    if (limit > 0)
        query = query.orderBy(QStringLiteral("DT"), true).limit(limit);

    QHash<QString, QByteArray> seen;
    qv::StreamSubscription docs = query.snapshots(
        &app,
        [&](const qv::cloud::QuerySnapshot &s) {
            const qint64 at = nowUs();
            QHash<QString, QByteArray> now;
            for (const qv::cloud::DocumentSnapshot &d : s.docs) {
                const QByteArray body = qv::toJson(qv::Value(d.data));
                now.insert(d.id, body);
                if (seen.value(d.id) != body)
                    print(QStringLiteral("doc %1 %2 %3").arg(label).arg(at).arg(d.id));
            }
            seen = std::move(now);
            print(QStringLiteral("snapshot %1 %2 %3").arg(label).arg(at).arg(s.docs.size()));
        },
        [&](const qv::Error &e) { printError(label, e); });
    qv::StreamSubscription node;
    if (!treePath.isEmpty()) {
        node = tree->ref(treePath).onValue(
            &app,
            [&](const qv::cloud::DataSnapshot &s) {
                print(QStringLiteral("tree %1 %2 %3").arg(label).arg(nowUs()).arg(QString::fromUtf8(qv::toJson(s.value))));
            },
            [&](const qv::Error &e) { printError(label, e); });
    }

    store->ready().then(&app, [&](qv::Unit) { print(QStringLiteral("ready %1").arg(label)); },
                        [&](const qv::Error &e) {
                            printError(label, e);
                            app.exit(1);
                        });
    return app.exec();
}
