#include "qv/cloud/postgres/pg_live.h"

#include "qv/cloud/failure_reasons.h"
#include "qv/cloud/postgres/pg_connection.h"

#include <qv/console.h>

#include <libpq-fe.h>

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace qv::cloud::postgres {

namespace {

Error unreachable(const QString &what, const QString &text)
{
    return Error::of(QStringLiteral("The database server cannot be reached (%1): %2").arg(what, text),
                     QStringLiteral("unavailable"), reasons::kUnreachable);
}

} // namespace

bool isUnreachable(const Error &error)
{
    return error.code == QLatin1String("unavailable") && error.reason == reasons::kUnreachable;
}

PgLiveLink::PgLiveLink(QString connectionString, PgLiveClient *client, QObject *parent)
    : QObject(parent), m_connectionString(std::move(connectionString)), m_client(client), m_retry(new QTimer(this)),
      m_attemptLimit(new QTimer(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] { attempt(); });
    m_attemptLimit->setSingleShot(true);
    connect(m_attemptLimit, &QTimer::timeout, this, [this] { attemptFailed(); });
}

PgLiveLink::~PgLiveLink()
{
    stop();
}

void PgLiveLink::start()
{
    m_stopped = false;
    try {
        openFeed();
        m_lastSeen = m_client->latest();
    } catch (const Error &e) {
        if (isUnreachable(e)) {
            connectionLost(e);
            return;
        }
        // The database lacks the change log: this store's listeners hear of its own commits only.
        closeFeed();
        consolePrint(QStringLiteral("Live updates from other processes are off: %1").arg(e.message));
    }
}

void PgLiveLink::stop()
{
    m_stopped = true;
    m_retry->stop();
    m_attemptLimit->stop();
    closeFeed();
}

void PgLiveLink::openFeed()
{
    closeFeed();
    const ConnectParams params(m_connectionString);
    m_feed = PQconnectdbParams(params.keywords(), params.values(), 1);
    keepNoticesInDebugLog(m_feed);
    if (PQstatus(m_feed) != CONNECTION_OK) {
        const Error e = unreachable(QStringLiteral("listen"), QString::fromUtf8(PQerrorMessage(m_feed)).trimmed());
        closeFeed();
        throw e;
    }
    listen();
}

void PgLiveLink::listen()
{
    PGresult *r = PQexec(m_feed, (QByteArray("LISTEN ") + kChangesChannel).constData());
    const bool listening = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    const QString why = r ? QString::fromUtf8(PQresultErrorMessage(r)).trimmed() : QString();
    PQclear(r);
    if (!listening) {
        const Error e = unreachable(QStringLiteral("listen"), why);
        closeFeed();
        throw e;
    }
    m_notifier = new QSocketNotifier(PQsocket(m_feed), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readFeed(); });
}

void PgLiveLink::closeFeed()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_feed)
        PQfinish(m_feed);
    m_feed = nullptr;
}

void PgLiveLink::readFeed()
{
    if (!m_feed)
        return;
    if (PQconsumeInput(m_feed) == 0 || PQstatus(m_feed) != CONNECTION_OK) {
        connectionLost(unreachable(QStringLiteral("listen"), QString::fromUtf8(PQerrorMessage(m_feed)).trimmed()));
        return;
    }
    QList<qint64> announced;
    while (PGnotify *n = PQnotifies(m_feed)) {
        bool ok = false;
        const qint64 seq = QByteArray(n->extra).toLongLong(&ok);
        if (ok)
            announced.append(seq);
        PQfreemem(n);
    }
    if (!announced.isEmpty())
        apply(announced);
}

void PgLiveLink::apply(const QList<qint64> &announced)
{
    try {
        const QList<PgChange> changes = m_client->changesSince(m_lastSeen, announced);
        // Every row is announced once its transaction commits, so the start may pass rows not yet
        // committed (their own announcement brings them) and rows this connection may not read.
        for (qint64 seq : announced)
            m_lastSeen = std::max(m_lastSeen, seq);
        for (const PgChange &c : changes)
            m_lastSeen = std::max(m_lastSeen, c.seq);
        m_client->changed(changes);
    } catch (const Error &e) {
        if (isUnreachable(e)) {
            connectionLost(e);
            return;
        }
        // The changes could not be told apart: every listener reads anew, so none misses one.
        m_client->reReadAll();
    }
}

void PgLiveLink::connectionLost(const Error &error)
{
    if (m_stopped || m_down)
        return;
    m_down = true;
    closeFeed();
    m_pauseMs = kFirstPauseMs;
    m_client->lost(error);
    m_client->connectionChanged(false);
    m_retry->start(m_pauseMs);
}

void PgLiveLink::attempt()
{
    if (m_stopped)
        return;
    closeFeed();
    // The connection string (a URI or keywords) is expanded in place of dbname; it may set its own
    // connect_timeout, which an attempt in steps ignores (the attempt's own limit holds).
    const ConnectParams params(m_connectionString);
    m_feed = PQconnectStartParams(params.keywords(), params.values(), 1);
    keepNoticesInDebugLog(m_feed);
    if (!m_feed || PQstatus(m_feed) == CONNECTION_BAD) {
        attemptFailed();
        return;
    }
    m_attemptLimit->start(kAttemptMs);
    // libpq asks to be polled first when the socket can be written.
    m_notifier = new QSocketNotifier(PQsocket(m_feed), QSocketNotifier::Write, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { pollAttempt(); });
}

void PgLiveLink::pollAttempt()
{
    if (!m_feed)
        return;
    const PostgresPollingStatusType state = PQconnectPoll(m_feed);
    if (state == PGRES_POLLING_FAILED) {
        attemptFailed();
        return;
    }
    if (state == PGRES_POLLING_OK) {
        attemptConnected();
        return;
    }
    // The socket may change from one step to the next (another address of the host).
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
    }
    m_notifier = new QSocketNotifier(PQsocket(m_feed),
                                     state == PGRES_POLLING_READING ? QSocketNotifier::Read : QSocketNotifier::Write, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { pollAttempt(); });
}

void PgLiveLink::attemptFailed()
{
    m_attemptLimit->stop();
    closeFeed();
    if (m_stopped)
        return;
    m_pauseMs = std::min(m_pauseMs * 2, kLongestPauseMs);
    m_retry->start(m_pauseMs);
}

void PgLiveLink::attemptConnected()
{
    m_attemptLimit->stop();
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    try {
        // The feed listens first: every commit after this is announced, and the listeners are
        // read after the store's own connection is back.
        listen();
        m_client->reopen();
        m_lastSeen = m_client->latest();
    } catch (const Error &) {
        attemptFailed();
        return;
    }
    m_down = false;
    m_pauseMs = kFirstPauseMs;
    // Told before the listeners read: a read that finds the server gone again tells so after it.
    m_client->connectionChanged(true);
    m_client->reReadAll();
}

} // namespace qv::cloud::postgres
