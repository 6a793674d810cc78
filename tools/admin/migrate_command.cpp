#include "migrate_command.h"

#include "admin_store.h"
#include "store_inventory.h"

#include <qv/cloud/document_semantics.h>
#include <qv/cloud/embedded/auth_store.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/embedded/tree_store.h>
#include <qv/cloud/postgres/pg_connection.h>
#include <qv/cloud/postgres/pg_document_store.h>
#include <qv/cloud/postgres/pg_store.h>
#include <qv/cloud/postgres/pg_tree_store.h>
#include <qv/json.h>

#include <QCommandLineParser>
#include <QFileInfo>
#include <QLocale>

#include <optional>

namespace admin {

const char *const kMigrateArguments = "--from <store.sqlite> --to <postgresql-connection>";
const char *const kMigrateSummary =
    "Move every customer, user, document and tree node of an embedded store file into an empty PostgreSQL "
    "database (provisioned first when it holds nothing), then print each collection's and each top-level tree "
    "node's count and checksum on both sides; exits with 1 when any differs. The database's owner connects. "
    "Users keep no password (the server cannot verify the file's hashes): each gets a password-reset mail.";

namespace {

namespace embedded = qv::cloud::embedded;
namespace pg = qv::cloud::postgres;
using qv::RecordMap;
using qv::Value;

constexpr int kWaitMs = 3600000;
// The move reads the file a page at a time, writes each page in one batch of the move's one
// transaction and adds it to the file's inventory before it reads the next, so that what it holds
// does not grow with the store: documents, tree leaves (one INSERT, four parameters each) and
// accounts (a statement or two each) per page.
constexpr int kDocumentPage = 2000;
constexpr int kLeafPage = 1000;
constexpr int kAccountPage = 200;
// Rows the database gives back per FETCH when its inventory is taken.
constexpr int kReadBackPage = 2000;

template<class T>
T take(const qv::Future<T> &f)
{
    if (!f.waitForFinished(kWaitMs))
        throw qv::Error::of(QStringLiteral("The store did not answer in time."), QStringLiteral("deadline-exceeded"));
    if (f.hasError())
        throw f.error();
    return f.value();
}

struct Account
{
    QString uid;
    QString email;
    QString name;
    qint64 createdMs = 0;
    bool disabled = false;
};

struct StoredDocument
{
    QString collection;
    QString id;
    RecordMap data;
};

using Leaf = std::pair<QString, Value>;

// How much the file holds, for the message before the move.
struct FileCounts
{
    qint64 accounts = 0;
    qint64 leaves = 0;
    qint64 documents = 0;
};

FileCounts countFile(embedded::EmbeddedStore &store)
{
    return take(store.run<FileCounts>([](embedded::StoreContext &ctx) {
        auto st = ctx.db().prepare(QStringLiteral(
            "SELECT (SELECT count(*) FROM auth_users), (SELECT count(*) FROM tree), (SELECT count(*) FROM doc_rows)"));
        if (!st.step())
            ctx.db().fail(QStringLiteral("count the store's rows"));
        return FileCounts{st.intAt(0), st.intAt(1), st.intAt(2)};
    }));
}

// What the database holds already, as "N documents, M tree nodes"; empty when it holds nothing.
QString heldData(pg::PgConnection &db)
{
    const pg::PgResult r = db.exec(QStringLiteral("SELECT (SELECT count(*) FROM qv.doc_rows), (SELECT count(*) FROM "
                                                  "qv.tree_nodes), (SELECT count(*) FROM qv.auth_users)"));
    QStringList held;
    if (r.integer(0, 0) > 0)
        held << QStringLiteral("%1 documents").arg(r.integer(0, 0));
    if (r.integer(0, 1) > 0)
        held << QStringLiteral("%1 tree nodes").arg(r.integer(0, 1));
    if (r.integer(0, 2) > 0)
        held << QStringLiteral("%1 users").arg(r.integer(0, 2));
    return held.join(QStringLiteral(", "));
}

// A refusal of the data itself, as opposed to a server away, busy, out of time or out of room,
// where no row is to blame (and a busy transaction is to run again as a whole).
bool isRefusal(const pg::PgConnection &db, const qv::Error &e)
{
    static const QStringList notTheData{QStringLiteral("unavailable"), QStringLiteral("deadline-exceeded"),
                                        QStringLiteral("resource-exhausted"), QStringLiteral("permission-denied")};
    return !db.isBroken() && !notTheData.contains(e.code);
}

// The error of a refused row, in the user's language and in English, naming the row instead of
// giving the server's words (which name its statements and indexes, nothing the person moving the
// file knows); the code stays the database's.
qv::Error refusal(const qv::Error &e, const QString &portuguese, const QString &english)
{
    return qv::Error::of(QStringLiteral("%1; nada foi gravado. / %2; nothing was written.").arg(portuguese, english), e.code,
                         e.reason);
}

// The database's refusal of the write, in the move's transaction; the write is undone either way.
std::optional<qv::Error> refusalOf(pg::PgConnection &db, const std::function<void()> &write)
{
    db.defer(QStringLiteral("SAVEPOINT qv_migrate_try"));
    std::optional<qv::Error> refused;
    try {
        write();
        // What the write left waiting for the next statement is sent now, and answered.
        db.exec(QStringLiteral("SELECT 1"));
    } catch (const qv::Error &e) {
        if (!isRefusal(db, e))
            throw;
        refused = e;
    }
    db.exec(QStringLiteral("ROLLBACK TO SAVEPOINT qv_migrate_try"));
    return refused;
}

// Writes one page in the move's transaction. When the database refuses the page, the page is
// undone and its rows are tried one at a time; the first that is refused gets the error `blame`
// makes of it (which may look further into the row). A page whose rows pass one by one fails with
// the database's own error.
template<class Row>
void writePage(pg::PgConnection &db, const QList<Row> &page, const std::function<void(const QList<Row> &)> &write,
               const std::function<qv::Error(const Row &, const qv::Error &)> &blame)
{
    if (page.isEmpty())
        return;
    db.defer(QStringLiteral("SAVEPOINT qv_migrate_page"));
    try {
        write(page);
        // Sends what the page's writes left waiting, so that a refusal is met here.
        db.exec(QStringLiteral("RELEASE SAVEPOINT qv_migrate_page"));
        return;
    } catch (const qv::Error &e) {
        if (!isRefusal(db, e))
            throw;
        db.exec(QStringLiteral("ROLLBACK TO SAVEPOINT qv_migrate_page"));
        for (const Row &row : page) {
            if (const std::optional<qv::Error> refused = refusalOf(db, [&] { write({row}); }))
                throw blame(row, *refused);
        }
        throw;
    }
}

// The accounts keep their uid, address, name, creation time and state, but not their password:
// the file's hashes are of a kind the server cannot verify. Each gets a password no one knows and,
// while enabled, a password-reset mail. Returns the number of mails written.
int insertAccounts(pg::PgConnection &db, const QList<Account> &accounts)
{
    int mails = 0;
    for (const Account &a : accounts) {
        db.exec(QStringLiteral("INSERT INTO qv.auth_users (uid, email, display_name, password_hash, created_ms, "
                               "disabled_ms) VALUES ($1, $2, $3, qv.auth_password_hash(qv.auth_random_token()), $4, "
                               "CASE WHEN $5 THEN greatest(qv.auth_now_ms(), 1) ELSE 0 END)"),
                {a.uid, a.email, a.name, a.createdMs, a.disabled ? "true" : "false"});
        if (a.disabled)
            continue;
        if (db.exec(QStringLiteral("SELECT qv.auth_send_password_reset($1)"), {a.email}).text(0, 0) != QLatin1String("ok"))
            throw qv::Error::of(QStringLiteral("No password-reset mail could be written for %1.").arg(a.email),
                                QStringLiteral("internal"));
        ++mails;
    }
    return mails;
}

void insertLeaves(pg::PgConnection &db, const QList<Leaf> &leaves)
{
    QStringList rows;
    QList<pg::PgParam> params;
    for (const auto &[path, leaf] : leaves) {
        const QStringList segments = path.split(QLatin1Char('/'));
        const int p = int(params.size());
        const auto [kind, text] = pg::pgtree::leafRow(leaf);
        rows << QStringLiteral("($%1, $%2, $%3::smallint, $%4)").arg(p + 1).arg(p + 2).arg(p + 3).arg(p + 4);
        params << pg::PgParam(path)
               << (segments.size() >= 2 && segments.first() == QLatin1String("customer") ? pg::PgParam(segments.at(1))
                                                                                         : pg::PgParam())
               << pg::PgParam(kind) << pg::PgParam(text);
    }
    db.exec(QStringLiteral("INSERT INTO qv.tree_nodes (path, bid, kind, value) VALUES ") + rows.join(QLatin1Char(',')),
            params);
}

QList<qv::cloud::BatchOperation> setsOf(const QList<StoredDocument> &documents)
{
    QList<qv::cloud::BatchOperation> ops;
    ops.reserve(documents.size());
    for (const StoredDocument &d : documents)
        ops.append({qv::cloud::BatchOperation::Kind::Set, d.collection + QLatin1Char('/') + d.id, d.data, false});
    return ops;
}

// The error of a document the database refuses, naming the first field it refuses on its own
// (the document alone when each field passes by itself).
qv::Error blameDocument(pg::PgConnection &db, pg::PgDocumentStore &documents, const StoredDocument &d,
                        const qv::Error &e)
{
    const QString path = d.collection + QLatin1Char('/') + d.id;
    for (const auto &field : d.data) {
        StoredDocument alone{d.collection, d.id, RecordMap()};
        alone.data.insert(field.key, field.value);
        if (const std::optional<qv::Error> refused = refusalOf(db, [&] { documents.commit(setsOf({alone})); }))
            return refusal(*refused,
                           QStringLiteral("O banco de dados recusou o campo \"%1\" do documento %2").arg(field.key, path),
                           QStringLiteral("The database refused the field \"%1\" of the document %2").arg(field.key, path));
    }
    return refusal(e, QStringLiteral("O banco de dados recusou o documento %1").arg(path),
                   QStringLiteral("The database refused the document %1").arg(path));
}

struct Moved
{
    int mails = 0;
    inventory::Inventory file;
};

// Moves the file's contents into the database a page at a time: one read transaction of the file
// (one state of it, whoever writes it meanwhile) and one transaction of the database, so that a
// failure anywhere leaves the database as it was. Runs on the file's worker, with a connection of
// its own to the database; returns the mails written and the inventory of what was read.
Moved moveContents(embedded::StoreContext &ctx, const QString &target, const QString &targetName)
{
    embedded::SqliteDb &file = ctx.db();
    return file.readTransaction([&] {
        pg::PgConnection db;
        db.open(target);
        pg::PgDocumentStore documents(db);
        Moved moved;
        // The database runs a transaction that met another again as a whole: everything is read
        // and summed anew.
        db.transaction(
            [&] {
                // Read inside the write's transaction: a database that got data meanwhile is refused too.
                if (const QString held = heldData(db); !held.isEmpty())
                    throw qv::Error::of(QStringLiteral("The database %1 already holds data (%2): migrate writes only "
                                                       "into an empty store. Nothing was written.")
                                            .arg(targetName, held),
                                        QStringLiteral("failed-precondition"));
                inventory::InventoryBuilder sums;
                moved.mails = 0;

                QList<Account> accounts;
                const auto writeAccounts = [&] {
                    writePage<Account>(
                        db, accounts, [&](const QList<Account> &page) { moved.mails += insertAccounts(db, page); },
                        [](const Account &a, const qv::Error &e) {
                            return refusal(e, QStringLiteral("O banco de dados recusou o usuário %1").arg(a.email),
                                           QStringLiteral("The database refused the user %1").arg(a.email));
                        });
                    for (const Account &a : std::as_const(accounts))
                        sums.addAccount(a.uid, a.email, a.name, a.disabled);
                    accounts.clear();
                };
                embedded::authstore::forEachUser(file, [&](const embedded::authstore::UserRow &row) {
                    accounts.append(Account{row.uid, row.email, row.displayName, row.createdMs, row.disabledMs != 0});
                    if (accounts.size() == kAccountPage)
                        writeAccounts();
                });
                writeAccounts();

                QList<Leaf> leaves;
                const auto writeLeaves = [&] {
                    writePage<Leaf>(
                        db, leaves, [&](const QList<Leaf> &page) { insertLeaves(db, page); },
                        [](const Leaf &leaf, const qv::Error &e) {
                            return refusal(e, QStringLiteral("O banco de dados recusou o nó %1 da árvore").arg(leaf.first),
                                           QStringLiteral("The database refused the tree node %1").arg(leaf.first));
                        });
                    for (const auto &[path, leaf] : std::as_const(leaves))
                        sums.addTreeLeaf(path, leaf);
                    leaves.clear();
                };
                embedded::tree::forEachLeaf(file, [&](const QString &path, const Value &leaf) {
                    leaves.append({path, leaf});
                    if (leaves.size() == kLeafPage)
                        writeLeaves();
                });
                writeLeaves();

                QList<StoredDocument> page;
                const auto writeDocuments = [&] {
                    writePage<StoredDocument>(
                        db, page, [&](const QList<StoredDocument> &rows) { documents.commit(setsOf(rows)); },
                        [&](const StoredDocument &d, const qv::Error &e) { return blameDocument(db, documents, d, e); });
                    for (const StoredDocument &d : std::as_const(page))
                        sums.addDocument(d.collection, d.id, d.data);
                    page.clear();
                };
                auto st = file.prepare(QStringLiteral("SELECT c.path, r.id, r.body FROM doc_rows r JOIN doc_collections c "
                                                      "ON c.id = r.coll ORDER BY c.path, r.id"));
                while (st.step()) {
                    StoredDocument d{st.textAt(0), st.textAt(1), {}};
                    d.data = qv::cloud::documents::decodeBody(st.blobAt(2), d.collection, d.id);
                    page.append(std::move(d));
                    if (page.size() == kDocumentPage)
                        writeDocuments();
                }
                writeDocuments();
                moved.file = sums.finish();
            },
            pg::PgConnection::Isolation::ReadCommitted);
        // The server's planner learns of the rows at once, not when its own statistics come round:
        // the consoles' first queries take the indexes made for them.
        db.exec(QStringLiteral("ANALYZE qv.doc_rows"));
        return moved;
    });
}

// Runs the query through a cursor of the transaction, giving its rows a page at a time.
void forEachPage(pg::PgConnection &db, const QString &query, const std::function<void(const pg::PgResult &)> &fn)
{
    db.exec(QStringLiteral("DECLARE qv_migrate_rows NO SCROLL CURSOR FOR ") + query);
    const QString fetch = QStringLiteral("FETCH FORWARD %1 FROM qv_migrate_rows").arg(kReadBackPage);
    for (;;) {
        const pg::PgResult page = db.exec(fetch);
        if (page.rows() == 0)
            break;
        fn(page);
    }
    db.exec(QStringLiteral("CLOSE qv_migrate_rows"));
}

inventory::Inventory readDatabase(pg::PgStore &store)
{
    return take(store.run<inventory::Inventory>([](pg::PgContext &ctx) {
        inventory::Inventory out;
        ctx.db().transaction(
            [&] {
                inventory::InventoryBuilder b;
                forEachPage(ctx.db(), QStringLiteral("SELECT path, kind, value FROM qv.tree_nodes"),
                            [&](const pg::PgResult &r) {
                                for (int i = 0; i < r.rows(); ++i)
                                    b.addTreeLeaf(r.text(i, 0), pg::pgtree::leafValue(int(r.integer(i, 1)), r.text(i, 2)));
                            });
                forEachPage(ctx.db(), QStringLiteral("SELECT uid, email, display_name, disabled_ms FROM qv.auth_users"),
                            [&](const pg::PgResult &r) {
                                for (int i = 0; i < r.rows(); ++i)
                                    b.addAccount(r.text(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3) != 0);
                            });
                forEachPage(ctx.db(), QStringLiteral("SELECT coll, id, body FROM qv.doc_rows"), [&](const pg::PgResult &r) {
                    for (int i = 0; i < r.rows(); ++i) {
                        const QString coll = r.text(i, 0);
                        const QString id = r.text(i, 1);
                        b.addDocument(coll, id, qv::cloud::documents::decodeBody(r.utf8(i, 2), coll, id));
                    }
                });
                out = b.finish();
            },
            pg::PgConnection::Isolation::RepeatableRead);
        return out;
    }));
}

// Prints both inventories side by side; true when every group is equal.
bool compare(const inventory::Inventory &file, const inventory::Inventory &database, QTextStream &out)
{
    QStringList groups = file.keys();
    for (const QString &g : database.keys()) {
        if (!file.contains(g))
            groups << g;
    }
    qsizetype width = 5;
    for (const QString &g : std::as_const(groups))
        width = std::max(width, g.size());
    const QLocale numbers(QLocale::English);
    out << QStringLiteral("group").leftJustified(width + 2) << QStringLiteral("file").rightJustified(10)
        << QStringLiteral("database").rightJustified(10) << "  checksum (SHA-256)\n";
    bool same = true;
    for (const QString &g : std::as_const(groups)) {
        const inventory::Group a = file.value(g);
        const inventory::Group b = database.value(g);
        const bool equal = a.count == b.count && a.sha256 == b.sha256;
        same = same && equal;
        out << g.leftJustified(width + 2) << numbers.toString(a.count).rightJustified(10)
            << numbers.toString(b.count).rightJustified(10) << "  "
            << (equal ? QString::fromLatin1(a.sha256.left(16)) + QStringLiteral("  equal")
                      : QStringLiteral("%1 / %2  DIFFERENT")
                            .arg(QString::fromLatin1(a.sha256.left(16)), QString::fromLatin1(b.sha256.left(16))))
            << '\n';
    }
    return same;
}

} // namespace

int runMigrate(CommandContext &ctx, const QStringList &args)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("store.sqlite"));
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("connection"));
    parser.addOptions({from, to});
    if (!parser.parse(QStringList{QStringLiteral("quorvane-admin")} + args) || !parser.isSet(from) || !parser.isSet(to)
        || !parser.positionalArguments().isEmpty()) {
        if (!parser.errorText().isEmpty())
            ctx.err << parser.errorText() << '\n';
        ctx.err << "usage: quorvane-admin migrate " << kMigrateArguments << '\n';
        return UsageError;
    }
    const QString source = parser.value(from);
    const QString target = parser.value(to);
    if (!isPostgresConnection(target)) {
        ctx.err << "--to takes a PostgreSQL connection (postgresql://... or host=... dbname=...), not " << target << ".\n";
        return UsageError;
    }
    if (!QFileInfo(source).isFile()) {
        ctx.err << "There is no store file " << source << ".\n";
        return Failure;
    }
    const QString targetName = withoutPassword(target);
    try {
        auto file = embedded::EmbeddedStore::open(source);
        take(file->ready());
        ctx.out << "Reading " << source << " ...\n";
        ctx.out.flush();
        const FileCounts counts = countFile(*file);

        QStringList closedLogins;
        auto database = openOwnedPgStore(target, &closedLogins);
        if (!closedLogins.isEmpty())
            ctx.out << "Closed the logins of: " << closedLogins.join(QStringLiteral(", "))
                    << " (clients reach the store through quorvane-server).\n";
        const QString held = take(database->run<QString>([](pg::PgContext &c) { return heldData(c.db()); }));
        if (!held.isEmpty()) {
            ctx.err << "The database " << targetName << " already holds data (" << held
                    << "): migrate writes only into an empty store. Nothing was written.\n";
            return Failure;
        }
        ctx.out << "Writing " << counts.accounts << " users, " << counts.leaves << " tree nodes and " << counts.documents
                << " documents into " << targetName << " ...\n";
        ctx.out.flush();
        const Moved moved = take(file->run<Moved>(
            [&target, &targetName](embedded::StoreContext &c) { return moveContents(c, target, targetName); }));
        const inventory::Inventory &before = moved.file;
        const int mails = moved.mails;
        const inventory::Inventory after = readDatabase(*database);
        database->close();

        const bool same = compare(before, after, ctx.out);
        if (!same) {
            ctx.err << "The database does not hold what the file holds: see the groups marked DIFFERENT.\n";
            return Failure;
        }
        ctx.out << "Every group is equal in " << source << " and " << targetName << ".\n";
        if (mails > 0)
            ctx.out << "The users have no password on the server yet: " << mails
                    << " password-reset mails wait in the database; deliver them with\n  quorvane-admin --store '"
                    << targetName << "' deliver-mail\n";
        return Success;
    } catch (const qv::Error &e) {
        ctx.err << e.message << '\n';
        return Failure;
    }
}

} // namespace admin
