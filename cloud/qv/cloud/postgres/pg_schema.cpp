#include "qv/cloud/postgres/pg_schema.h"

#include "qv/cloud/document_semantics.h"
#include "qv/cloud/store_indexes.h"
#include "qv/cloud/postgres/pg_access_schema.h"
#include "qv/cloud/postgres/pg_auth_schema.h"
#include "qv/cloud/postgres/pg_changes.h"
#include "qv/cloud/postgres/pg_connection.h"
#include "qv/cloud/postgres/pg_keys.h"
#include "qv/cloud/postgres/pg_write_ids.h"

#include <QHash>
#include <QSet>

namespace qv::cloud::postgres {

namespace {

// Serialises provisioning runs on one database (advisory locks belong to the database).
constexpr qint64 kProvisionLock = 0x51560001;

const QString kVersionKey = QStringLiteral("schema_version");
const QString kLayoutKey = QStringLiteral("key_layout");
const QString kRolePrefixKey = QStringLiteral("role_prefix");
// The index of qv.doc_rows by customer key, which every row is entered in.
const QString kCustomerIndex = QStringLiteral("doc_rows_bid");

void provisionSchema(PgConnection &db);

Error refused(const QString &message)
{
    return Error::of(message, QStringLiteral("failed-precondition"));
}

// The declared field lists, each once (several groups share one), with the name of their index and
// the groups that declare it. Field names are plain identifiers (checked), so they may stand in an
// index's name.
struct WantedIndex
{
    QString name;
    QStringList fields;
    QStringList groups;
};

QList<WantedIndex> wantedIndexes()
{
    QList<WantedIndex> out;
    QHash<QString, qsizetype> seen;
    for (const qv::cloud::DeclaredIndex &d : qv::cloud::declaredIndexes()) {
        const QString name = QStringLiteral("dx_") + d.fields.join(QLatin1Char('_'));
        const auto found = seen.constFind(name);
        if (found != seen.cend()) {
            QStringList &groups = out[*found].groups;
            if (!groups.contains(d.group))
                groups << d.group;
            continue;
        }
        seen.insert(name, out.size());
        out.append({name, d.fields, {d.group}});
    }
    return out;
}

// An index holds the rows of the groups that declare it and no other: the log's records carry
// fields that other groups' indexes name (a machine's model), and would otherwise be written into
// those indexes too.
void createIndex(PgConnection &db, const WantedIndex &index, const QStringList &layout)
{
    QStringList columns{beginningColumn(QStringLiteral("coll"))};
    QStringList conditions{groupsCondition(index.groups)};
    for (const QString &f : index.fields) {
        const QString key = keyColumn(layout, f);
        columns << QLatin1Char('(') + beginningColumn(key) + QLatin1Char(')');
        conditions << key + QStringLiteral(" IS NOT NULL");
    }
    columns << beginningColumn(QStringLiteral("id"));
    db.exec(QStringLiteral("CREATE INDEX \"%1\" ON qv.doc_rows (%2) WHERE %3")
                .arg(index.name, columns.join(QStringLiteral(", ")), conditions.join(QStringLiteral(" AND "))));
}

QSet<QString> builtIndexes(PgConnection &db)
{
    QSet<QString> out;
    const PgResult r = db.exec(QStringLiteral("SELECT indexname FROM pg_indexes WHERE schemaname = 'qv' AND "
                                              "tablename = 'doc_rows' AND indexname LIKE 'dx\\_%'"));
    for (int i = 0; i < r.rows(); ++i)
        out.insert(r.text(i, 0));
    return out;
}

bool indexesInPlace(PgConnection &db)
{
    QSet<QString> wanted;
    for (const WantedIndex &index : wantedIndexes())
        wanted.insert(index.name);
    return builtIndexes(db) == wanted;
}

void createTables(PgConnection &db)
{
    db.exec(QStringLiteral("CREATE SCHEMA qv"));
    db.exec(QStringLiteral("CREATE TABLE qv.meta (key text PRIMARY KEY, value text NOT NULL)"));
    db.exec(QStringLiteral(
        "CREATE TABLE qv.doc_rows ("
        " coll text COLLATE \"C\" NOT NULL,"
        " id text COLLATE \"C\" NOT NULL,"
        " root text COLLATE \"C\" NOT NULL,"
        " bid text COLLATE \"C\","
        " grp text COLLATE \"C\" NOT NULL,"
        " body text NOT NULL,"
        " keys bytea[] NOT NULL)"));
    db.exec(QStringLiteral("CREATE INDEX %1 ON qv.doc_rows (bid)").arg(kCustomerIndex));
    db.exec(QStringLiteral(
        "CREATE TABLE qv.tree_nodes ("
        " path text COLLATE \"C\" NOT NULL,"
        " bid text COLLATE \"C\","
        " kind smallint NOT NULL,"
        " value text NOT NULL)"));
    db.exec(QStringLiteral("CREATE INDEX tree_nodes_bid ON qv.tree_nodes (bid)"));
    db.exec(QStringLiteral("ALTER TABLE qv.doc_rows ENABLE ROW LEVEL SECURITY"));
    db.exec(QStringLiteral("ALTER TABLE qv.tree_nodes ENABLE ROW LEVEL SECURITY"));
}

// The roles the console and the telemetry service will use, named after the database that was
// provisioned first (kept in qv.meta, so a copy of the database keeps naming the roles its grants
// name), so that one server may hold several companies' stores. Created without login; the names
// are quoted by the server. The schema's owner (and whoever has its access) may become the
// telemetry role, as the admin tool's feeder does; a superuser may anyway. The console and entry
// roles are members of nothing. The store service's role is a member of the console and telemetry
// roles and inherits neither (NOINHERIT): its own rights are none, and each of its transactions
// becomes the role it serves. It gets its login with its password (set-role-password).
void createRoles(PgConnection &db, const QString &prefix)
{
    // A DO block takes no parameters: the prefix reaches it as a setting of this transaction.
    db.exec(QStringLiteral("SELECT set_config('qv.role_prefix', $1, true)"), {prefix});
    db.exec(QStringLiteral(
        "DO $$ DECLARE suffix text; name text; owner record; BEGIN"
        " FOREACH suffix IN ARRAY ARRAY['_console', '_entry', '_telemetry', '_server'] LOOP"
        "  name := current_setting('qv.role_prefix') || suffix;"
        "  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = name) THEN"
        "   EXECUTE format('CREATE ROLE %I NOLOGIN NOINHERIT', name);"
        "  END IF;"
        " END LOOP;"
        " name := current_setting('qv.role_prefix') || '_server';"
        // Changed only where it differs: roles are the cluster's, and two changes of one role at once
        // fail. (Only a superuser gives the attributes an owner cannot take back.)
        " IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = name AND (rolinherit OR rolcreatedb OR rolcreaterole)) THEN"
        "  EXECUTE format('ALTER ROLE %I NOINHERIT NOCREATEDB NOCREATEROLE', name);"
        " END IF;"
        " FOREACH suffix IN ARRAY ARRAY['_console', '_telemetry'] LOOP"
        "  IF NOT pg_has_role(name, current_setting('qv.role_prefix') || suffix, 'MEMBER') THEN"
        "   EXECUTE format('GRANT %I TO %I', current_setting('qv.role_prefix') || suffix, name);"
        "  END IF;"
        " END LOOP;"
        " EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA qv FROM PUBLIC');"
        " EXECUTE format('GRANT USAGE ON SCHEMA qv TO %I, %I', current_setting('qv.role_prefix') || '_console',"
        "                current_setting('qv.role_prefix') || '_telemetry');"
        " EXECUTE format('GRANT SELECT ON qv.meta TO %I, %I', current_setting('qv.role_prefix') || '_console',"
        "                current_setting('qv.role_prefix') || '_telemetry');"
        " EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON qv.doc_rows, qv.tree_nodes TO %I',"
        "                current_setting('qv.role_prefix') || '_console');"
        " EXECUTE format('GRANT INSERT ON qv.doc_rows TO %I', current_setting('qv.role_prefix') || '_telemetry');"
        " SELECT r.rolname, r.rolsuper INTO owner FROM pg_namespace n JOIN pg_roles r ON r.oid = n.nspowner"
        "  WHERE n.nspname = 'qv';"
        " name := current_setting('qv.role_prefix') || '_telemetry';"
        " IF NOT owner.rolsuper AND NOT pg_has_role(owner.rolname, name, 'MEMBER') THEN"
        "  EXECUTE format('GRANT %I TO %I', name, owner.rolname);"
        " END IF;"
        "END $$"));
}

// The functions of the generated key columns, which the server computes on every write of a row.
// Each is one expression of SQL of immutable functions, without options (SET) or sub-queries and
// with every name qualified, so that the server puts the expression in place of the call instead
// of running a function (several microseconds a row, most of a write that changes no index).
// key_starts holds one element per field of the layout: every row's keys have the layout's length,
// and rekey gives every row its keys again when the layout changes (after this, so by the new
// function). Replacing a function keeps what the columns hold: its results are the same.
void createKeyFunctions(PgConnection &db, const QStringList &layout)
{
    // The database's encoding is UTF-8 (the store refuses another), so the hash of a text never
    // changes. Its bytes come without convert_to, which the server counts as stable (it reads the
    // database's encoding) and so would not inline: decode of the text with its backslashes doubled
    // gives the bytes of the text as the database holds them. E'' strings read the same whatever
    // the caller's standard_conforming_strings.
    db.exec(QStringLiteral("CREATE OR REPLACE FUNCTION qv.text_hash(t text) RETURNS bytea LANGUAGE sql IMMUTABLE "
                           "PARALLEL SAFE STRICT AS $$ SELECT pg_catalog.sha256(pg_catalog.decode(pg_catalog.replace(t, "
                           "E'\\\\', E'\\\\\\\\'), 'escape')) $$"));
    QStringList starts;
    for (qsizetype i = 0; i < layout.size(); ++i)
        starts << QStringLiteral("pg_catalog.") + indexedKey(QStringLiteral("keys[%1]").arg(i + 1));
    const QString array = starts.isEmpty() ? QStringLiteral("'{}'::pg_catalog.bytea[]")
                                           : QStringLiteral("ARRAY[%1]").arg(starts.join(QStringLiteral(", ")));
    db.exec(QStringLiteral("CREATE OR REPLACE FUNCTION qv.key_starts(keys bytea[]) RETURNS bytea[] LANGUAGE sql "
                           "IMMUTABLE PARALLEL SAFE AS $$ SELECT %1 $$")
                .arg(array));
}

// A change of a document that keeps its keys (a re-tag, most merges) writes the row's new version
// beside the old one, without new index entries, where the page has room for it (a "heap-only"
// update); on a full page it writes one entry in every index that holds the row. The pages of
// documents are filled to a part only, the rest kept for such updates; tables are filled so from
// here on (a table rewritten, as by VACUUM FULL, is filled so at once).
void leaveRoomForUpdates(PgConnection &db)
{
    db.exec(QStringLiteral("ALTER TABLE qv.doc_rows SET (fillfactor = 70)"));
}

// The planner's estimates for the documents' queries come from the statistics of the index
// expressions (`key_starts[n]`) and of the path columns; no query compares a whole body or a whole
// array of keys, so their statistics would never be read. They are the widest values of the table,
// and computing them took a third to a half of each ANALYZE (after a bulk load, and autovacuum's).
void keepNoStatisticsOfWholeValues(PgConnection &db)
{
    db.exec(QStringLiteral("ALTER TABLE qv.doc_rows ALTER COLUMN body SET STATISTICS 0, ALTER COLUMN keys SET STATISTICS 0, "
                           "ALTER COLUMN key_starts SET STATISTICS 0"));
}

// The unique keys of documents and tree nodes hold the beginning of their paths and a hash of the
// whole (pg_keys.h): a primary key on the whole path refuses a path of more than about 2.7 KB. An
// equality on a whole tree path reads through a hash index, which holds any length. Laid out again
// on every provisioning (the names say whether they are there), replacing the primary keys of a
// database of an earlier version.
void createPathIndexes(PgConnection &db, const QStringList &layout)
{
    createKeyFunctions(db, layout);
    leaveRoomForUpdates(db);
    const QString generated = QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 GENERATED ALWAYS AS (%3) STORED");
    db.exec(generated.arg(QStringLiteral("qv.doc_rows"), QStringLiteral("coll_key text COLLATE \"C\""),
                          indexedText(QStringLiteral("coll"))));
    db.exec(generated.arg(QStringLiteral("qv.doc_rows"), QStringLiteral("id_key text COLLATE \"C\""),
                          indexedText(QStringLiteral("id"))));
    db.exec(generated.arg(QStringLiteral("qv.doc_rows"), QStringLiteral("row_hash bytea"),
                          QStringLiteral("qv.text_hash(coll || '/' || id)")));
    db.exec(generated.arg(QStringLiteral("qv.doc_rows"), QStringLiteral("key_starts bytea[]"),
                          QStringLiteral("qv.key_starts(keys)")));
    keepNoStatisticsOfWholeValues(db);
    db.exec(generated.arg(QStringLiteral("qv.tree_nodes"), QStringLiteral("path_key text COLLATE \"C\""),
                          indexedText(QStringLiteral("path"), kIndexedPathChars)));
    db.exec(generated.arg(QStringLiteral("qv.tree_nodes"), QStringLiteral("path_hash bytea"),
                          QStringLiteral("qv.text_hash(path)")));
    db.exec(QStringLiteral("ALTER TABLE qv.doc_rows DROP CONSTRAINT IF EXISTS doc_rows_pkey"));
    db.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS doc_rows_path ON qv.doc_rows ") + documentRowConflict());
    db.exec(QStringLiteral("ALTER TABLE qv.tree_nodes DROP CONSTRAINT IF EXISTS tree_nodes_pkey"));
    db.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS tree_nodes_path ON qv.tree_nodes ") + treeNodeConflict());
    db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS tree_nodes_whole_path ON qv.tree_nodes USING hash (path)"));
}

void writeMeta(PgConnection &db, const QString &key, const QString &value)
{
    db.exec(QStringLiteral("INSERT INTO qv.meta (key, value) VALUES ($1, $2) "
                           "ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
            {key, value});
}

// Builds the declared indexes of this build and drops the others.
void rebuildIndexes(PgConnection &db, const QStringList &layout)
{
    for (const QString &name : builtIndexes(db))
        db.exec(QStringLiteral("DROP INDEX qv.\"%1\"").arg(name));
    for (const WantedIndex &index : wantedIndexes())
        createIndex(db, index, layout);
}

// Gives every row the keys of the layout, then builds the indexes of this build.
void rekey(PgConnection &db, const QStringList &layout)
{
    for (const QString &name : builtIndexes(db))
        db.exec(QStringLiteral("DROP INDEX qv.\"%1\"").arg(name));
    const PgResult rows = db.exec(QStringLiteral("SELECT coll, id, body FROM qv.doc_rows"));
    for (int i = 0; i < rows.rows(); ++i) {
        db.exec(QStringLiteral("UPDATE qv.doc_rows SET keys = $3::bytea[] WHERE ")
                    + rowMatch(QStringLiteral("coll"), QStringLiteral("id"), QStringLiteral("$1"), QStringLiteral("$2")),
                {rows.text(i, 0), rows.text(i, 1), PgParam::utf8(keysLiteral(rows.utf8(i, 2), layout))});
    }
    rebuildIndexes(db, layout);
    writeMeta(db, kLayoutKey, layout.join(QLatin1Char(',')));
}

} // namespace

QStringList documentIndexesOfGroup(const QString &group)
{
    QStringList out{kCustomerIndex};
    for (const WantedIndex &index : wantedIndexes()) {
        if (index.groups.contains(group))
            out << index.name;
    }
    return out;
}

QStringList documentIndexFields(const QString &name)
{
    for (const WantedIndex &index : wantedIndexes()) {
        if (index.name == name)
            return index.fields;
    }
    return {};
}

QStringList keyLayout()
{
    QStringList out;
    for (const qv::cloud::DeclaredIndex &d : qv::cloud::declaredIndexes()) {
        for (const QString &f : d.fields) {
            if (!documents::isPlainFieldPath(f))
                throw Error::of(QStringLiteral("The declared index field \"%1\" is not a plain name.").arg(f),
                                QStringLiteral("internal"));
            out << f;
        }
    }
    out.sort();
    out.removeDuplicates();
    return out;
}

int schemaVersionOf(PgConnection &db)
{
    const PgResult exists = db.exec(QStringLiteral("SELECT to_regclass('qv.meta') IS NOT NULL"));
    if (exists.text(0, 0) != QLatin1String("t"))
        return 0;
    const PgResult r = db.exec(QStringLiteral("SELECT value FROM qv.meta WHERE key = $1"), {kVersionKey});
    return r.rows() ? int(r.integer(0, 0)) : 0;
}

QStringList storedKeyLayout(PgConnection &db)
{
    const PgResult r = db.exec(QStringLiteral("SELECT value FROM qv.meta WHERE key = $1"), {kLayoutKey});
    if (!r.rows() || r.text(0, 0).isEmpty())
        return {};
    return r.text(0, 0).split(QLatin1Char(','));
}

QString rolePrefix(PgConnection &db)
{
    const PgResult r = db.exec(QStringLiteral("SELECT value FROM qv.meta WHERE key = $1"), {kRolePrefixKey});
    return r.rows() ? r.text(0, 0) : QString();
}

QStringList closeClientLogins(PgConnection &db)
{
    QStringList closed;
    db.transaction(
        [&] {
            const QString prefix = rolePrefix(db);
            if (prefix.isEmpty())
                throw refused(QStringLiteral("The database holds no store: provision it first (as its owner)."));
            for (const char *suffix : kClientRoleSuffixes) {
                const QString role = prefix + QLatin1String(suffix);
                const PgResult r = db.exec(QStringLiteral("SELECT rolcanlogin FROM pg_roles WHERE rolname = $1"), {role});
                if (!r.rows() || r.text(0, 0) != QLatin1String("t"))
                    continue;
                // The name reaches the statement as a setting of this transaction, quoted by the server.
                db.exec(QStringLiteral("SELECT set_config('qv.role_name', $1, true)"), {role});
                db.exec(QStringLiteral("DO $$ BEGIN EXECUTE format('ALTER ROLE %I NOLOGIN', "
                                       "current_setting('qv.role_name')); END $$"));
                closed << role;
            }
        },
        PgConnection::Isolation::ReadCommitted);
    return closed;
}

QStringList provision(PgConnection &db)
{
    provisionSchema(db);
    return closeClientLogins(db);
}

namespace {

void provisionSchema(PgConnection &db)
{
    if (db.serverMajorVersion() < kMinimumServerVersion)
        throw refused(QStringLiteral("The database server runs PostgreSQL %1; the store needs version %2 or later.")
                          .arg(db.serverMajorVersion())
                          .arg(kMinimumServerVersion));
    const QStringList layout = keyLayout();
    db.transaction(
        [&] {
            db.exec(QStringLiteral("SELECT pg_advisory_xact_lock($1)"), {kProvisionLock});
            // Laying out again what is there already is no news ("already exists, skipping").
            db.exec(QStringLiteral("SET LOCAL client_min_messages = warning"));
            const int found = schemaVersionOf(db);
            if (found > kSchemaVersion)
                throw refused(QStringLiteral("The database was provisioned by a newer version of this program (schema "
                                             "version %1; this one knows up to %2). Update the program to use it.")
                                  .arg(found)
                                  .arg(kSchemaVersion));
            if (found == kSchemaVersion && storedKeyLayout(db) == layout && indexesInPlace(db))
                return;
            if (found == 0) {
                const PgResult other = db.exec(QStringLiteral(
                    "SELECT n.nspname || '.' || c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND n.nspname NOT IN ('pg_catalog', "
                    "'information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' ORDER BY 1 LIMIT 1"));
                const PgResult schema = db.exec(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = 'qv'"));
                if (other.rows() || schema.rows())
                    throw refused(QStringLiteral("The database holds tables of another program (%1); the store is "
                                                 "provisioned only in an empty database.")
                                      .arg(other.rows() ? other.text(0, 0) : QStringLiteral("schema qv")));
                createTables(db);
            }
            QString prefix = rolePrefix(db);
            if (prefix.isEmpty()) {
                prefix = db.exec(QStringLiteral("SELECT current_database()")).text(0, 0);
                writeMeta(db, kRolePrefixKey, prefix);
            }
            createPathIndexes(db, layout);
            createRoles(db, prefix);
            provisionAuth(db, prefix);
            provisionAccess(db);
            provisionChanges(db, prefix);
            provisionWriteIds(db, prefix);
            // Before version 7 the declared indexes held whole keys.
            if (found < 7 || storedKeyLayout(db) != layout || !indexesInPlace(db))
                rekey(db, layout);
            // Before version 11 each declared index held the rows of every group with its fields.
            else if (found < 11)
                rebuildIndexes(db, layout);
            writeMeta(db, kVersionKey, QString::number(kSchemaVersion));
        },
        PgConnection::Isolation::ReadCommitted);
}

} // namespace

} // namespace qv::cloud::postgres
