/*
 * Keeps an app's signed-in user in memory, its token in a file, and its listeners informed.
 * AppSession changes user and token together under its own mutex and, still holding it, hands the
 * new user to AuthListeners, which posts it to each listener's context. The locks are therefore
 * taken in one order, the session's first and the listeners' second. Saving the file is a separate
 * step for the caller, while drop() removes it itself. The checks of links at the end keep no
 * state.
 */
#include "qv/cloud/auth_session.h"

#include <qv/settings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>

namespace qv::cloud {

namespace {

QString fileSafe(const QString &name)
{
    QString out;
    // ASCII letters, digits and "-" stay and the rest becomes "_", so "shop 1.a" gives "shop_1_a"
    // and a "/" in the name cannot lead to another folder.
    for (const QChar c : name)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') ? c : QLatin1Char('_');
    return out;
}

} // namespace

AuthPolicy AuthPolicy::fromSettings()
{
    return fromSettings(InstallationSettings::instance());
}

AuthPolicy AuthPolicy::fromSettings(const InstallationSettings &s)
{
    AuthPolicy p;
    p.sessionLifetimeMs = s.sessionLifetimeDays * 24 * 60 * 60 * 1000;
    p.failedSignInLimit = s.failedSignInLimit;
    p.failedSignInWindowMs = s.failedSignInWindowMinutes * 60 * 1000;
    return p;
}

SessionFile::SessionFile(const QString &folder, const QString &appName)
    : m_path(folder + QLatin1Char('/') + fileSafe(appName) + QStringLiteral(".token"))
{
}

QString SessionFile::read() const
{
    QFile file(m_path);
    // A missing file and an unreadable one both read as no saved token.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).trimmed();
}

bool SessionFile::save(const QString &token) const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    // The owner's execute right is what allows entering the folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QSaveFile writes to a temporary file and replaces the real one on commit, so a failed save
    // leaves the previous token in place.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before the token is written, so that its bytes do not wait under wider rights.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = token.toLatin1();
    // After a short write commit() is not reached, and the temporary file is discarded.
    return file.write(bytes) == bytes.size() && file.commit();
}

void SessionFile::remove() const
{
    QFile::remove(m_path);
}

struct AuthListeners::Listener
{
    std::shared_ptr<detail::ContextLife> ctx;
    std::shared_ptr<detail::SubscriptionState> sub;
    std::function<void(const std::optional<AuthUser> &)> onChange;
    // Touched only on the listener's thread.
    std::shared_ptr<std::optional<std::optional<AuthUser>>> last = std::make_shared<std::optional<std::optional<AuthUser>>>();

    void deliver(const std::optional<AuthUser> &user) const
    {
        // The task owns copies of the shared pointers, so it stays valid if the listener is
        // removed before it runs.
        detail::post(ctx, [sub = sub, onChange = onChange, last = last, user] {
            // Checked when the task runs, because a cancel may come after the post.
            if (!sub->active)
                return;
            // The outer optional is empty until something was delivered, so a first "signed out"
            // (an inner nullopt) is still passed on, and only a repeat of it is dropped.
            if (last->has_value() && **last == user)
                return;
            *last = user;
            onChange(user);
        });
    }
};

struct AuthListeners::State
{
    QMutex mutex;
    QList<std::shared_ptr<Listener>> listeners;
};

AuthListeners::AuthListeners() : m_state(std::make_shared<State>()) {}

StreamSubscription AuthListeners::add(QObject *ctx, std::function<void(const std::optional<AuthUser> &)> onChange,
                                      const std::optional<AuthUser> &current)
{
    auto l = std::make_shared<Listener>();
    l->ctx = detail::contextLife(ctx);
    l->sub = std::make_shared<detail::SubscriptionState>();
    l->onChange = std::move(onChange);
    std::weak_ptr<State> weak = m_state;
    // The state owns the listener, which owns this function through its subscription; a strong
    // pointer here would close a cycle. The raw pointer is only compared, not followed.
    l->sub->cancelFn = [weak, raw = l.get()] {
        if (auto state = weak.lock()) {
            QMutexLocker lock(&state->mutex);
            state->listeners.removeIf([raw](const std::shared_ptr<Listener> &x) { return x.get() == raw; });
        }
    };
    {
        // Adding and the first delivery share one lock, so a change sent by deliver() is posted
        // after the current user and not before it.
        QMutexLocker lock(&m_state->mutex);
        m_state->listeners.append(l);
        l->deliver(current);
    }
    StreamSubscription sub(l->sub);
    // Ends the subscription with its context, even if the caller still keeps the handle.
    if (ctx)
        QObject::connect(ctx, &QObject::destroyed, [s = l->sub] { StreamSubscription(s).cancel(); });
    return sub;
}

void AuthListeners::deliver(const std::optional<AuthUser> &user) const
{
    QMutexLocker lock(&m_state->mutex);
    for (const auto &l : std::as_const(m_state->listeners))
        l->deliver(user);
}

std::optional<AuthUser> AppSession::user() const
{
    QMutexLocker lock(&m_mutex);
    return m_user;
}

QString AppSession::token() const
{
    QMutexLocker lock(&m_mutex);
    return m_token;
}

void AppSession::set(const std::optional<AuthUser> &user, const QString &token)
{
    QMutexLocker lock(&m_mutex);
    m_user = user;
    m_token = token;
    // Posted under the session's mutex, so listeners get changes in the order in which they were
    // made.
    m_listeners.deliver(user);
}

QString AppSession::drop()
{
    QString token;
    {
        QMutexLocker lock(&m_mutex);
        // Copied before it is cleared, as the caller still needs it to end the session in the
        // store.
        token = m_token;
        m_token.clear();
        m_user.reset();
        m_listeners.deliver(std::nullopt);
    }
    m_file.remove();
    return token;
}

StreamSubscription AppSession::listen(QObject *ctx, std::function<void(const std::optional<AuthUser> &)> onChange)
{
    // Held from reading the user until the listener is added; otherwise a change in between would
    // be missed.
    QMutexLocker lock(&m_mutex);
    return m_listeners.add(ctx, std::move(onChange), m_user);
}

Error AppSession::unsaved(const AppSession *session)
{
    // A null session means that the service went away during the sign-in, so there is no path to
    // name.
    return Error::of(session ? QStringLiteral("The session could not be saved in %1.").arg(session->file().path())
                             : QStringLiteral("The authentication service is gone."),
                     QStringLiteral("internal"));
}

bool isValidContinueUrl(const QString &url)
{
    if (url.trimmed().isEmpty())
        return false;
    const QUrl u(url, QUrl::StrictMode);
    // A mailto link fails for want of a host, and a bare path because it is relative.
    return u.isValid() && !u.isRelative() && !u.host().isEmpty()
           && (u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http"));
}

QString actionCodeOf(const QString &codeOrLink)
{
    const QString text = codeOrLink.trimmed();
    const QUrl url(text, QUrl::StrictMode);
    // Plain text such as "abc" parses as a URL without a scheme and is returned trimmed. A link
    // without an oobCode is returned whole as well.
    if (url.isValid() && !url.scheme().isEmpty()) {
        const QString code = QUrlQuery(url).queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
        if (!code.isEmpty())
            return code;
    }
    return text;
}

} // namespace qv::cloud
