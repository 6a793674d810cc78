#pragma once

// What keeps a store's live listeners current with the server, on the store's worker thread:
// a second connection that LISTENs to the change log's channel (pg_changes.h) and, once the
// server has announced commits, has the store read the changes after the last one it saw and
// re-read the listeners they touch. When the server cannot be reached (a failed statement, the
// listening socket closed), it tells the listeners once, connects again by itself with a growing
// pause, and then has the store re-read every listener, so that nothing written meanwhile is
// missed, and listens again. Until then the store's statements fail as "unavailable"
// (unreachable): nothing is written. An attempt to connect again runs beside the store's work (a
// host that does not answer keeps no read or write waiting) and gives up after kAttemptMs.

#include "qv/cloud/postgres/pg_changes.h"

#include <qv/async.h>

#include <QObject>
#include <QString>

struct pg_conn;
class QSocketNotifier;
class QTimer;

namespace qv::cloud::postgres {

// The store's side: each runs on the worker thread.
class PgLiveClient
{
public:
    virtual ~PgLiveClient() = default;
    // Opens the store's own connection anew; throws qv::Error when it cannot.
    virtual void reopen() = 0;
    // The change rows the store may read (readChanges); throws qv::Error.
    virtual QList<PgChange> changesSince(qint64 after, const QList<qint64> &announced) = 0;
    // The latest change (latestChange); throws qv::Error.
    virtual qint64 latest() = 0;
    // Re-reads the listeners these changes touch.
    virtual void changed(const QList<PgChange> &changes) = 0;
    // The server is away: each listener hears the error once.
    virtual void lost(const Error &error) = 0;
    // Connected again: every listener is read anew and handed on.
    virtual void reReadAll() = 0;
    // The server was lost (false, after lost()) or is reached again (true, before reReadAll());
    // told once per change.
    virtual void connectionChanged(bool connected) {}
};

class PgLiveLink : public QObject
{
public:
    PgLiveLink(QString connectionString, PgLiveClient *client, QObject *parent = nullptr);
    ~PgLiveLink() override;

    // Listens, starting after the latest change; when the server cannot be reached, reconnects.
    void start();
    void stop();

    // The store met a broken connection: tell the listeners and reconnect.
    void connectionLost(const Error &error);
    bool isDown() const { return m_down; }

    // The pause before the first attempt to connect again, doubled after each failed one up to
    // the longest (milliseconds).
    static constexpr int kFirstPauseMs = 100;
    static constexpr int kLongestPauseMs = 2000;
    // How long one attempt to reach the server may take (milliseconds).
    static constexpr int kAttemptMs = 10000;

private:
    void openFeed();
    void listen();
    void closeFeed();
    void readFeed();
    void apply(const QList<qint64> &announced);
    void attempt();
    void pollAttempt();
    void attemptFailed();
    void attemptConnected();

    QString m_connectionString;
    PgLiveClient *m_client;
    pg_conn *m_feed = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_retry = nullptr;
    QTimer *m_attemptLimit = nullptr;
    qint64 m_lastSeen = 0;
    bool m_down = false;
    bool m_stopped = false;
    int m_pauseMs = kFirstPauseMs;
};

// Whether a failure says the server cannot be reached (the connection broke or could not be made).
bool isUnreachable(const Error &error);

} // namespace qv::cloud::postgres
