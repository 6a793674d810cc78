// quorvane-admin on a PostgreSQL database, run as a user runs it: moving a demo store file into an
// empty database with every group's count and checksum compared, refusing a database that holds
// data, and connections that cannot be used, each with a clear message and nothing written; and
// the feed, which reads and writes as the server's telemetry role whichever login it is given.

#include "cloud/admin_tool_run.h"
#include "cloud/backend_fixture.h"

#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_schema.h>
#include <qv/json.h>

#include <QDeadlineTimer>
#include <QDir>

#include <cmath>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

using qv::cloud::postgres::PgConnection;
using qv::cloud::postgres::PgParam;
using qv::Value;

namespace {

using qvtest::ToolRun;

class PostgresAdminTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QFileInfo::exists(qvtest::adminTool())) << "build quorvane-admin first";
        m_backend = std::make_unique<qvtest::PostgresBackend>();
        ASSERT_TRUE(m_backend->documents());
        // The tool connects on its own; the fixture's store lets go of the database.
        m_backend->store()->close();
    }

    QString file() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }

    ToolRun admin(const QStringList &args, const QByteArray &input = {})
    {
        return qvtest::runAdminTool(args, input, m_dir.path());
    }

    // A small demo: a few modules over two days, with its two users.
    void buildDemoFile()
    {
        const ToolRun demo = admin({"--store", file(), "demo", "--scale", "3x2", "--until", "2024-05-10T18:00",
                                    "--password-file", m_dir.filePath("password.txt")});
        ASSERT_EQ(demo.code, 0) << demo.err.toStdString();
    }

    qint64 count(const char *sql) { return count(QString::fromUtf8(sql)); }

    // The time (s) of each demo module's newest report, as its last-data summary gives it.
    QHash<QString, qint64> summaryTimes(const QString &connection)
    {
        PgConnection db;
        db.open(connection);
        const auto r = db.exec(QStringLiteral("SELECT split_part(path, '/', 4), value FROM qv.tree_nodes WHERE path LIKE "
                                              "'customer/demo/module/%/lastData/tsf'"));
        QHash<QString, qint64> out;
        for (int i = 0; i < r.rows(); ++i)
            out.insert(r.text(i, 0), r.text(i, 1).toLongLong());
        return out;
    }
    qint64 count(const QString &sql)
    {
        PgConnection db;
        db.open(m_backend->connection());
        return db.exec(sql).integer(0, 0);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<qvtest::PostgresBackend> m_backend;
};

// The group lines of migrate's table: group, count in the file, count in the database, verdict.
struct GroupLine
{
    QString group;
    qint64 file = -1;
    qint64 database = -1;
    bool equal = false;
};

QList<GroupLine> groupLines(const QString &out)
{
    static const QRegularExpression line(QStringLiteral("^(\\S+(?: \\S+)?)\\s+([\\d,]+)\\s+([\\d,]+)\\s+(.*)$"));
    QList<GroupLine> groups;
    for (const QString &text : out.split(QLatin1Char('\n'))) {
        const auto m = line.match(text);
        if (!m.hasMatch())
            continue;
        groups.append(GroupLine{m.captured(1), m.captured(2).remove(',').toLongLong(),
                                m.captured(3).remove(',').toLongLong(), m.captured(4).endsWith(QLatin1String("equal"))});
    }
    return groups;
}

// Values at the edges of what each engine keeps: minus zero, U+0000 in a text, integers beside
// 2^53, a text long enough for the embedded tree to keep apart, a point.
const qv::RecordMap kOddities{{"negativeZero", Value(-0.0)},
                              {"withNul", Value(QString::fromUtf16(u"a\u0000b", 3))},
                              {"aboveDoublePrecision", Value(qint64(9007199254740993LL))},
                              {"longText", Value(QString(300, QChar(u'\u00e7')))},
                              {"tiny", Value(5e-324)}};

TEST_F(PostgresAdminTool, MigratesADemoStoreWithEveryGroupsCountAndChecksumEqual)
{
    buildDemoFile();
    Value oddsRead; // as the file's tree gives them back
    {
        auto embedded = qv::cloud::embedded::EmbeddedStore::open(file());
        qvtest::await(embedded->ready());
        qvtest::await(embedded->adminRealtimeDatabase()->ref("customer/demo/oddities").set(kOddities));
        oddsRead = qvtest::await(embedded->adminRealtimeDatabase()->ref("customer/demo/oddities").get()).value;
        qv::RecordMap document = kOddities;
        document.insert("where", qv::GeoPoint{-23.5, -46.6});
        qvtest::await(embedded->adminDocumentDatabase()->doc("customerData/demo/oddities/one").set(document));
    }
    const ToolRun run = admin({"migrate", "--from", file(), "--to", m_backend->connection()});
    ASSERT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
    const QList<GroupLine> groups = groupLines(run.out);
    QStringList names;
    qint64 documents = 0;
    for (const GroupLine &g : groups) {
        names << g.group;
        EXPECT_TRUE(g.equal) << g.group.toStdString();
        EXPECT_EQ(g.file, g.database) << g.group.toStdString();
        EXPECT_GT(g.file, 0) << g.group.toStdString();
        if (g.group.startsWith(QLatin1String("documents ")))
            documents += g.database;
    }
    for (const char *expected : {"accounts", "tree usr", "tree customer/demo", "documents customerData/demo/logData",
                                 "documents customerData/demo/boundedFence"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected << " in\n" << run.out.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.doc_rows")), documents);

    // What the file holds reads the same from the database through the interfaces: a log document,
    // and the administrator's account entry as the server's rules read it.
    auto source = qv::cloud::embedded::EmbeddedStore::open(file());
    qvtest::await(source->ready());
    const auto logs = qvtest::await(source->adminDocumentDatabase()->collection("customerData/demo/logData").limit(5).get());
    ASSERT_EQ(logs.docs.size(), 5);
    auto target = qv::cloud::postgres::PgStore::open(m_backend->connection());
    qvtest::await(target->ready());
    for (const auto &doc : logs.docs) {
        const auto moved = qvtest::await(target->adminDocumentDatabase()->doc(doc.path).get());
        EXPECT_TRUE(moved.exists) << doc.path.toStdString();
        EXPECT_EQ(moved.data, doc.data) << doc.path.toStdString();
    }
    const auto odd = qvtest::await(target->adminRealtimeDatabase()->ref("customer/demo/oddities").get());
    EXPECT_EQ(odd.value, oddsRead) << qv::toJson(odd.value).toStdString();
    EXPECT_EQ(odd.value.toMap().size(), kOddities.size());
    EXPECT_TRUE(std::signbit(odd.value["negativeZero"].toDouble()));
    const auto oddDocument = qvtest::await(target->adminDocumentDatabase()->doc("customerData/demo/oddities/one").get());
    EXPECT_EQ(oddDocument.data.value("withNul"), kOddities.value("withNul"));
    EXPECT_EQ(oddDocument.data.value("aboveDoublePrecision").toInt(), 9007199254740993LL);
    target->close();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.tree_nodes WHERE path LIKE 'usr/%/type' AND kind = 2 "
                                   "AND value = '0'")),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.tree_nodes WHERE path LIKE 'customer/demo/%' AND bid IS "
                                   "DISTINCT FROM 'demo'")),
              0);

    // No password moved (the server cannot verify the file's hashes): each user gets a reset mail,
    // which deliver-mail puts in the outbox and whose link sets a password the server checks.
    EXPECT_TRUE(run.out.contains("2 password-reset mails")) << run.out.toStdString();
    const QString outbox = m_dir.filePath(QStringLiteral("pg-outbox"));
    const ToolRun delivered = admin({"--store", m_backend->connection(), "deliver-mail", "--outbox", outbox});
    ASSERT_EQ(delivered.code, 0) << delivered.err.toStdString();
    const QStringList mails = QDir(outbox).entryList(QDir::Files);
    ASSERT_EQ(mails.size(), 2) << delivered.out.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.mail")), 0);
    // One mail is handed to reset-password as its file, the other as the link it holds.
    PgConnection db;
    db.open(m_backend->connection());
    for (int i = 0; i < 2; ++i) {
        const QString mailFile = QDir(outbox).filePath(mails.at(i));
        QString argument = mailFile;
        if (i == 1) {
            QFile mail(mailFile);
            ASSERT_TRUE(mail.open(QIODevice::ReadOnly));
            const auto link = QRegularExpression(QStringLiteral("^X-Link: (\\S+)\\r?$"), QRegularExpression::MultilineOption)
                                  .match(QString::fromUtf8(mail.readAll()));
            ASSERT_TRUE(link.hasMatch());
            argument = link.captured(1);
        }
        const QString password = QStringLiteral("uma-senha-nova-%1").arg(i);
        const ToolRun reset = admin({"--store", m_backend->connection(), "reset-password", argument}, password.toUtf8() + '\n');
        EXPECT_EQ(reset.code, 0) << argument.toStdString() << ": " << reset.err.toStdString();
        EXPECT_EQ(db.exec(QStringLiteral("SELECT count(*) FROM qv.auth_users WHERE qv.auth_password_matches(password_hash, $1)"),
                          {password})
                      .integer(0, 0),
                  1)
            << argument.toStdString();
    }
}

// quorvane-admin run as runAdminTool runs it, with the peak of its resident memory as the kernel
// counted it (KiB): what it printed goes through files in the folder.
struct MeasuredRun
{
    ToolRun run;
    long peakKiB = -1;
};

MeasuredRun runMeasured(const QStringList &args, const QString &folder)
{
    const QByteArray program = QFile::encodeName(qvtest::adminTool());
    const QByteArray outFile = QFile::encodeName(folder + QStringLiteral("/measured.out"));
    const QByteArray errFile = QFile::encodeName(folder + QStringLiteral("/measured.err"));
    QList<QByteArray> words{program};
    for (const QString &a : args)
        words << a.toUtf8();
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    MeasuredRun out;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0)
        return out;
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    out.run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.peakKiB = usage.ru_maxrss;
    for (auto [file, text] : {std::pair{&outFile, &out.run.out}, std::pair{&errFile, &out.run.err}}) {
        QFile f(QFile::decodeName(*file));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        *text = QString::fromUtf8(f.readAll());
    }
    return out;
}

// A store file of `count` documents of about 2 KB each (sixteen texts), all different, and a few
// tree nodes, written through the store as a console writes it.
void writeDocumentsFile(const QString &path, int count)
{
    auto store = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(store->ready());
    auto documents = store->adminDocumentDatabase();
    qvtest::await(store->adminRealtimeDatabase()->ref("customer/big/info").set(qv::RecordMap{{"evDisp", 1}, {"name", "Big"}}));
    constexpr int kBatch = 500;
    for (int from = 0; from < count; from += kBatch) {
        QList<qv::cloud::BatchOperation> ops;
        for (int i = from; i < std::min(count, from + kBatch); ++i) {
            qv::RecordMap data;
            for (int f = 0; f < 16; ++f)
                data.insert(QStringLiteral("note%1").arg(f), QStringLiteral("%1-%2 ").arg(i).arg(f).repeated(12).left(120));
            data.insert(QStringLiteral("n"), i);
            ops.append({qv::cloud::BatchOperation::Kind::Set, QStringLiteral("customerData/big/notes/d%1").arg(i), data, false});
        }
        qvtest::await(documents->commit(ops), 60000);
    }
    store->close();
}

// The move holds a page of the file at a time: moving 40,000 documents (some 80 MB of bodies, which
// an in-memory copy holds several times over) takes about the memory of moving a few hundred.
TEST_F(PostgresAdminTool, MigratesAStoreInMemoryThatDoesNotGrowWithIt)
{
    constexpr int kLarge = 40000;
    const QString small = m_dir.filePath(QStringLiteral("small.sqlite"));
    writeDocumentsFile(small, 200);
    writeDocumentsFile(file(), kLarge);

    qvtest::PostgresBackend other;
    ASSERT_TRUE(other.documents());
    other.store()->close();
    const MeasuredRun baseline = runMeasured({"migrate", "--from", small, "--to", other.connection()}, m_dir.path());
    ASSERT_EQ(baseline.run.code, 0) << baseline.run.out.toStdString() << baseline.run.err.toStdString();

    const MeasuredRun large = runMeasured({"migrate", "--from", file(), "--to", m_backend->connection()}, m_dir.path());
    ASSERT_EQ(large.run.code, 0) << large.run.out.toStdString() << large.run.err.toStdString();
    const QList<GroupLine> groups = groupLines(large.run.out);
    ASSERT_FALSE(groups.isEmpty()) << large.run.out.toStdString();
    bool found = false;
    for (const GroupLine &g : groups) {
        EXPECT_TRUE(g.equal) << g.group.toStdString();
        if (g.group == QLatin1String("documents customerData/big/notes")) {
            found = true;
            EXPECT_EQ(g.file, kLarge);
            EXPECT_EQ(g.database, kLarge);
        }
    }
    EXPECT_TRUE(found) << large.run.out.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM qv.doc_rows"), kLarge);

    // 64 MiB above the small move's peak; a copy of the whole store in memory takes several hundred.
    EXPECT_LT(large.peakKiB, baseline.peakKiB + 64 * 1024)
        << "small store: " << baseline.peakKiB << " KiB, large store: " << large.peakKiB << " KiB";
}

// A value the database refuses stops the move with a message that names where it is, in
// Portuguese and in English, and nothing is written. The test database is made to refuse one
// value (a check of its own), as a server refuses what it cannot store or index.
struct Refusal
{
    const char *name;
    const char *check;          // added to the table before the move, removed after it
    const char *portuguese;     // what the message names
    const char *english;
};

TEST_F(PostgresAdminTool, AValueTheDatabaseRefusesIsNamedAndNothingIsWritten)
{
    {
        auto store = qv::cloud::embedded::EmbeddedStore::open(file());
        qvtest::await(store->ready());
        qvtest::await(store->adminRealtimeDatabase()->ref("customer/acme/info").set(qv::RecordMap{{"name", "Acme"}, {"code", "XYZ-refused"}}));
        QList<qv::cloud::BatchOperation> ops;
        for (int i = 0; i < 30; ++i) {
            qv::RecordMap data{{"n", i}, {"label", QStringLiteral("label %1").arg(i)}};
            if (i == 17)
                data.insert("remark", "refused by the server");
            ops.append({qv::cloud::BatchOperation::Kind::Set, QStringLiteral("customerData/acme/notes/d%1").arg(i), data, false});
        }
        qvtest::await(store->adminDocumentDatabase()->commit(ops));
        store->close();
    }
    const QList<Refusal> cases{
        {"a document's field", "ALTER TABLE qv.doc_rows ADD CONSTRAINT qv_test_refusal CHECK (body NOT LIKE '%refused by%')",
         "campo \"remark\" do documento customerData/acme/notes/d17",
         "field \"remark\" of the document customerData/acme/notes/d17"},
        {"a tree node", "ALTER TABLE qv.tree_nodes ADD CONSTRAINT qv_test_refusal CHECK (value NOT LIKE '%-refused')",
         "nó customer/acme/info/code da árvore", "tree node customer/acme/info/code"},
    };
    PgConnection db;
    db.open(m_backend->connection());
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        db.exec(QString::fromUtf8(c.check));
        const ToolRun run = admin({"migrate", "--from", file(), "--to", m_backend->connection()});
        db.exec(QString::fromUtf8(c.check).section(QStringLiteral(" ADD "), 0, 0) + QStringLiteral(" DROP CONSTRAINT qv_test_refusal"));
        EXPECT_EQ(run.code, 1) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("O banco de dados recusou o ") + QString::fromUtf8(c.portuguese)))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("The database refused the ") + QString::fromUtf8(c.english)))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String("nada foi gravado"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String("nothing was written"))) << run.err.toStdString();
        // The server's own words name what the person moving the file does not know.
        for (const char *inner : {"qv_test_refusal", "INSERT", "violates"})
            EXPECT_FALSE(run.err.contains(QLatin1String(inner))) << run.err.toStdString();
        EXPECT_EQ(count("SELECT (SELECT count(*) FROM qv.doc_rows) + (SELECT count(*) FROM qv.tree_nodes) + "
                        "(SELECT count(*) FROM qv.auth_users) + (SELECT count(*) FROM qv.mail)"),
                  0);
    }
    // Once the database takes every value, the same file moves whole.
    const ToolRun run = admin({"migrate", "--from", file(), "--to", m_backend->connection()});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM qv.doc_rows"), 30);
}

TEST_F(PostgresAdminTool, MakesCustomersUsersAndInvitedUsersOnTheServer)
{
    const QString db = m_backend->connection();
    EXPECT_EQ(admin({"--store", db, "create-customer", "acme"}).code, 0);
    const ToolRun again = admin({"--store", db, "create-customer", "acme"});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("already exists")) << again.err.toStdString();
    const ToolRun created = admin({"--store", db, "create-user", "--email", "ana@acme.com", "--customer", "acme", "--name",
                                   "Ana Lima", "--type", "0", "--sector", "2;Obras"},
                                  "minha-senha-1\n");
    ASSERT_EQ(created.code, 0) << created.err.toStdString();
    EXPECT_EQ(admin({"--store", db, "create-user", "--email", "bia@acme.com", "--customer", "other"}, "minha-senha-2\n").code,
              1);
    EXPECT_EQ(count("SELECT count(*) FROM qv.tree_nodes WHERE path LIKE 'usr/%/type' AND kind = 2 AND value = '0'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM qv.auth_users WHERE qv.auth_password_matches(password_hash, 'minha-senha-1')"), 1);

    // An invitation the user registry wrote, accepted with its link: the account takes the stored
    // request's type and sector, and the request is closed.
    {
        auto store = qv::cloud::postgres::PgStore::open(db);
        qvtest::await(store->ready());
        qvtest::await(store->adminRealtimeDatabase()->ref("customer/acme/newUserSet/K1").set(qv::RecordMap{
            {"name", "Bia"}, {"email", "bia@acme.com"}, {"type", 1}, {"usrGp", "1;Campo"}, {"active", true}, {"status", 0}}));
        store->close();
    }
    const ToolRun accepted = admin({"--store", db, "accept-invitation",
                                    "https://localhost/cadastro?userTemp=K1&email=bia%40acme.com"},
                                   "minha-senha-3\n");
    ASSERT_EQ(accepted.code, 0) << accepted.err.toStdString();
    EXPECT_TRUE(accepted.out.contains("for customer acme (type 1, sector 1;Campo)")) << accepted.out.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM qv.tree_nodes WHERE path = 'customer/acme/newUserSet/K1/active' AND value = "
                    "'false'"),
              1);
    EXPECT_EQ(admin({"--store", db, "accept-invitation", "https://localhost/cadastro?userTemp=K1&email=bia%40acme.com"},
                    "minha-senha-4\n")
                  .code,
              1);

    const ToolRun list = admin({"--store", db, "list-users", "--customer", "acme"});
    ASSERT_EQ(list.code, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.contains("2 users")) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains("bia@acme.com")) << list.out.toStdString();
}

qint64 countOn(const QString &connection, const QString &sql)
{
    PgConnection db;
    db.open(connection);
    return db.exec(sql).integer(0, 0);
}

// A database of its own, owned by a role of its own that may make roles, as a company's
// administrator sets one up (README): its provisioning makes roles named after it, and the owner
// is no superuser. The database and every role are dropped at the end.
class OwnedDatabase
{
public:
    OwnedDatabase()
    {
        static int counter = 0;
        m_name = QStringLiteral("own_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
        PgConnection server;
        server.open(qvtest::testClusterConnection() + QStringLiteral(" dbname=postgres"));
        server.exec(QStringLiteral("CREATE ROLE %1_owner LOGIN CREATEROLE PASSWORD '%2'").arg(m_name, kOwnerPassword));
        server.exec(QStringLiteral("CREATE DATABASE %1 OWNER %1_owner").arg(m_name));
    }
    ~OwnedDatabase()
    {
        try {
            PgConnection server;
            server.open(qvtest::testClusterConnection() + QStringLiteral(" dbname=postgres"));
            server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
            for (const char *suffix : {"_console", "_entry", "_telemetry", "_server", "_owner"})
                server.exec(QStringLiteral("DROP ROLE IF EXISTS %1%2").arg(m_name, QLatin1String(suffix)));
        } catch (const qv::Error &e) {
            ADD_FAILURE() << "dropping the owned database: " << e.message.toStdString();
        }
    }
    OwnedDatabase(const OwnedDatabase &) = delete;
    OwnedDatabase &operator=(const OwnedDatabase &) = delete;

    const QString &name() const { return m_name; }
    // The owner's login as a URI, the form the README shows.
    QString ownerUri() const
    {
        const QString cluster = qvtest::testClusterConnection();
        static const QRegularExpression host(QStringLiteral("host=(\\S+)")), port(QStringLiteral("port=(\\S+)"));
        return QStringLiteral("postgresql://%1_owner:%2@/%1?host=%3&port=%4")
            .arg(m_name, kOwnerPassword, host.match(cluster).captured(1), port.match(cluster).captured(1));
    }
    // A login of one of the database's roles.
    QString roleConnection(const QString &suffix, const QString &password) const
    {
        return qvtest::testClusterConnection().section(QStringLiteral(" user="), 0, 0)
               + QStringLiteral(" dbname=%1 user=%1_%2 password=%3").arg(m_name, suffix, password);
    }
    // The cluster's superuser on the database, for the test's own looks.
    QString superuserConnection() const { return qvtest::testClusterConnection() + QStringLiteral(" dbname=") + m_name; }

private:
    static inline const QString kOwnerPassword = QStringLiteral("owner-test-password");
    QString m_name;
};

// Notes, per statement, which role wrote the store's rows: what the server saw, whichever login
// the feed was given.
void noteWriters(const QString &superuser)
{
    PgConnection db;
    db.open(superuser);
    db.execScript(QStringLiteral(
        "CREATE TABLE public.feed_writers (who text NOT NULL);"
        "GRANT INSERT ON public.feed_writers TO PUBLIC;"
        "CREATE FUNCTION public.note_feed_writer() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        " INSERT INTO public.feed_writers VALUES (current_user); RETURN NULL; END $$;"
        "CREATE TRIGGER note_feed_writer AFTER INSERT OR UPDATE OR DELETE ON qv.doc_rows FOR EACH STATEMENT "
        " EXECUTE FUNCTION public.note_feed_writer();"
        "CREATE TRIGGER note_feed_writer AFTER INSERT OR UPDATE OR DELETE ON qv.tree_nodes FOR EACH STATEMENT "
        " EXECUTE FUNCTION public.note_feed_writer();"));
}

QStringList writers(const QString &superuser)
{
    PgConnection db;
    db.open(superuser);
    const auto r = db.exec(QStringLiteral("SELECT DISTINCT who FROM public.feed_writers ORDER BY who"));
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out << r.text(i, 0);
    return out;
}

// The login a feed is given: the database owner's (the cluster's superuser, or a role of the
// database's own that provisioned it, given as a URI). The telemetry role has no login of its own.
enum class FeedLogin { Superuser, Owner };

struct FeedCase
{
    const char *name;
    FeedLogin login;
};

void PrintTo(const FeedCase &c, std::ostream *out)
{
    *out << c.name;
}

class PostgresFeed : public PostgresAdminTool, public ::testing::WithParamInterface<FeedCase>
{
};

// Whichever login it is given, the feed reads and writes as the telemetry role, so the server's
// rules for that role hold it: refused at once for a customer the role is not given, and once it
// is, reports and their modules' summaries are written together, every statement by that role.
TEST_P(PostgresFeed, WritesAsTheTelemetryRoleOnceItIsGivenTheCustomer)
{
    const FeedCase &c = GetParam();
    std::optional<OwnedDatabase> own;
    QString owner = m_backend->connection();
    QString superuser = m_backend->connection();
    if (c.login != FeedLogin::Superuser) {
        own.emplace();
        owner = own->ownerUri();
        superuser = own->superuserConnection();
    }
    const ToolRun demo = admin({"--store", owner, "demo", "--scale", "6x1", "--password-file", m_dir.filePath("pw")});
    ASSERT_EQ(demo.code, 0) << demo.err.toStdString();
    QString prefix;
    {
        PgConnection db;
        db.open(superuser);
        prefix = qv::cloud::postgres::rolePrefix(db);
    }
    const QString role = prefix + QStringLiteral("_telemetry");

    const QString login = owner;
    if (c.login == FeedLogin::Owner) {
        // The owner may become the telemetry role; the console and entry roles may not.
        PgConnection db;
        db.open(superuser);
        EXPECT_EQ(db.exec(QStringLiteral("SELECT pg_has_role($1, $2, 'MEMBER')::text || pg_has_role($3, $2, 'MEMBER')::text "
                                         "|| pg_has_role($4, $2, 'MEMBER')::text"),
                          {own->name() + QStringLiteral("_owner"), role, prefix + QStringLiteral("_console"),
                           prefix + QStringLiteral("_entry")})
                      .text(0, 0)
                      .toStdString(),
                  "truefalsefalse");
    }
    noteWriters(superuser);
    const QString logs = QStringLiteral("SELECT count(*) FROM qv.doc_rows WHERE coll = 'customerData/demo/logData'");
    const qint64 before = countOn(superuser, logs);

    // Not given the customer: refused at once, with the command that gives it, and nothing written.
    const ToolRun refused = qvtest::runAdminTool({"--store", login, "feed", "--interval", "1"}, {}, m_dir.path(), 60000);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("The telemetry role %1 does not write for the customer demo").arg(role)))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("telemetry-customers --set demo")) << refused.err.toStdString();
    EXPECT_EQ(countOn(superuser, logs), before);
    EXPECT_TRUE(writers(superuser).isEmpty());

    const ToolRun given = admin({"--store", owner, "telemetry-customers", "--set", "demo"});
    ASSERT_EQ(given.code, 0) << given.err.toStdString();
    const QHash<QString, qint64> summariesBefore = summaryTimes(superuser);

    QProcess feed;
    feed.start(qvtest::adminTool(), {"--store", login, "feed", "--interval", "1"});
    ASSERT_TRUE(feed.waitForStarted());
    // Until a few reports are stored (the modules report within seconds of the start).
    QDeadlineTimer deadline(120000);
    while (countOn(superuser, logs) < before + 2 && !deadline.hasExpired() && feed.state() == QProcess::Running)
        QThread::msleep(200);
    ::kill(pid_t(feed.processId()), SIGINT);
    ASSERT_TRUE(feed.waitForFinished(60000));
    const QString out = QString::fromUtf8(feed.readAllStandardOutput());
    EXPECT_EQ(feed.exitCode(), 0) << feed.readAllStandardError().toStdString();
    ASSERT_GE(countOn(superuser, logs), before + 2) << out.toStdString();
    EXPECT_EQ(writers(superuser).join(QLatin1Char(' ')).toStdString(), role.toStdString());
    // The role's store hears other processes' commits as any store does.
    EXPECT_FALSE(out.contains("Live updates from other processes are off")) << out.toStdString();

    // Each module's summary names its newest stored report, and some moved on with the feed.
    const QHash<QString, qint64> after = summaryTimes(superuser);
    auto store = qv::cloud::postgres::PgStore::open(superuser);
    qvtest::await(store->ready());
    int moved = 0;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const auto newest = qvtest::await(store->adminDocumentDatabase()
                                              ->collection("customerData/demo/logData")
                                              .whereEqualTo("TL", it.key())
                                              .orderBy("DT", true)
                                              .limit(1)
                                              .get());
        ASSERT_EQ(newest.docs.size(), 1) << it.key().toStdString();
        EXPECT_EQ(newest.docs.first().data.value("DT").toInt(), it.value()) << it.key().toStdString();
        if (it.value() > summariesBefore.value(it.key()))
            ++moved;
    }
    store->close();
    EXPECT_GT(moved, 0);
}

INSTANTIATE_TEST_SUITE_P(Logins, PostgresFeed,
                         ::testing::Values(FeedCase{"superuser_owner", FeedLogin::Superuser},
                                           FeedCase{"owner_of_its_own", FeedLogin::Owner}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PostgresAdminTool, RefusesADatabaseThatHoldsDataAndWritesNothing)
{
    buildDemoFile();
    {
        PgConnection db;
        db.open(m_backend->connection());
        db.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ('customer/other/info/evDisp', "
                               "'other', 2, '0')"));
    }
    const ToolRun run = admin({"migrate", "--from", file(), "--to", m_backend->connection()});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains("already holds data (1 tree nodes)")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Nothing was written")) << run.err.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.tree_nodes")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.doc_rows")), 0);
}

// A value the database will not keep (here one its check refuses, as it once refused long indexed
// texts) stops the move with a message that names the document and the field, in Portuguese and
// English, instead of the server's words; nothing is written.
TEST_F(PostgresAdminTool, AValueTheDatabaseRefusesIsNamedByDocumentAndField)
{
    buildDemoFile();
    {
        auto embedded = qv::cloud::embedded::EmbeddedStore::open(file());
        qvtest::await(embedded->ready());
        qvtest::await(embedded->adminDocumentDatabase()->doc("customerData/demo/notes/refused").set(
            qv::RecordMap{{"fine", 1}, {"kept", "a"}, {"odd", "refuse-this"}}));
    }
    {
        PgConnection db;
        db.open(m_backend->connection());
        db.exec(QStringLiteral("ALTER TABLE qv.doc_rows ADD CONSTRAINT doc_rows_no_marker CHECK (body NOT LIKE "
                               "'%refuse-this%')"));
    }
    const ToolRun run = admin({"migrate", "--from", file(), "--to", m_backend->connection()});
    EXPECT_EQ(run.code, 1);
    for (const char *phrase : {"O banco de dados recusou o campo \"odd\" do documento customerData/demo/notes/refused",
                               "The database refused the field \"odd\" of the document customerData/demo/notes/refused"})
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(phrase))) << run.err.toStdString();
    for (const char *inner : {"doc_rows_no_marker", "CONTEXT", "INSERT"})
        EXPECT_FALSE(run.err.contains(QLatin1String(inner))) << run.err.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.doc_rows")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.tree_nodes")), 0);
}

struct BadConnection
{
    const char *name;
    std::function<QString(const QString &cluster)> connection;
    const char *message; // a phrase the tool's message holds
};

TEST_F(PostgresAdminTool, ConnectionsThatCannotBeUsedGetAClearMessageAndNothingIsWritten)
{
    buildDemoFile();
    const QString cluster = qvtest::testClusterConnection();
    {
        PgConnection db;
        db.open(cluster + QStringLiteral(" dbname=postgres"));
        db.exec(QStringLiteral("DROP ROLE IF EXISTS qv_tool_owner"));
        db.exec(QStringLiteral("CREATE ROLE qv_tool_owner LOGIN PASSWORD 'the-right-one'"));
    }
    // A local port nobody listens on.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const QString database = m_backend->connection().section(QStringLiteral("dbname="), 1);
    const QString socketAndPort = cluster.section(QStringLiteral(" user="), 0, 0);
    const QList<BadConnection> cases{
        {"unreadable URI", [](const QString &) { return QStringLiteral("postgresql://[::1"); },
         "connection string cannot be read"},
        {"unknown keyword", [](const QString &) { return QStringLiteral("host=/tmp dbnam=x"); },
         "connection string cannot be read"},
        {"unreachable host",
         [port](const QString &) { return QStringLiteral("postgresql://127.0.0.1:%1/quorvane?connect_timeout=5").arg(port); },
         "cannot be reached"},
        {"wrong password",
         [&](const QString &) {
             return socketAndPort + QStringLiteral(" user=qv_tool_owner password=a-wrong-one dbname=") + database;
         },
         "refused the store's credentials"},
        {"missing database", [&](const QString &c) { return c + QStringLiteral(" dbname=no_such_database"); },
         "does not exist"},
    };
    for (const BadConnection &c : cases) {
        SCOPED_TRACE(c.name);
        const QString connection = c.connection(cluster);
        for (const QStringList &args :
             {QStringList{"--store", connection, "create-customer", "acme"},
              QStringList{"migrate", "--from", file(), "--to", connection}}) {
            const ToolRun run = admin(args);
            EXPECT_EQ(run.code, 1) << run.out.toStdString();
            EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
            EXPECT_FALSE(run.err.contains(QLatin1String("the-right-one")) || run.err.contains(QLatin1String("a-wrong-one")))
                << run.err.toStdString();
        }
    }
    // Nothing was made beside the demo's files (no store file named after a connection), and the
    // database the right credentials reach holds nothing.
    QStringList made = QDir(m_dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    made.removeAll(QStringLiteral("store.sqlite"));
    made.removeAll(QStringLiteral("password.txt"));
    made.removeAll(QStringLiteral("store.sqlite.sessions"));
    made.removeAll(QStringLiteral("outbox"));
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        made.removeAll(QStringLiteral("store.sqlite") + suffix);
    EXPECT_TRUE(made.isEmpty()) << made.join(' ').toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.doc_rows")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.tree_nodes")), 0);
}

// Provisioning again, whether the database is of this version or of an older one, says what it
// did and nothing of the statements that found their work done.
TEST_F(PostgresAdminTool, ProvisioningAgainPrintsOnlyItsReport)
{
    for (const char *version : {"current", "older"}) {
        SCOPED_TRACE(version);
        if (QLatin1String(version) == QLatin1String("older")) {
            PgConnection db;
            db.open(m_backend->connection());
            db.exec(QStringLiteral("UPDATE qv.meta SET value = '1' WHERE key = 'schema_version'"));
        }
        const ToolRun run = admin({"--store", m_backend->connection(), "provision"});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String("is provisioned at schema version"))) << run.out.toStdString();
        EXPECT_EQ(run.err, QString());
    }
}

// The store service's login gets its password from the tool, and with it reaches nothing of the
// store as itself; the client roles are given no login: the tool refuses and says the clients reach
// the store through quorvane-server. Provisioning closes any client login it finds open (as on a
// database whose consoles connected directly before) and says which; never the store service's.
TEST_F(PostgresAdminTool, GivesOnlyTheStoreServicesLoginAPasswordAndClosesTheClientsLogins)
{
    OwnedDatabase own;
    const ToolRun provisioned = admin({"--store", own.ownerUri(), "provision"});
    ASSERT_EQ(provisioned.code, 0) << provisioned.err.toStdString();
    EXPECT_TRUE(provisioned.out.contains(own.name() + QStringLiteral("_server"))) << provisioned.out.toStdString();
    EXPECT_TRUE(provisioned.out.contains(QLatin1String("No client role can log in"))) << provisioned.out.toStdString();
    const ToolRun password = admin({"--store", own.ownerUri(), "set-role-password", "server"}, "server-test-password\n");
    ASSERT_EQ(password.code, 0) << password.err.toStdString();
    PgConnection server;
    server.open(own.roleConnection(QStringLiteral("server"), QStringLiteral("server-test-password")));
    EXPECT_EQ(server.exec(QStringLiteral("SELECT current_user")).text(0, 0), own.name() + QStringLiteral("_server"));
    try {
        server.exec(QStringLiteral("SELECT count(*) FROM qv.tree_nodes"));
        ADD_FAILURE() << "the store service's login read the tree as itself";
    } catch (const qv::Error &e) {
        EXPECT_EQ(e.code, QStringLiteral("permission-denied")) << e.message.toStdString();
    }

    struct Refusal
    {
        const char *role;
        const char *says;
    };
    for (const Refusal &r : {Refusal{"console", "reach the store through quorvane-server"},
                             Refusal{"telemetry", "reach the store through quorvane-server"},
                             Refusal{"entry", "The role that signs in is server, not entry."}}) {
        const ToolRun refused = admin({"--store", own.ownerUri(), "set-role-password", r.role}, "a-password-1\n");
        EXPECT_EQ(refused.code, 1) << r.role;
        EXPECT_TRUE(refused.err.contains(QLatin1String(r.says))) << r.role << ": " << refused.err.toStdString();
        EXPECT_FALSE(refused.out.contains(QLatin1String("signs in with the new password"))) << r.role;
        try {
            PgConnection().open(own.roleConnection(QLatin1String(r.role), QStringLiteral("a-password-1")));
            ADD_FAILURE() << "the " << r.role << " role logs in";
        } catch (const qv::Error &e) {
            EXPECT_EQ(e.code, QStringLiteral("permission-denied")) << r.role << ": " << e.message.toStdString();
        }
    }

    // Logins opened by hand (as an older version let the consoles and the telemetry service log in):
    // every provisioning closes them, whether asked to (the old option is still taken) or not, and
    // says which; the store service's stays open.
    for (const QStringList &provision : {QStringList{"provision"}, QStringList{"provision", "--close-client-logins"}}) {
        PgConnection owner;
        owner.open(own.superuserConnection());
        for (const char *role : {"console", "telemetry"})
            owner.exec(QStringLiteral("ALTER ROLE %1_%2 LOGIN PASSWORD 'opened-by-hand'").arg(own.name(), QLatin1String(role)));
        const ToolRun closing = admin(QStringList{"--store", own.ownerUri()} + provision);
        ASSERT_EQ(closing.code, 0) << closing.err.toStdString();
        EXPECT_TRUE(closing.out.contains(QStringLiteral("Closed the logins of: %1_console, %1_telemetry").arg(own.name())))
            << closing.out.toStdString();
        for (const char *role : {"console", "telemetry"}) {
            try {
                PgConnection().open(own.roleConnection(QLatin1String(role), QStringLiteral("opened-by-hand")));
                ADD_FAILURE() << "the " << role << " login is open";
            } catch (const qv::Error &e) {
                EXPECT_EQ(e.code, QStringLiteral("permission-denied")) << role << ": " << e.message.toStdString();
            }
        }
        EXPECT_NO_THROW(PgConnection().open(own.roleConnection(QStringLiteral("server"), QStringLiteral("server-test-password"))));
        const ToolRun again = admin(QStringList{"--store", own.ownerUri()} + provision);
        EXPECT_TRUE(again.out.contains(QLatin1String("No client role can log in"))) << again.out.toStdString();
    }

    // Any other command opens the store the same way, and finds the logins closed too.
    {
        PgConnection owner;
        owner.open(own.superuserConnection());
        owner.exec(QStringLiteral("ALTER ROLE %1_console LOGIN PASSWORD 'opened-by-hand'").arg(own.name()));
    }
    ASSERT_EQ(admin({"--store", own.ownerUri(), "list-users"}).code, 0);
    EXPECT_THROW(PgConnection().open(own.roleConnection(QStringLiteral("console"), QStringLiteral("opened-by-hand"))),
                 qv::Error);
}

TEST_F(PostgresAdminTool, ADatabaseOfANewerSchemaIsRefused)
{
    {
        PgConnection db;
        db.open(m_backend->connection());
        db.exec(QStringLiteral("UPDATE qv.meta SET value = '999' WHERE key = 'schema_version'"));
    }
    buildDemoFile();
    for (const QStringList &args : {QStringList{"--store", m_backend->connection(), "list-users"},
                                    QStringList{"migrate", "--from", file(), "--to", m_backend->connection()}}) {
        const ToolRun run = admin(args);
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(run.err.contains(QLatin1String("provisioned by a newer version"))) << run.err.toStdString();
    }
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM qv.tree_nodes")), 0);
}

} // namespace
