#pragma once

// A thin owner of one libpq connection. Statements take their values as parameters only, never
// pasted into the SQL text; every failure throws qv::Error with the code the embedded store gives
// the same failure, so the console tells the user the same thing whichever store it works on.

#include <qv/async.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

namespace qv::cloud::postgres {

// Sends the notices and warnings the server gives a connection (a server that shuts down warns its
// clients before it cuts them) to the debug log category "qv.store.notices", off unless enabled
// (QT_LOGGING_RULES="qv.store.notices.debug=true"), instead of libpq's default, standard error:
// the store tells its callers what failed through its errors, and a tool's user reads those.
void keepNoticesInDebugLog(pg_conn *conn);

// One statement parameter: a text, raw bytes (bytea), or NULL.
class PgParam
{
public:
    PgParam() = default; // NULL
    PgParam(const QString &text) : m_data(text.toUtf8()), m_null(false) {}
    PgParam(const char *text) : m_data(text), m_null(false) {}
    PgParam(qint64 number) : m_data(QByteArray::number(number)), m_null(false) {}
    PgParam(int number) : PgParam(qint64(number)) {}
    static PgParam utf8(const QByteArray &text) { return PgParam(text, false); }
    static PgParam bytes(const QByteArray &data) { return PgParam(data, true); }

    bool isNull() const { return m_null; }
    bool isBinary() const { return m_binary; }
    const QByteArray &data() const { return m_data; }

private:
    PgParam(const QByteArray &data, bool binary) : m_data(data), m_null(false), m_binary(binary) {}
    QByteArray m_data;
    bool m_null = true;
    bool m_binary = false;
};

// What one request of a client may hold on the server, in milliseconds, set on each connection
// of a store that serves clients (statement_timeout, lock_timeout,
// idle_in_transaction_session_timeout); 0 leaves the server's own setting. A statement cut by its
// bound fails with "deadline-exceeded", a lock waited for too long with "unavailable" (busy), and a
// transaction left idle too long loses its connection ("unavailable", unreachable).
struct SessionBounds
{
    qint64 statementTimeoutMs = 0;
    qint64 lockTimeoutMs = 0;
    qint64 idleInTransactionTimeoutMs = 0;
};

// The keywords and values libpq connects with: the liveness options every connection has (TCP
// keepalives and a user timeout, so that a server that stops answering is noticed within about
// 10 s; a Unix-domain socket has none of them), then the connection string (a URI or keywords,
// expanded in place of dbname), whose own values of those options win.
class ConnectParams
{
public:
    explicit ConnectParams(const QString &connectionString);
    const char *const *keywords() const { return m_keywords.data(); }
    const char *const *values() const { return m_values.data(); }

private:
    QByteArray m_conninfo;
    std::vector<const char *> m_keywords;
    std::vector<const char *> m_values;
};

// An array literal of texts, for a parameter cast to text[] (or to an array of a type read from
// text): each element in double quotes; a null QByteArray stands for NULL.
QByteArray textArrayLiteral(const QList<QByteArray> &utf8Texts);
QByteArray textArrayLiteral(const QStringList &texts);

// The rows of one statement; owns its PGresult. Columns are read as text except bytea, which
// comes back as raw bytes (results are asked for in binary only where a statement reads keys).
class PgResult
{
public:
    PgResult() = default;
    explicit PgResult(pg_result *result) : m_result(result) {}
    PgResult(PgResult &&other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
    PgResult &operator=(PgResult &&other) noexcept;
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;
    ~PgResult();

    int rows() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    QByteArray utf8(int row, int column) const; // the column's text, as the server sent it
    // The same bytes without a copy, valid while the result lives.
    QByteArrayView bytes(int row, int column) const;
    qint64 integer(int row, int column) const;
    // The number of rows a command changed (UPDATE, DELETE, INSERT).
    qint64 affected() const;

private:
    pg_result *m_result = nullptr;
};

class PgConnection
{
public:
    PgConnection();
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Connects with a libpq URI ("postgresql://...") or keyword string ("host=... dbname=...").
    // Throws "unavailable" when the server cannot be reached, "permission-denied" when it refuses
    // the credentials, "invalid-argument" for a string libpq cannot read. The session is bound by
    // `bounds`, and has row security on whatever defaults its login was given.
    void open(const QString &connectionString, const SessionBounds &bounds = {});
    // Connects anew; the connection in place (a broken one) stays until the new one is made, so that
    // a failed attempt leaves the statements failing as before ("unavailable", unreachable).
    void reconnect(const QString &connectionString, const SessionBounds &bounds = {});
    // The value of a connection option in effect (PQconninfo), empty when it has none.
    QString option(const char *keyword) const;
    bool isOpen() const { return m_conn != nullptr; }
    // Open, but a statement found the connection to the server broken.
    bool isBroken() const;
    void close();

    PgResult exec(const QString &sql, const QList<PgParam> &params = {});
    // Inside a transaction, a statement whose answer is not needed (a setting, a check that fails
    // or passes, a write) waits for the next statement and goes to the server with it, in one round
    // trip; a failure of either ends the transaction as a failure of that statement would. Outside
    // a transaction it runs at once.
    void defer(const QString &sql, const QList<PgParam> &params = {});
    // A statement that says whom the transaction acts for or checks what it may do (its role, its
    // session, an access check), deferred as defer() defers it; it also goes ahead of each read the
    // transaction runs aside (execAside), so that such a read is judged as one of its own would be.
    void deferJudging(const QString &sql, const QList<PgParam> &params = {});
    // A read whose answer does not rest on what the transaction in progress wrote (a caller that
    // then writes by the row versions read, and runs again when one changed). When the statements
    // waiting to go carry the COMMIT of the transaction before (transactionsInOrder), it runs
    // meanwhile on a second connection, opened as this one was (the same login and bounds), in
    // one round trip the server runs as one read-only transaction of its own, after the judging
    // statements of this transaction; this connection sends what waits in the same time, and its
    // answers are read later, before this connection's next statement (or as transactionsInOrder
    // judges a failure), so that the caller's work on the read, and on the transaction after, overlaps
    // them. Otherwise, or when the second connection cannot be had or its read fails, it runs here
    // as exec() runs it (the failure then is this connection's).
    PgResult execAside(const QString &sql, const QList<PgParam> &params = {});
    // execAside, with the statement `here` sent last in this connection's round trip (after what
    // waits): a statement whose answer the transaction needs at once (a claim), made in the time of
    // the read. `meanwhile` runs on the read's answer before this connection's answers are read, so
    // that the caller's work on the read overlaps them; it must not use the connection. Where the
    // read cannot run aside, `here` runs first, then the read, as exec() runs them: in one round
    // trip inside a transaction. Answers `here`'s result, then the read's.
    std::pair<PgResult, PgResult> execAsideWith(const QString &hereSql, const QList<PgParam> &hereParams,
                                                const QString &sql, const QList<PgParam> &params,
                                                const std::function<void(const PgResult &read)> &meanwhile = {});
    // Runs fn with the statements of `prelude` sent ahead of each statement of fn, in that
    // statement's round trip, which the server runs as one transaction of its own (the round trip's
    // sync ends it): a read whose statements each need the same settings needs no BEGIN and COMMIT.
    // The statements fn defers go with its next statement (or, when none follows, by themselves with
    // the prelude once fn is done), and a transaction fn opens starts with the prelude. Called
    // inside a transaction, the prelude is deferred once and fn joins the transaction.
    using PreludeStatement = std::pair<QString, QList<PgParam>>;
    void withEachStatement(const QList<PreludeStatement> &prelude, const std::function<void()> &fn);
    // Sends the statements deferred so far, in one round trip, and reads their answers; throws the
    // failure of one as the next statement would. A transaction that waits before its COMMIT sends
    // its writes first, so that the server makes them meanwhile.
    void sendDeferred();
    // Several statements without parameters, in one round trip (schema scripts).
    void execScript(const QString &sql);
    // Runs a `COPY ... FROM STDIN` statement (no parameters) and sends it the data `next` gives, a
    // piece at a time, until it gives none (false). The server reads each piece while the next is
    // made. A piece the server refuses, or `next` throwing, ends the statement as failed, and the
    // transaction it runs in with it.
    void copyIn(const QString &sql, const std::function<bool(QByteArray &piece)> &next);

    // Runs fn in one transaction at the given isolation and commits; rolls back when fn throws.
    // A serialization failure or a deadlock runs fn again, a few times, before it is reported as
    // "unavailable" (busy), as the embedded store reports a file held too long. Called inside a
    // transaction, fn runs in it; asking there for a stronger isolation than the outer one's is
    // refused ("internal").
    enum class Isolation { ReadCommitted, RepeatableRead, Serializable };
    void transaction(const std::function<void()> &fn, Isolation isolation = Isolation::Serializable);
    bool inTransaction() const { return m_inTransaction; }
    // Whether the attempt in progress of the outermost transaction runs it again after a
    // serialization failure or a deadlock (in transactionsInOrder, its own or one of the transaction
    // before it, whose COMMIT had not been answered). A transaction that met another writer once
    // may then take the locks that keep it from meeting it again.
    bool runsAgain() const { return m_inTransaction && m_attempt > 1; }
    // Runs the transactions fn(0), ..., fn(count - 1) in order, each as transaction() runs one (all
    // or nothing, run again on a serialization failure or a deadlock), and stops at the first that
    // fails, throwing its error: those before it stay committed, and none after it begins. Each
    // one's COMMIT, with what it still had to send, goes to the server in the round trip of the
    // next one's first statement: transactions that each read, then write, take one round trip
    // each instead of two. The server runs them one after the other: the next begins once the
    // COMMIT before it has ended, and sees what that one wrote; a failure in a round trip skips the
    // rest of it, so a transaction after one whose COMMIT failed never begins. onCommitted hears,
    // in order, how many are committed so far, each time once their COMMIT is answered (not
    // necessarily one by one). Called inside a transaction, each joins it in turn (and is heard
    // of as it ends there: the outer transaction commits them all, or none).
    void transactionsInOrder(qsizetype count, const std::function<void(qsizetype)> &fn,
                             const std::function<void(qsizetype committed)> &onCommitted,
                             Isolation isolation = Isolation::Serializable);

    // The password as the server keeps it (a SCRAM verifier, by the server's password_encryption),
    // made here so that the password itself never travels in a statement.
    QByteArray encryptPassword(const QString &role, const QString &password);

    // Called before each round trip to the server with the texts of the statements it carries, in
    // order, a read aside's included (tests: another writer acts between two round trips of a
    // transaction). None by default.
    using RoundTripHook = std::function<void(const QList<QByteArray> &statements)>;
    void setRoundTripHook(RoundTripHook hook) { m_roundTripHook = std::move(hook); }

    // The server's major version (15 for 15.x).
    int serverMajorVersion() const;

    // Maps a failed statement (its SQLSTATE and the server's text) to the store's error.
    static Error errorFor(const QByteArray &sqlState, const QString &text, const QString &what);

private:
    [[noreturn]] void failConnection(const QString &what);
    struct Statement
    {
        QByteArray text;
        QList<PgParam> params;
    };
    // The name of the statement prepared for the text; empty where the text is sent as it is.
    QByteArray preparedName(const QByteArray &text, int parameters) const;
    // Statements sent in one round trip whose answers are still to be read.
    struct Sent;
    // Sends the statements and a sync; `earlierCommit` is the place among them of the COMMIT of
    // the transaction before (-1: none).
    void sendPipeline(QList<Statement> statements, qsizetype earlierCommit, Sent &sent);
    // Reads the answers of what was sent; the answer is the last statement's. A failure throws once
    // every answer is read.
    pg_result *answerPipeline(Sent &sent);
    // Runs the deferred statements and then the statement, in one round trip; the answer is the
    // statement's.
    pg_result *execPipeline(const Statement &last);
    void callRoundTripHook(const QList<Statement> &statements, const QByteArray &last) const;
    // execAside, and execAsideWith when `here` is given (its answer put in hereAnswer).
    PgResult execAside(const QString &sql, const QList<PgParam> &params, const Statement *here, PgResult *hereAnswer,
                       const std::function<void(const PgResult &read)> &meanwhile);
    // The second connection for reads aside, opened when first asked for; none when it cannot be.
    PgConnection *asideConnection();
    // Reads the answers of the round trip sent by execAside and not yet answered, if any; throws
    // its failure as execPipeline would.
    void answerInFlight();
    [[noreturn]] void fail(pg_result *result, const QByteArray &text);
    // A transaction's attempt starts: BEGIN, the prelude, then `before` wait for its first statement.
    void beginAttempt(Isolation isolation, const QList<Statement> &before, int attempt);
    // The attempt in progress is given up: what waits is dropped, and the server rolls back what it
    // began (after a failed statement, only a transaction still open: a failed COMMIT ended its own).
    void abandonAttempt(bool failedStatement);

    pg_conn *m_conn = nullptr;
    // What the connection was opened with, which a read aside's connection is opened with too.
    QString m_connectionString;
    SessionBounds m_bounds;
    std::unique_ptr<PgConnection> m_aside;
    // The second connection could not be opened: reads stay here until this one connects anew.
    bool m_asideRefused = false;
    // The judging statements of the transaction in progress (deferJudging), in order.
    QList<Statement> m_judging;
    // A round trip execAside sent here whose answers are not read yet.
    std::unique_ptr<Sent> m_inFlight;
    // The statements prepared on this connection, by their text, and their names.
    QHash<QByteArray, QByteArray> m_prepared;
    QList<Statement> m_deferred;
    // Sent ahead of each statement outside a transaction (withEachStatement).
    QList<Statement> m_prelude;
    bool m_inTransaction = false;
    // The attempt in progress of the outermost transaction, from 1.
    int m_attempt = 1;
    RoundTripHook m_roundTripHook;
    // A statement met the connection broken.
    bool m_broken = false;
    Isolation m_isolation = Isolation::ReadCommitted; // of the transaction in progress
    // The COMMIT of the transaction before the one in progress (transactionsInOrder) where it waits
    // in m_deferred; -1: none waits there.
    qsizetype m_earlierCommitAt = -1;
    // The COMMITs of transactionsInOrder's transactions answered on this connection, ever.
    qsizetype m_commitsAnswered = 0;
    // The place among the statements deferred of one whose answer the next round trip keeps
    // (-1: none), and that answer once it came (execAsideWith run here).
    qsizetype m_keepAnswerOf = -1;
    pg_result *m_keptAnswer = nullptr;
    // The SQLSTATE of the last failed statement, which tells a transaction to run again.
    QByteArray m_lastState;
};

} // namespace qv::cloud::postgres
