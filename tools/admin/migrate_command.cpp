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
// Documents go into the database this many at a time (one statement each, one transaction).
constexpr int kDocumentChunk = 2000;
// Tree leaves per INSERT statement (four parameters each).
constexpr int kLeafChunk = 1000;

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

// Everything the file holds that moves.
struct Contents
{
    QList<std::pair<QString, Value>> leaves;
    QList<StoredDocument> documents;
    QList<Account> accounts;
};

Contents readFile(embedded::EmbeddedStore &store)
{
    return take(store.run<Contents>([](embedded::StoreContext &ctx) {
        return ctx.db().readTransaction([&] {
            Contents c;
            c.leaves = inventory::treeLeaves(embedded::tree::readStored(ctx.db(), {}));
            auto st = ctx.db().prepare(QStringLiteral(
                "SELECT c.path, r.id, r.body FROM doc_rows r JOIN doc_collections c ON c.id = r.coll ORDER BY c.path, r.id"));
            while (st.step()) {
                StoredDocument d{st.textAt(0), st.textAt(1), {}};
                d.data = qv::cloud::documents::decodeBody(st.blobAt(2), d.collection, d.id);
                c.documents.append(std::move(d));
            }
            for (const embedded::authstore::UserRow &row : embedded::authstore::listUsers(ctx.db()))
                c.accounts.append(Account{row.uid, row.email, row.displayName, row.createdMs, row.disabledMs != 0});
            return c;
        });
    }));
}

inventory::Inventory inventoryOf(const Contents &c)
{
    inventory::InventoryBuilder b;
    for (const auto &[path, leaf] : c.leaves)
        b.addTreeLeaf(path, leaf);
    for (const StoredDocument &d : c.documents)
        b.addDocument(d.collection, d.id, d.data);
    for (const Account &a : c.accounts)
        b.addAccount(a.uid, a.email, a.name, a.disabled);
    return b.finish();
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

void insertLeaves(pg::PgConnection &db, const QList<std::pair<QString, Value>> &leaves)
{
    for (qsizetype from = 0; from < leaves.size(); from += kLeafChunk) {
        const qsizetype n = std::min<qsizetype>(kLeafChunk, leaves.size() - from);
        QStringList rows;
        QList<pg::PgParam> params;
        for (qsizetype i = 0; i < n; ++i) {
            const auto &[path, leaf] = leaves.at(from + i);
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
}

QList<qv::cloud::BatchOperation> setsOf(const QList<StoredDocument> &documents)
{
    QList<qv::cloud::BatchOperation> ops;
    for (const StoredDocument &d : documents)
        ops.append({qv::cloud::BatchOperation::Kind::Set, d.collection + QLatin1Char('/') + d.id, d.data, false});
    return ops;
}

// Whether the database refuses these documents, tried under a savepoint that is always undone.
bool refused(pg::PgContext &ctx, const QList<StoredDocument> &documents)
{
    ctx.db().exec(QStringLiteral("SAVEPOINT migrate_probe"));
    bool refusedThem = false;
    try {
        ctx.documents().commit(setsOf(documents));
        // The writes the store deferred go to the server with the next statement.
        ctx.db().exec(QStringLiteral("SELECT 1"));
    } catch (const qv::Error &) {
        refusedThem = true;
    }
    ctx.db().exec(QStringLiteral("ROLLBACK TO SAVEPOINT migrate_probe"));
    return refusedThem;
}

// Writes the documents. When the database refuses them, the server's words (which name its
// indexes and statements) say nothing to the person moving the file: the document and the field it
// refused are found, each tried alone, and named instead.
QSet<QString> writeDocuments(pg::PgContext &ctx, const QList<StoredDocument> &documents)
{
    ctx.db().exec(QStringLiteral("SAVEPOINT migrate_documents"));
    try {
        QSet<QString> collections = ctx.documents().commit(setsOf(documents));
        ctx.db().exec(QStringLiteral("RELEASE SAVEPOINT migrate_documents"));
        return collections;
    } catch (const qv::Error &e) {
        // A conflict with another transaction is run again whole; a lost connection is just that.
        if (e.code == QLatin1String("unavailable"))
            throw;
        ctx.db().exec(QStringLiteral("ROLLBACK TO SAVEPOINT migrate_documents"));
        for (const StoredDocument &d : documents) {
            if (!refused(ctx, {d}))
                continue;
            QString field;
            for (const auto &entry : d.data) {
                if (refused(ctx, {StoredDocument{d.collection, d.id, RecordMap{{entry.key, entry.value}}}})) {
                    field = entry.key;
                    break;
                }
            }
            const QString path = d.collection + QLatin1Char('/') + d.id;
            throw qv::Error::of(
                field.isEmpty()
                    ? QStringLiteral("O banco de dados recusou o documento %1; nada foi gravado. / The database refused "
                                     "the document %1; nothing was written.")
                          .arg(path)
                    : QStringLiteral("O banco de dados recusou o campo \"%2\" do documento %1; nada foi gravado. / The "
                                     "database refused the field \"%2\" of the document %1; nothing was written.")
                          .arg(path, field),
                e.code, e.reason);
        }
        throw;
    }
}

// Returns the number of password-reset mails written.
int writeDatabase(pg::PgStore &store, const Contents &c, const QString &target)
{
    return take(store.run<int>([&c, target](pg::PgContext &ctx) {
        int mails = 0;
        QSet<QString> collections;
        ctx.db().transaction(
            [&] {
                // Read inside the write's transaction: a database that got data meanwhile is refused too.
                if (const QString held = heldData(ctx.db()); !held.isEmpty())
                    throw qv::Error::of(QStringLiteral("The database %1 already holds data (%2): migrate writes only "
                                                       "into an empty store. Nothing was written.")
                                            .arg(target, held),
                                        QStringLiteral("failed-precondition"));
                mails = insertAccounts(ctx.db(), c.accounts);
                insertLeaves(ctx.db(), c.leaves);
                for (qsizetype from = 0; from < c.documents.size(); from += kDocumentChunk)
                    collections += writeDocuments(ctx, c.documents.mid(from, kDocumentChunk));
            },
            pg::PgConnection::Isolation::ReadCommitted);
        ctx.collectionsChanged(collections);
        return mails;
    }));
}

inventory::Inventory readDatabase(pg::PgStore &store)
{
    return take(store.run<inventory::Inventory>([](pg::PgContext &ctx) {
        inventory::InventoryBuilder b;
        ctx.db().transaction(
            [&] {
                {
                    const pg::PgResult r = ctx.db().exec(QStringLiteral("SELECT path, kind, value FROM qv.tree_nodes"));
                    for (int i = 0; i < r.rows(); ++i)
                        b.addTreeLeaf(r.text(i, 0), pg::pgtree::leafValue(int(r.integer(i, 1)), r.text(i, 2)));
                }
                {
                    const pg::PgResult r = ctx.db().exec(
                        QStringLiteral("SELECT uid, email, display_name, disabled_ms FROM qv.auth_users"));
                    for (int i = 0; i < r.rows(); ++i)
                        b.addAccount(r.text(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3) != 0);
                }
                const pg::PgResult r = ctx.db().exec(QStringLiteral("SELECT coll, id, body FROM qv.doc_rows"));
                for (int i = 0; i < r.rows(); ++i) {
                    const QString coll = r.text(i, 0);
                    const QString id = r.text(i, 1);
                    b.addDocument(coll, id, qv::cloud::documents::decodeBody(r.utf8(i, 2), coll, id));
                }
            },
            pg::PgConnection::Isolation::RepeatableRead);
        return b.finish();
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
        const Contents contents = readFile(*file);
        const inventory::Inventory before = inventoryOf(contents);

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
        ctx.out << "Writing " << contents.accounts.size() << " users, " << contents.leaves.size() << " tree nodes and "
                << contents.documents.size() << " documents into " << targetName << " ...\n";
        ctx.out.flush();
        const int mails = writeDatabase(*database, contents, targetName);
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
