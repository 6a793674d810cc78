#include "qv/cloud/postgres/pg_connection.h"

#include <algorithm>

#include "qv/cloud/cloud_app.h"
#include "qv/cloud/failure_reasons.h"

#include <qv/json.h>

#include <libpq-fe.h>

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <exception>
#include <utility>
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

// What a caller is told of a failed statement: the server's first, human line only. The lines
// after it (DETAIL, CONTEXT) name the statements and functions the failure went through, and the
// names of the server's indexes and constraints are no business of the caller's.
QString callerText(const PGresult *result)
{
    const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    QString text = primary ? QString::fromUtf8(primary)
                           : QString::fromUtf8(PQresultErrorMessage(result)).trimmed().section(QLatin1Char('\n'), 0, 0);
    static const QRegularExpression named(QStringLiteral("\\b(index|constraint) \"[^\"]*\""));
    text.replace(named, QStringLiteral("\\1"));
    return text.trimmed();
}

QString serverText(const pg_conn *conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

// A server that stops answering is noticed within about 10 s: keepalive probes after 5 s of
// silence, every 2 s, the second unanswered one ends the connection (9 s); data the server has not
// acknowledged within 10 s ends it too.
constexpr std::pair<const char *, const char *> kLivenessOptions[] = {
    {"keepalives", "1"},       {"keepalives_idle", "5"},         {"keepalives_interval", "2"},
    {"keepalives_count", "2"}, {"tcp_user_timeout", "10000"}, // milliseconds; the others are seconds
};

Q_LOGGING_CATEGORY(lcNotices, "qv.store.notices", QtWarningMsg)

void noticeToDebugLog(void *, const char *message)
{
    qCDebug(lcNotices).noquote() << QString::fromUtf8(message).trimmed();
}

} // namespace

void keepNoticesInDebugLog(pg_conn *conn)
{
    if (conn)
        PQsetNoticeProcessor(conn, noticeToDebugLog, nullptr);
}

ConnectParams::ConnectParams(const QString &connectionString) : m_conninfo(connectionString.toUtf8())
{
    for (const auto &[keyword, value] : kLivenessOptions) {
        m_keywords.push_back(keyword);
        m_values.push_back(value);
    }
    m_keywords.push_back("dbname");
    m_values.push_back(m_conninfo.constData());
    m_keywords.push_back(nullptr);
    m_values.push_back(nullptr);
}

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

QByteArrayView PgResult::bytes(int row, int column) const
{
    return QByteArrayView(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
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

PgConnection::PgConnection() = default;

PgConnection::~PgConnection()
{
    close();
}

void PgConnection::close()
{
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
    m_aside.reset();
    m_asideRefused = false;
    m_inFlight.reset();
    m_prepared.clear();
    m_deferred.clear();
    m_judging.clear();
    m_inTransaction = false;
    m_earlierCommitAt = -1;
    m_broken = false;
}

void PgConnection::open(const QString &connectionString, const SessionBounds &bounds)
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
    m_connectionString = connectionString;
    m_bounds = bounds;
    const ConnectParams params(connectionString);
    m_conn = PQconnectdbParams(params.keywords(), params.values(), 1);
    if (PQstatus(m_conn) != CONNECTION_OK)
        failConnection(QStringLiteral("connect"));
    keepNoticesInDebugLog(m_conn);
    // Texts travel as UTF-8 whatever the server's or the client's locale; the time zone and the
    // output formats are fixed so that what the store reads back never depends on the server's
    // settings.
    if (PQsetClientEncoding(m_conn, "UTF8") != 0)
        failConnection(QStringLiteral("set the client encoding"));
    exec(QStringLiteral("SET TIME ZONE 'UTC'"));
    exec(QStringLiteral("SET bytea_output = 'hex'"));
    // The row policies judge every statement whatever defaults the login or the database were given:
    // a login may say `ALTER ROLE ... SET row_security = off` for itself, after which each query a
    // policy would filter fails instead of being filtered.
    exec(QStringLiteral("SET row_security = on"));
    const std::pair<const char *, qint64> bounded[] = {{"statement_timeout", bounds.statementTimeoutMs},
                                                       {"lock_timeout", bounds.lockTimeoutMs},
                                                       {"idle_in_transaction_session_timeout",
                                                        bounds.idleInTransactionTimeoutMs}};
    for (const auto &[setting, ms] : bounded) {
        if (ms > 0)
            exec(QStringLiteral("SELECT set_config($1, $2, false)"), {setting, QString::number(ms)});
    }
}

QString PgConnection::option(const char *keyword) const
{
    if (!m_conn)
        return {};
    QString out;
    PQconninfoOption *options = PQconninfo(m_conn);
    for (const PQconninfoOption *o = options; o && o->keyword; ++o) {
        if (qstrcmp(o->keyword, keyword) == 0 && o->val)
            out = QString::fromUtf8(o->val);
    }
    PQconninfoFree(options);
    return out;
}

void PgConnection::reconnect(const QString &connectionString, const SessionBounds &bounds)
{
    PgConnection fresh;
    fresh.open(connectionString, bounds);
    close();
    m_connectionString = connectionString;
    m_bounds = bounds;
    m_conn = fresh.m_conn;
    // The statements the new session prepared while opening are its own (a later one of the same
    // name would be refused as one that exists).
    m_prepared = std::move(fresh.m_prepared);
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
    // Cut by the session's statement_timeout (or cancelled): the request ran past its bound.
    if (state == "57014")
        return Error::of(QStringLiteral("The store's request took longer than it may (%1): %2").arg(what, text),
                         QStringLiteral("deadline-exceeded"));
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

namespace {

constexpr qsizetype kMostPrepared = 512;

// The parameters of a statement as libpq takes them; points into the parameters' bytes.
struct Arguments
{
    explicit Arguments(const QList<PgParam> &params)
        : values(size_t(params.size()), nullptr), lengths(size_t(params.size()), 0), formats(size_t(params.size()), 0)
    {
        for (qsizetype i = 0; i < params.size(); ++i) {
            const PgParam &p = params.at(i);
            if (p.isNull())
                continue;
            values[size_t(i)] = p.data().constData();
            lengths[size_t(i)] = int(p.data().size());
            formats[size_t(i)] = p.isBinary() ? 1 : 0;
        }
    }
    int count() const { return int(values.size()); }
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

bool succeeded(const PGresult *result)
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

} // namespace

struct PgConnection::Sent
{
    // What each answer read back belongs to: a statement's preparation, or the statement itself.
    struct Expected
    {
        qsizetype statement;
        QByteArray preparedAs; // set for a preparation
    };
    QList<Statement> statements;
    qsizetype earlierCommit = -1;
    QList<Expected> expected;
    // The statement whose answer is kept beside the last one's (-1: none), and that answer.
    qsizetype keptAt = -1;
    PGresult *kept = nullptr;
    ~Sent() { PQclear(kept); }
};

// The store sends a few dozen shapes of statement, many thousands of times each (a page of a scan,
// a batch's locking read): prepared once, a statement is parsed once and the server may keep its
// plan, which for the document table, with an index per declared field list, costs several times
// what running it does. Statements without parameters (schema scripts, transaction control) and
// plans asked for are sent as they are; past kMostPrepared shapes, new ones are too.
QByteArray PgConnection::preparedName(const QByteArray &text, int parameters) const
{
    const auto it = m_prepared.constFind(text);
    if (it != m_prepared.cend())
        return *it;
    if (parameters == 0 || text.startsWith("EXPLAIN") || m_prepared.size() >= kMostPrepared)
        return {};
    return "qv_" + QByteArray::number(m_prepared.size() + 1);
}

PgResult PgConnection::exec(const QString &sql, const QList<PgParam> &params)
{
    if (!m_conn)
        throw Error::of(QStringLiteral("The store's database connection is closed."), QStringLiteral("unavailable"),
                        reasons::kUnreachable);
    answerInFlight();
    const QByteArray text = sql.toUtf8();
    PGresult *raw = nullptr;
    if (!m_inTransaction && !m_prelude.isEmpty())
        m_deferred = m_prelude + m_deferred;
    callRoundTripHook(m_deferred, text);
    if (!m_deferred.isEmpty()) {
        raw = execPipeline(Statement{text, params});
    } else {
        const Arguments args(params);
        const QByteArray name = preparedName(text, args.count());
        if (name.isEmpty()) {
            raw = PQexecParams(m_conn, text.constData(), args.count(), nullptr, args.values.data(), args.lengths.data(),
                               args.formats.data(), 0);
        } else {
            if (!m_prepared.contains(text)) {
                PGresult *prepared = PQprepare(m_conn, name.constData(), text.constData(), args.count(), nullptr);
                // A statement the server refuses to prepare is answered with the refusal, as running
                // it would be.
                if (!succeeded(prepared))
                    fail(prepared, text);
                PQclear(prepared);
                m_prepared.insert(text, name);
            }
            raw = PQexecPrepared(m_conn, name.constData(), args.count(), args.values.data(), args.lengths.data(),
                                 args.formats.data(), 0);
        }
    }
    if (!succeeded(raw))
        fail(raw, text);
    m_lastState.clear();
    return PgResult(raw);
}

void PgConnection::callRoundTripHook(const QList<Statement> &statements, const QByteArray &last) const
{
    if (!m_roundTripHook)
        return;
    QList<QByteArray> texts;
    for (const Statement &st : statements)
        texts << st.text;
    if (!last.isNull())
        texts << last;
    m_roundTripHook(texts);
}

void PgConnection::deferJudging(const QString &sql, const QList<PgParam> &params)
{
    if (m_inTransaction)
        m_judging.append(Statement{sql.toUtf8(), params});
    defer(sql, params);
}

PgConnection *PgConnection::asideConnection()
{
    if (m_asideRefused)
        return nullptr;
    if (m_aside && m_aside->isBroken())
        m_aside.reset();
    if (!m_aside) {
        auto aside = std::make_unique<PgConnection>();
        try {
            aside->open(m_connectionString, m_bounds);
        } catch (const Error &) {
            m_asideRefused = true;
            return nullptr;
        }
        m_aside = std::move(aside);
    }
    return m_aside.get();
}

PgResult PgConnection::execAside(const QString &sql, const QList<PgParam> &params)
{
    return execAside(sql, params, nullptr, nullptr, {});
}

std::pair<PgResult, PgResult> PgConnection::execAsideWith(const QString &hereSql, const QList<PgParam> &hereParams,
                                                          const QString &sql, const QList<PgParam> &params,
                                                          const std::function<void(const PgResult &read)> &meanwhile)
{
    PgResult here;
    const Statement statement{hereSql.toUtf8(), hereParams};
    PgResult read = execAside(sql, params, &statement, &here, meanwhile);
    return {std::move(here), std::move(read)};
}

PgResult PgConnection::execAside(const QString &sql, const QList<PgParam> &params, const Statement *here,
                                 PgResult *hereAnswer, const std::function<void(const PgResult &read)> &meanwhile)
{
    // Without a round trip of the other connection to share, `here` runs first, then the read: in
    // one round trip inside a transaction, each by itself outside one.
    const auto runHere = [&](const QString &readSql) {
        if (here && m_inTransaction && m_conn) {
            m_deferred.append(*here);
            m_keepAnswerOf = m_deferred.size() - 1;
            PgResult read;
            try {
                read = exec(readSql, params);
            } catch (...) {
                m_keepAnswerOf = -1;
                throw;
            }
            *hereAnswer = PgResult(std::exchange(m_keptAnswer, nullptr));
            if (meanwhile)
                meanwhile(read);
            return read;
        }
        if (here)
            *hereAnswer = exec(QString::fromUtf8(here->text), here->params);
        PgResult read = exec(readSql, params);
        if (meanwhile)
            meanwhile(read);
        return read;
    };
    // Only a round trip that ends the transaction before has a wait worth sharing.
    answerInFlight();
    if (!m_conn || !m_inTransaction || m_earlierCommitAt < 0)
        return runHere(sql);
    PgConnection *aside = asideConnection();
    if (!aside)
        return runHere(sql);
    // Read-only first, so that whatever the judging statements are, the read writes nothing; the
    // settings they make end with the round trip's own transaction.
    QList<Statement> reading{Statement{QByteArrayLiteral("SELECT set_config('transaction_read_only', 'on', true)"), {}}};
    reading += m_judging;
    const QByteArray text = sql.toUtf8();
    callRoundTripHook(reading, text);
    reading.append(Statement{text, params});
    Sent read;
    try {
        aside->sendPipeline(std::move(reading), -1, read);
    } catch (const Error &) {
        m_aside.reset();
        return runHere(sql);
    }
    // What waits here goes meanwhile, in one round trip, answered later (answerInFlight), or, with
    // `here` last in it, answered once the read is; if it cannot be sent, the read's answer is still
    // taken, so that the second connection is left ready.
    try {
        QList<Statement> waiting = std::exchange(m_deferred, {});
        if (here) {
            callRoundTripHook(waiting, here->text);
            waiting.append(*here);
        } else {
            callRoundTripHook(waiting, {});
        }
        auto sent = std::make_unique<Sent>();
        sendPipeline(std::move(waiting), std::exchange(m_earlierCommitAt, -1), *sent);
        m_inFlight = std::move(sent);
    } catch (...) {
        try {
            PQclear(aside->answerPipeline(read));
        } catch (const Error &) {
        }
        throw;
    }
    std::optional<PgResult> found;
    try {
        found.emplace(aside->answerPipeline(read));
    } catch (const Error &) {
        // Refused there, or that connection broke: the read runs here, as it would have.
    }
    if (found && meanwhile)
        meanwhile(*found);
    if (here) {
        // This connection's answers first: a failure of them came before the read's.
        const std::unique_ptr<Sent> sent = std::move(m_inFlight);
        *hereAnswer = PgResult(answerPipeline(*sent));
        m_lastState.clear();
    }
    if (found)
        return std::move(*found);
    PgResult again = exec(sql, params);
    if (meanwhile)
        meanwhile(again);
    return again;
}

void PgConnection::answerInFlight()
{
    if (!m_inFlight)
        return;
    const std::unique_ptr<Sent> sent = std::move(m_inFlight);
    try {
        PQclear(answerPipeline(*sent));
    } catch (...) {
        // The transaction it carried has failed: a COMMIT waiting to follow it goes nowhere.
        m_earlierCommitAt = -1;
        throw;
    }
    m_lastState.clear();
}

void PgConnection::defer(const QString &sql, const QList<PgParam> &params)
{
    if (!m_inTransaction && m_prelude.isEmpty()) {
        exec(sql, params);
        return;
    }
    m_deferred.append(Statement{sql.toUtf8(), params});
}

void PgConnection::sendDeferred()
{
    if (!m_deferred.isEmpty())
        exec(QStringLiteral("SELECT NULL"));
    else
        answerInFlight();
}

void PgConnection::copyIn(const QString &sql, const std::function<bool(QByteArray &piece)> &next)
{
    if (!m_conn)
        throw Error::of(QStringLiteral("The store's database connection is closed."), QStringLiteral("unavailable"),
                        reasons::kUnreachable);
    // COPY has no place in a pipeline: the statements deferred before it go first, by themselves.
    answerInFlight();
    if (!m_deferred.isEmpty() || (!m_inTransaction && !m_prelude.isEmpty()))
        exec(QStringLiteral("SELECT NULL"));
    const QByteArray text = sql.toUtf8();
    PGresult *started = PQexec(m_conn, text.constData());
    if (PQresultStatus(started) != PGRES_COPY_IN)
        fail(started, text);
    PQclear(started);
    // Whatever ends the sending, the server's answer to the statement is read before leaving, so the
    // connection is ready for the next statement.
    const auto finish = [&](const char *abortedBecause) {
        if (PQputCopyEnd(m_conn, abortedBecause) != 1) {
            m_broken = true;
            fail(nullptr, text);
        }
        PGresult *last = nullptr;
        while (PGresult *r = PQgetResult(m_conn)) {
            PQclear(last);
            last = r;
        }
        return last;
    };
    try {
        QByteArray piece;
        while (next(piece)) {
            if (!piece.isEmpty() && PQputCopyData(m_conn, piece.constData(), int(piece.size())) != 1) {
                PQclear(finish(nullptr));
                m_broken = true;
                fail(nullptr, text);
            }
            piece.clear();
        }
    } catch (...) {
        if (PQstatus(m_conn) == CONNECTION_OK)
            PQclear(finish("the data to copy could not be made"));
        throw;
    }
    PGresult *done = finish(nullptr);
    if (!succeeded(done))
        fail(done, text);
    PQclear(done);
    m_lastState.clear();
}

// libpq's pipeline: every statement is sent, then one sync, then the answers are read in order.
// After a failure the server skips the statements that follow up to the sync, and each of those
// is answered as aborted; the failure is the one reported. A connection that broke on the way
// answers no more: it is reported as broken.
PGresult *PgConnection::execPipeline(const Statement &last)
{
    QList<Statement> statements = std::move(m_deferred);
    m_deferred.clear();
    statements.append(last);
    Sent sent;
    sent.keptAt = std::exchange(m_keepAnswerOf, -1);
    // The COMMIT of the transaction before, when it goes in this round trip.
    sendPipeline(std::move(statements), std::exchange(m_earlierCommitAt, -1), sent);
    PGresult *answer = answerPipeline(sent);
    m_keptAnswer = std::exchange(sent.kept, nullptr);
    return answer;
}

void PgConnection::sendPipeline(QList<Statement> statements, qsizetype earlierCommit, Sent &sent)
{
    sent.statements = std::move(statements);
    sent.earlierCommit = earlierCommit;
    const QList<Statement> &all = sent.statements;
    const auto broken = [this](const QByteArray &text) {
        m_broken = true;
        fail(nullptr, text);
    };
    if (PQenterPipelineMode(m_conn) != 1)
        broken(all.first().text);

    QHash<QByteArray, QByteArray> preparing;
    std::vector<Arguments> arguments;
    arguments.reserve(size_t(all.size()));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Statement &st = all.at(i);
        const Arguments &args = arguments.emplace_back(st.params);
        QByteArray name = preparing.value(st.text);
        if (name.isEmpty()) {
            name = preparedName(st.text, args.count());
            // Names of preparations sent in this round trip are numbered after those before.
            if (!name.isEmpty() && !m_prepared.contains(st.text)) {
                if (m_prepared.size() + preparing.size() >= kMostPrepared) {
                    name.clear();
                } else {
                    name = "qv_" + QByteArray::number(m_prepared.size() + preparing.size() + 1);
                    if (PQsendPrepare(m_conn, name.constData(), st.text.constData(), args.count(), nullptr) != 1)
                        broken(st.text);
                    preparing.insert(st.text, name);
                    sent.expected.append(Sent::Expected{i, name});
                }
            }
        }
        const int sentOne = name.isEmpty()
                                ? PQsendQueryParams(m_conn, st.text.constData(), args.count(), nullptr, args.values.data(),
                                                    args.lengths.data(), args.formats.data(), 0)
                                : PQsendQueryPrepared(m_conn, name.constData(), args.count(), args.values.data(),
                                                      args.lengths.data(), args.formats.data(), 0);
        if (sentOne != 1)
            broken(st.text);
        sent.expected.append(Sent::Expected{i, {}});
    }
    if (PQpipelineSync(m_conn) != 1)
        broken(all.last().text);
}

PGresult *PgConnection::answerPipeline(Sent &sent)
{
    const QList<Statement> &statements = sent.statements;
    const qsizetype earlierCommit = sent.earlierCommit;
    const auto broken = [this](const QByteArray &text) {
        m_broken = true;
        fail(nullptr, text);
    };
    PGresult *answer = nullptr;
    PGresult *failure = nullptr;
    QByteArray failedText;
    for (const Sent::Expected &e : std::as_const(sent.expected)) {
        PGresult *r = PQgetResult(m_conn);
        if (!r) {
            PQclear(answer);
            PQclear(failure);
            broken(statements.at(e.statement).text);
        }
        // A statement's answer ends with a null.
        while (PGresult *more = PQgetResult(m_conn))
            PQclear(more);
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_ABORTED) {
            PQclear(r);
            continue;
        }
        if (!succeeded(r)) {
            if (!failure) {
                failure = r;
                failedText = statements.at(e.statement).text;
            } else {
                PQclear(r);
            }
            continue;
        }
        if (!e.preparedAs.isEmpty()) {
            m_prepared.insert(statements.at(e.statement).text, e.preparedAs);
            PQclear(r);
        } else if (e.statement == earlierCommit) {
            ++m_commitsAnswered;
            PQclear(r);
        } else if (e.statement == statements.size() - 1) {
            answer = r;
        } else if (e.statement == sent.keptAt) {
            PQclear(sent.kept);
            sent.kept = r;
        } else {
            PQclear(r);
        }
    }
    PGresult *sync = PQgetResult(m_conn);
    const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    if (!synced || PQexitPipelineMode(m_conn) != 1) {
        PQclear(answer);
        if (failure)
            fail(failure, failedText);
        broken(statements.last().text);
    }
    if (failure) {
        PQclear(answer);
        fail(failure, failedText);
    }
    return answer;
}

// Reports a failed statement (its answer, or none where the connection gave none) and throws.
void PgConnection::fail(PGresult *raw, const QByteArray &text)
{
    PgResult owned(raw);
    m_lastState = raw ? QByteArray(PQresultErrorField(raw, PG_DIAG_SQLSTATE)) : QByteArray();
    const QString why = raw ? callerText(raw) : serverText(m_conn);
    // Every failure the server reports carries a SQLSTATE; one without is libpq's own, met when the
    // connection broke (the server went away while the statement was sent or answered), even
    // where libpq still calls the connection good.
    if (PQstatus(m_conn) != CONNECTION_OK || m_lastState.isEmpty()) {
        // The connection broke: whatever the statement was, the server is away.
        m_lastState = "08006";
        m_broken = true;
    }
    throw errorFor(m_lastState, why, QString::fromUtf8(text).section(QLatin1Char(' '), 0, 1));
}

void PgConnection::execScript(const QString &sql)
{
    if (!m_conn)
        throw Error::of(QStringLiteral("The store's database connection is closed."), QStringLiteral("unavailable"),
                        reasons::kUnreachable);
    // What waits to be sent goes first.
    answerInFlight();
    if (!m_deferred.isEmpty())
        exec(QStringLiteral("SELECT 1"));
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
    throw errorFor(m_lastState, raw ? callerText(raw) : serverText(m_conn),
                   QStringLiteral("script"));
}

namespace {

const char *const kBegin[] = {"BEGIN ISOLATION LEVEL READ COMMITTED", "BEGIN ISOLATION LEVEL REPEATABLE READ",
                              "BEGIN ISOLATION LEVEL SERIALIZABLE"};

// The transactions that met start again at different moments (milliseconds).
void pauseBeforeAttempt(int attempt)
{
    QThread::msleep(QRandomGenerator::global()->bounded(1u, 5u * unsigned(attempt) + 1u));
}

} // namespace

void PgConnection::beginAttempt(Isolation isolation, const QList<Statement> &before, int attempt)
{
    m_inTransaction = true;
    m_attempt = attempt;
    m_isolation = isolation;
    m_lastState.clear();
    m_judging = m_prelude;
    // Sent with the transaction's first statement, and the prelude of withEachStatement after it.
    m_deferred += QList<Statement>{Statement{QByteArray(kBegin[int(isolation)]), {}}} + m_prelude + before;
}

void PgConnection::abandonAttempt(bool failedStatement)
{
    // A round trip still under way is answered first (its failure is not the one reported).
    if (m_inFlight && m_conn) {
        try {
            answerInFlight();
        } catch (const Error &) {
        }
    }
    m_inFlight.reset();
    m_inTransaction = false;
    m_deferred.clear();
    m_earlierCommitAt = -1;
    // A COMMIT that failed (a check deferred to it refused) has ended the transaction.
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK && (!failedStatement || PQtransactionStatus(m_conn) != PQTRANS_IDLE))
        PQclear(PQexec(m_conn, "ROLLBACK"));
}

void PgConnection::transaction(const std::function<void()> &fn, Isolation isolation)
{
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
    // What was deferred before (under withEachStatement) belongs to the transaction, every attempt.
    const QList<Statement> before = std::exchange(m_deferred, {});
    for (int attempt = 1;; ++attempt) {
        beginAttempt(isolation, before, attempt);
        try {
            fn();
            exec(QStringLiteral("COMMIT"));
            m_inTransaction = false;
            return;
        } catch (const Error &) {
            const QByteArray state = m_lastState;
            abandonAttempt(true);
            if (!isRetryable(state) || attempt == kTransactionAttempts)
                throw;
            pauseBeforeAttempt(attempt);
        } catch (...) {
            abandonAttempt(false);
            throw;
        }
    }
}

void PgConnection::transactionsInOrder(qsizetype count, const std::function<void(qsizetype)> &fn,
                                       const std::function<void(qsizetype)> &onCommitted, Isolation isolation)
{
    const auto committed = [&](qsizetype n) {
        if (onCommitted)
            onCommitted(n);
    };
    if (count == 0)
        return;
    if (m_inTransaction) {
        for (qsizetype i = 0; i < count; ++i) {
            transaction([&] { fn(i); }, isolation);
            committed(i + 1);
        }
        return;
    }
    const QList<Statement> before = std::exchange(m_deferred, {});
    // The transactions committed so far: those whose COMMIT was answered.
    const qsizetype answeredBefore = m_commitsAnswered;
    qsizetype heard = 0;
    // The attempts since the last COMMIT answered: a transaction whose COMMIT waits counts the
    // attempts of the next ones as its own, since their failures may be its.
    int attempt = 1;
    const auto hear = [&] {
        if (m_commitsAnswered - answeredBefore > heard) {
            heard = m_commitsAnswered - answeredBefore;
            attempt = 1;
            committed(heard);
        }
    };
    qsizetype next = 0;
    while (next < count) {
        // After the COMMIT of the one before, when it waits.
        beginAttempt(isolation, before, attempt);
        try {
            fn(next);
            // A transaction that sent nothing ends in one round trip with the one before it, and so
            // does the last: their COMMITs go now (after what is under way is answered).
            if (next + 1 == count || m_earlierCommitAt >= 0) {
                exec(QStringLiteral("COMMIT"));
                ++m_commitsAnswered;
                m_inTransaction = false;
                ++next;
                hear();
                continue;
            }
            hear();
            // Its COMMIT waits for the next one's first statement. A round trip it left under way
            // (execAside) is answered then too, so the next one is made meanwhile.
            m_earlierCommitAt = m_deferred.size();
            m_deferred.append(Statement{QByteArrayLiteral("COMMIT"), {}});
            ++next;
        } catch (const Error &) {
            std::exception_ptr error = std::current_exception();
            QByteArray state = m_lastState;
            // A round trip still under way ends first: a failure of it came before this one. When
            // fn failed before it sent anything, the one before is still open, and ends now.
            try {
                answerInFlight();
                if (m_earlierCommitAt >= 0) {
                    m_deferred.resize(m_earlierCommitAt);
                    m_earlierCommitAt = -1;
                    exec(QStringLiteral("COMMIT"));
                    ++m_commitsAnswered;
                }
            } catch (const Error &) {
                error = std::current_exception();
                state = m_lastState;
            } catch (...) {
                abandonAttempt(false);
                throw;
            }
            hear();
            abandonAttempt(true);
            if (!isRetryable(state) || attempt == kTransactionAttempts)
                std::rethrow_exception(error);
            pauseBeforeAttempt(attempt);
            ++attempt;
            // The failure ends the first transaction not committed: this one, or one before whose
            // COMMIT had not been answered.
            next = heard;
        } catch (...) {
            abandonAttempt(false);
            throw;
        }
    }
}

void PgConnection::withEachStatement(const QList<PreludeStatement> &prelude, const std::function<void()> &fn)
{
    QList<Statement> statements;
    for (const auto &[sql, params] : prelude)
        statements.append(Statement{sql.toUtf8(), params});
    if (m_inTransaction) {
        m_deferred.append(statements);
        m_judging.append(statements);
        fn();
        return;
    }
    const QList<Statement> outer = std::exchange(m_prelude, statements);
    try {
        fn();
        // What fn deferred last, with no statement after it, still goes to the server.
        if (!m_deferred.isEmpty()) {
            const Statement last = m_deferred.takeLast();
            exec(QString::fromUtf8(last.text), last.params);
        }
    } catch (...) {
        m_deferred.clear();
        m_prelude = outer;
        throw;
    }
    m_prelude = outer;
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

namespace {

// The quotes and backslashes of a text, each of which an array literal escapes.
qsizetype specialsIn(QByteArrayView text)
{
    return std::count_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\\'; });
}

// One element of an array literal, in double quotes, with its quotes and backslashes escaped.
void appendArrayElement(QByteArray &out, QByteArrayView text)
{
    out.append('"');
    const char *from = text.data();
    const char *const end = from + text.size();
    while (from < end) {
        const char *special = std::find_if(from, end, [](char c) { return c == '"' || c == '\\'; });
        out.append(from, special - from);
        if (special == end)
            break;
        out.append('\\').append(*special);
        from = special + 1;
    }
    out.append('"');
}

template<class List, class Element>
QByteArray arrayLiteral(const List &texts, Element element, qsizetype size)
{
    QByteArray out;
    out.reserve(size);
    out.append('{');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out.append(',');
        element(out, texts.at(i));
    }
    out.append('}');
    return out;
}

} // namespace

// The literal's size is worked out first, so that it is written into room made once: a batch's
// bodies take tens of kilobytes.
QByteArray textArrayLiteral(const QList<QByteArray> &utf8Texts)
{
    qsizetype size = 2 + utf8Texts.size() * 3;
    for (const QByteArray &text : utf8Texts)
        size += text.isNull() ? 4 : text.size() + specialsIn(text);
    return arrayLiteral(
        utf8Texts,
        [](QByteArray &out, const QByteArray &text) {
            if (text.isNull())
                out.append("NULL");
            else
                appendArrayElement(out, text);
        },
        size);
}

QByteArray textArrayLiteral(const QStringList &texts)
{
    return arrayLiteral(texts, [](QByteArray &out, const QString &text) { appendArrayElement(out, text.toUtf8()); },
                        2 + texts.size() * 24);
}

} // namespace qv::cloud::postgres
