#pragma once

// What the authentication services of both stores share: their policy from the installation
// settings, the session file that keeps a signed-in app across restarts, the listeners of the
// signed-in user, and the checks of the request made before the store is asked.

#include "qv/cloud/auth.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>

class QObject;

namespace qv {
class InstallationSettings;
}

namespace qv::cloud {

// How long sessions last and how failed sign-ins are limited (installation settings "auth").
struct AuthPolicy
{
    qint64 sessionLifetimeMs = 30LL * 24 * 60 * 60 * 1000;
    int failedSignInLimit = 10;
    qint64 failedSignInWindowMs = 15LL * 60 * 1000;

    // Of this run's settings, or of the given ones.
    static AuthPolicy fromSettings();
    static AuthPolicy fromSettings(const InstallationSettings &settings);
};

// The token of one app's session, in a file of the session folder that only the user can read.
class SessionFile
{
public:
    SessionFile(const QString &folder, const QString &appName);
    QString path() const { return m_path; }
    // The saved token; empty when there is none.
    QString read() const;
    // False when the file could not be written whole.
    bool save(const QString &token) const;
    void remove() const;

private:
    QString m_path;
};

// The listeners of one service's signed-in user: each hears the user at once, then every distinct
// change, on its context's thread.
class AuthListeners
{
public:
    AuthListeners();
    StreamSubscription add(QObject *ctx, std::function<void(const std::optional<AuthUser> &)> onChange,
                           const std::optional<AuthUser> &current);
    void deliver(const std::optional<AuthUser> &user) const;

private:
    struct Listener;
    struct State;
    std::shared_ptr<State> m_state;
};

// The services of this process on each store (by a key naming the store): signing out on one app
// signs out every app of the process on that store.
template<class Service>
class ServicesOfStore
{
public:
    static void add(const QString &storeKey, const std::shared_ptr<Service> &service)
    {
        Hub &h = hub();
        QMutexLocker lock(&h.mutex);
        auto &list = h.byStore[storeKey];
        list.removeIf([](const std::weak_ptr<Service> &w) { return w.expired(); });
        list.append(service);
    }
    // Every live service of the store, and `self` among them.
    static QList<std::shared_ptr<Service>> all(const QString &storeKey, const std::shared_ptr<Service> &self)
    {
        QList<std::shared_ptr<Service>> out;
        {
            Hub &h = hub();
            QMutexLocker lock(&h.mutex);
            for (const auto &w : h.byStore.value(storeKey)) {
                if (auto a = w.lock())
                    out << a;
            }
        }
        if (!out.contains(self))
            out << self;
        return out;
    }

private:
    struct Hub
    {
        QMutex mutex;
        QHash<QString, QList<std::weak_ptr<Service>>> byStore;
    };
    static Hub &hub()
    {
        static Hub h;
        return h;
    }
};

// One app's signed-in user and session token, kept in its session file, with its listeners.
class AppSession
{
public:
    AppSession(const QString &folder, const QString &appName) : m_file(folder, appName) {}

    std::optional<AuthUser> user() const;
    QString token() const;
    // A new signed-in user (or none) and its token; the listeners hear of a change.
    void set(const std::optional<AuthUser> &user, const QString &token);
    // Ends the session in memory and on disk; returns its token, to end it in the store.
    QString drop();
    StreamSubscription listen(QObject *ctx, std::function<void(const std::optional<AuthUser> &)> onChange);
    const SessionFile &file() const { return m_file; }
    // The refusal of a sign-in whose session could not be saved (service: none when it is gone).
    static Error unsaved(const AppSession *session);

private:
    mutable QMutex m_mutex;
    std::optional<AuthUser> m_user;
    QString m_token;
    AuthListeners m_listeners;
    SessionFile m_file;
};

bool isValidContinueUrl(const QString &url);

// The one-time code of an action link (its oobCode), or the text itself when it is no link.
QString actionCodeOf(const QString &codeOrLink);

} // namespace qv::cloud
