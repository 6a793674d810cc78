#include "qv/cloud/postgres/pg_connection.h"

#include "qv/cloud/cloud_app.h"
#include "qv/cloud/failure_reasons.h"

#include <qv/json.h>

#include <libpq-fe.h>

#include <QRandomGenerator>
#include <QThread>

#include <vector>

namespace qv::cloud::postgres {

namespace {

// How often a transaction that met a serialization failure or a deadlock runs again before the
// failure is reported.
constexpr int kTransactionAttempts = 10;

bool isRetryable(const QByteArray &state)
{
    return state == "40001" || state == "40P01";
}

QString serverText(const pg_conn *conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

} // namespace

PgResult &PgResult::operator=(PgResult &&other) noexcept
{
    if (this != &other) {
        if (m_result)
            PQclear(m_result);
        m_result = other.m_result;
        other.m_result = nullptr;
    }
    return *this;
}

PgResult::~PgResult()
{
    if (m_result)
        PQclear(m_result);
}

int PgResult::rows() const
{
    return m_result ? PQntuples(m_result) : 0;
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

QByteArray PgResult::utf8(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

QString PgResult::text(int row, int column) const
{
    // A text that begins with U+FEFF keeps it (QString::fromUtf8 would take it for a byte order mark).
    return decodeUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

qint64 PgResult::integer(int row, int column) const
{
    return utf8(row, column).toLongLong();
}

qint64 PgResult::affected() const
{
    return m_result ? QByteArray(PQcmdTuples(m_result)).toLongLong() : 0;
}

PgConnection::~PgConnection()
{
    close();
}

void PgConnection::close()
{
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
    m_prepared.clear();
    m_inTransaction = false;
    m_broken = false;
}

void PgConnection::open(const QString &connectionString)
{
    close();
    const QByteArray conninfo = connectionString.toUtf8();
    {
        // A string libpq cannot read is the caller's mistake, told apart from a server that is away.
        char *parseError = nullptr;
        PQconninfoOption *options = PQconninfoParse(conninfo.constData(), &parseError);
        if (!options) {
            const QString why = parseError ? QString::fromUtf8(parseError).trimmed() : QStringLiteral("out of memory");
            PQfreemem(parseError);
            throw Error::of(QStringLiteral("The store's connection string cannot be read: %1").arg(why),
                            QStringLiteral("invalid-argument"));
        }
        PQconninfoFree(options);
    }
    m_conn = PQconnectdb(conninfo.constData());
    if (PQstatus(m_conn) != CONNECTION_OK)
        failConnection(QStringLiteral("connect"));
    // Texts travel as UTF-8 whatever the server's or the client's locale; the time zone and the
    // output formats are fixed so that what the store reads back never depends on the server's
    // settings.
    if (PQsetClientEncoding(m_conn, "UTF8") != 0)
        failConnection(QStringLiteral("set the client encoding"));
    exec(QStringLiteral("SET TIME ZONE 'UTC'"));
    exec(QStringLiteral("SET bytea_output = 'hex'"));
}

void PgConnection::reconnect(const QString &connectionString)
{
    PgConnection fresh;
    fresh.open(connectionString);
    close();
    m_conn = fresh.m_conn;
    fresh.m_conn = nullptr;
}

void PgConnection::failConnection(const QString &what)
{
    const QString text = serverText(m_conn);
    const bool neededPassword = m_conn && PQconnectionNeedsPassword(m_conn);
    close();
    // libpq gives no SQLSTATE for a connection that failed: the server's refusal is told apart
    // from a server that cannot be reached by its words.
    const bool refused = neededPassword || text.contains(QLatin1String("authentication failed"))
                         || text.contains(QLatin1String("pg_hba.conf")) || text.contains(QLatin1String("role \""))
                         || text.contains(QLatin1String("password"));
    if (refused)
        throw Error::of(QStringLiteral("The database server refused the store's credentials (%1): %2").arg(what, text),
                        QStringLiteral("permission-denied"));
    if (text.contains(QLatin1String("database \"")) && text.contains(QLatin1String("does not exist")))
        throw Error::of(QStringLiteral("The store's database does not exist on the server (%1): %2").arg(what, text),
                        QStringLiteral("not-found"));
    throw Error::of(QStringLiteral("The database server cannot be reached (%1): %2").arg(what, text),
                    QStringLiteral("unavailable"), reasons::kUnreachable);
}

Error PgConnection::errorFor(const QByteArray &state, const QString &text, const QString &what)
{
    const QString message = QStringLiteral("Store error (%1): %2").arg(what, text);
    const QByteArray category = state.left(2);
    if (category == "08" || state == "57P01" || state == "57P02" || state == "57P03")
        return Error::of(QStringLiteral("The database server cannot be reached (%1): %2").arg(what, text),
                         QStringLiteral("unavailable"), reasons::kUnreachable);
    if (isRetryable(state) || state == "55P03")
        return Error::of(message, QStringLiteral("unavailable"), reasons::kBusy);
    if (state == "53100")
        return Error::of(message, QStringLiteral("resource-exhausted"), reasons::kDiskFull);
    if (state == "42501")
        return Error::of(QStringLiteral("permission_denied (%1): %2. %3").arg(what, kPermissionDeniedMessage, text),
                         QStringLiteral("permission-denied"));
    // What the server's own checks refuse (the write limits, the user service's requests) is told
    // in the server's sentence, without its severity and context lines.
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    const QString sentence = firstLine.contains(QStringLiteral(":  ")) ? firstLine.section(QStringLiteral(":  "), 1, -1)
                                                                        : firstLine;
    if (state == "54000")
        return Error::of(sentence, QStringLiteral("invalid-argument"), reasons::kTooLarge);
    if (state == "22023")
        return Error::of(sentence, QStringLiteral("invalid-argument"));
    if (state == "QV001")
        return Error::of(sentence, QStringLiteral("failed-precondition"), reasons::kOwnProfile);
    if (state == "QV002")
        return Error::of(sentence, QStringLiteral("failed-precondition"), reasons::kOwnRemoval);
    if (state == "QV003")
        return Error::of(sentence, QStringLiteral("failed-precondition"), reasons::kRemovedAddress);
    if (state == "25006")
        return Error::of(QStringLiteral("The store cannot be written (%1): %2. The server holds it read-only.").arg(what, text),
                         QStringLiteral("permission-denied"));
    if (category == "28")
        return Error::of(QStringLiteral("The database server refused the store's credentials (%1): %2").arg(what, text),
                         QStringLiteral("permission-denied"));
    if (state == "XX001" || state == "XX002")
        return Error::of(message, QStringLiteral("data-loss"));
    return Error::of(message, QStringLiteral("internal"));
}

PgResult PgConnection::exec(const QString &sql, const QList<PgParam> &params)
{
    if (!m_conn)
        throw Error::of(QStringLiteral("The store's database connection is closed."), QStringLiteral("unavailable"),
                        reasons::kUnreachable);
    const QByteArray text = sql.toUtf8();
    const int n = int(params.size());
    std::vector<const char *> values(size_t(n), nullptr);
    std::vector<int> lengths(size_t(n), 0);
    std::vector<int> formats(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const PgParam &p = params.at(i);
        if (p.isNull())
            continue;
        values[size_t(i)] = p.data().constData();
        lengths[size_t(i)] = int(p.data().size());
        formats[size_t(i)] = p.isBinary() ? 1 : 0;
    }
    PGresult *raw = execPrepared(text, n, values.data(), lengths.data(), formats.data());
    PgResult result(raw);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        m_lastState.clear();
        return result;
    }
    m_lastState = raw ? QByteArray(PQresultErrorField(raw, PG_DIAG_SQLSTATE)) : QByteArray();
    const QString why = raw ? QString::fromUtf8(PQresultErrorMessage(raw)).trimmed() : serverText(m_conn);
    // Every failure the server reports carries a SQLSTATE; one without is libpq's own, met when the
    // connection broke (the server went away while the statement was sent or answered), even
    // where libpq still calls the connection good.
    if (PQstatus(m_conn) != CONNECTION_OK || m_lastState.isEmpty()) {
        // The connection broke: whatever the statement was, the server is away.
        m_lastState = "08006";
        m_broken = true;
    }
    throw errorFor(m_lastState, why, sql.section(QLatin1Char(' '), 0, 1));
}

// The store sends a few dozen shapes of statement, many thousands of times each (a page of a scan,
// a batch's locking read): prepared once, a statement is parsed once and the server may keep its
// plan, which for the document table, with an index per declared field list, costs several times
// what running it does. Statements without parameters (schema scripts, transaction control) and
// plans asked for are sent as they are; past kMostPrepared shapes, new ones are too.
PGresult *PgConnection::execPrepared(const QByteArray &text, int n, const char *const *values, const int *lengths,
                                     const int *formats)
{
    constexpr qsizetype kMostPrepared = 512;
    auto it = m_prepared.constFind(text);
    if (it == m_prepared.cend()) {
        if (n == 0 || text.startsWith("EXPLAIN") || m_prepared.size() >= kMostPrepared)
            return PQexecParams(m_conn, text.constData(), n, nullptr, values, lengths, formats, 0);
        const QByteArray name = "qv_" + QByteArray::number(m_prepared.size() + 1);
        PGresult *prepared = PQprepare(m_conn, name.constData(), text.constData(), n, nullptr);
        // A statement the server refuses to prepare is answered with the refusal, as running it
        // would be.
        if (!prepared || PQresultStatus(prepared) != PGRES_COMMAND_OK)
            return prepared;
        PQclear(prepared);
        it = m_prepared.insert(text, name);
    }
    return PQexecPrepared(m_conn, it->constData(), n, values, lengths, formats, 0);
}

void PgConnection::execScript(const QString &sql)
{
    if (!m_conn)
        throw Error::of(QStringLiteral("The store's database connection is closed."), QStringLiteral("unavailable"),
                        reasons::kUnreachable);
    // PQexec runs the statements in one implicit transaction and answers with the last result, or
    // with the failure that stopped them.
    PGresult *raw = PQexec(m_conn, sql.toUtf8().constData());
    PgResult result(raw);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
        m_lastState.clear();
        return;
    }
    m_lastState = raw ? QByteArray(PQresultErrorField(raw, PG_DIAG_SQLSTATE)) : QByteArray();
    if (PQstatus(m_conn) != CONNECTION_OK || m_lastState.isEmpty()) {
        m_lastState = "08006";
        m_broken = true;
    }
    throw errorFor(m_lastState, raw ? QString::fromUtf8(PQresultErrorMessage(raw)).trimmed() : serverText(m_conn),
                   QStringLiteral("script"));
}

void PgConnection::transaction(const std::function<void()> &fn, Isolation isolation)
{
    static const char *const kBegin[] = {"BEGIN ISOLATION LEVEL READ COMMITTED", "BEGIN ISOLATION LEVEL REPEATABLE READ",
                                         "BEGIN ISOLATION LEVEL SERIALIZABLE"};
    // Inside a transaction already (a task run in a signed-in session's transaction): fn joins it,
    // and the outer transaction commits, rolls back and runs again as a whole. It cannot give fn a
    // stronger isolation than its own, which is a fault of the caller, not a thing to run weaker.
    if (m_inTransaction) {
        if (int(isolation) > int(m_isolation))
            throw Error::of(QStringLiteral("A transaction that needs a stronger isolation runs inside a weaker one."),
                            QStringLiteral("internal"));
        fn();
        return;
    }
    for (int attempt = 1;; ++attempt) {
        exec(QString::fromLatin1(kBegin[int(isolation)]));
        m_inTransaction = true;
        m_isolation = isolation;
        m_lastState.clear();
        try {
            fn();
            exec(QStringLiteral("COMMIT"));
            m_inTransaction = false;
            return;
        } catch (const Error &) {
            const QByteArray state = m_lastState;
            m_inTransaction = false;
            // A COMMIT that failed (a check deferred to it refused) has ended the transaction.
            if (m_conn && PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
                PQclear(PQexec(m_conn, "ROLLBACK"));
            if (!isRetryable(state) || attempt == kTransactionAttempts)
                throw;
            // The transactions that met start again at different moments (milliseconds).
            QThread::msleep(QRandomGenerator::global()->bounded(1u, 5u * unsigned(attempt) + 1u));
        } catch (...) {
            m_inTransaction = false;
            if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
                PQclear(PQexec(m_conn, "ROLLBACK"));
            throw;
        }
    }
}

QByteArray PgConnection::encryptPassword(const QString &role, const QString &password)
{
    if (!m_conn)
        throw Error::of(QStringLiteral("The store's database connection is closed."), QStringLiteral("unavailable"),
                        reasons::kUnreachable);
    char *verifier = PQencryptPasswordConn(m_conn, password.toUtf8().constData(), role.toUtf8().constData(), nullptr);
    if (!verifier)
        throw Error::of(QStringLiteral("The password could not be prepared for the server: %1").arg(serverText(m_conn)),
                        QStringLiteral("internal"));
    const QByteArray out(verifier);
    PQfreemem(verifier);
    return out;
}

bool PgConnection::isBroken() const
{
    return m_conn && (m_broken || PQstatus(m_conn) != CONNECTION_OK);
}

int PgConnection::serverMajorVersion() const
{
    return m_conn ? PQserverVersion(m_conn) / 10000 : 0;
}

} // namespace qv::cloud::postgres
