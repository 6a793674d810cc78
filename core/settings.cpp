/*
 * Finds, checks and reads the JSON settings of an installation and keeps one process-wide copy
 * behind a mutex. A file passes from bytes to a Value tree, then through a check of the known
 * keys, and only then into the struct; a failure on the way yields default settings and an error
 * text. The shared copy is filled on first use and can be replaced by the program. Paths are
 * stored as written, and the effective paths are worked out on request against the folder of the
 * settings file.
 */
#include "qv/settings.h"

#include "qv/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

#include <optional>

namespace qv {

namespace {

// An unset and an empty variable count alike. With neither and a home of /home/ann the result is
// /home/ann/.local/share/quorvane. The folder is not created here.
QString dataHome()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/quorvane");
}

QString configHome()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/quorvane");
}

// The mutex guards both other fields, and error belongs to the settings held beside it. An empty
// optional means that nothing was loaded or set yet; a failed load fills it too.
struct Holder
{
    QMutex mutex;
    std::optional<InstallationSettings> settings;
    QString error;
};

// A function-local static is built on the first call, and the language makes that safe across
// threads, so use during static initialisation elsewhere finds it ready.
Holder &holder()
{
    static Holder h;
    return h;
}

} // namespace

// With sourcePath /etc/q/settings.json, the path data/s.sqlite becomes /etc/q/data/s.sqlite.
// Without a sourcePath a relative path is returned as it stands and so depends on the working
// directory.
QString InstallationSettings::effectiveStorePath() const
{
    if (!storePath.isEmpty()) {
        if (QDir::isRelativePath(storePath) && !sourcePath.isEmpty())
            return QFileInfo(sourcePath).absoluteDir().filePath(storePath);
        return storePath;
    }
    return dataHome() + QStringLiteral("/store.sqlite");
}

// An empty path stays empty, so a caller can still tell that nothing was set. Without that test it
// would count as relative and turn into the settings folder itself.
QString InstallationSettings::resolvedPath(const QString &path) const
{
    if (!path.isEmpty() && QDir::isRelativePath(path) && !sourcePath.isEmpty())
        return QFileInfo(sourcePath).absoluteDir().filePath(path);
    return path;
}

QString InstallationSettings::effectiveStoreCaPath() const
{
    return resolvedPath(storeCaPath);
}

// Unless set, the outbox lies beside the store, so it moves along with it: a store at
// /srv/q/store.sqlite gives /srv/q/outbox.
QString InstallationSettings::effectiveOutboxPath() const
{
    if (!outboxPath.isEmpty()) {
        if (QDir::isRelativePath(outboxPath) && !sourcePath.isEmpty())
            return QFileInfo(sourcePath).absoluteDir().filePath(outboxPath);
        return outboxPath;
    }
    return QFileInfo(effectiveStorePath()).absoluteDir().filePath(QStringLiteral("outbox"));
}

// The result is empty when neither the host nor a text under authDomain is set, so callers must
// expect that.
QString InstallationSettings::effectiveInvitationHost() const
{
    if (!invitationHost.isEmpty())
        return invitationHost;
    return defaultOptions.value(QStringLiteral("authDomain")).toString();
}

namespace {

// The kind a known key must have; a value of another kind is a fault of the file, not an empty one.
enum class Kind { Text, Map, TextList, PositiveNumber, NonNegativeNumber, Port };

// These phrases complete the sentence built in kindFault after "is not", so they need their
// article and no full stop.
QString kindName(Kind k)
{
    switch (k) {
    case Kind::Text: return QStringLiteral("a text");
    case Kind::Map: return QStringLiteral("an object");
    case Kind::TextList: return QStringLiteral("a list of texts");
    case Kind::PositiveNumber: return QStringLiteral("a whole number above zero");
    case Kind::NonNegativeNumber: return QStringLiteral("a whole number of zero or more");
    case Kind::Port: return QStringLiteral("a port number from 0 to 65535");
    }
    return {};
}

bool hasKind(const Value &v, Kind k)
{
    switch (k) {
    case Kind::Text: return v.isString();
    case Kind::Map: return v.isMap();
    // An empty list passes, since all_of is true for an empty range. toList returns a reference to
    // the held list, so both iterators belong to the same container.
    case Kind::TextList:
        return v.isList() && std::all_of(v.toList().cbegin(), v.toList().cend(), [](const Value &e) { return e.isString(); });
    case Kind::PositiveNumber: return v.isInt() && v.toInt() > 0;
    case Kind::NonNegativeNumber: return v.isInt() && v.toInt() >= 0 && v.toInt() <= std::numeric_limits<int>::max();
    case Kind::Port: return v.isInt() && v.toInt() >= 0 && v.toInt() <= 65535;
    }
    return false;
}

// The first known key of the wrong kind, as "\"store.path\" is not a text".
QString kindFault(const Value &root)
{
    // A section stands before its own keys. With "store": 5 the row "store" reports the fault; the
    // rows below it would count as absent, because a number has no keys. Names that are not in
    // this table are ignored, so a new setting needs a row here to be checked.
    static const QList<std::pair<const char *, Kind>> known{
        {"windowsConfig", Kind::Map},
        {"defaultOptions", Kind::Map},
        {"mapTiles", Kind::Map},
        {"mapTiles.standardHost", Kind::Text},
        {"mapTiles.satelliteHost", Kind::Text},
        {"invitationHost", Kind::Text},
        {"standardModelEditors", Kind::TextList},
        {"store", Kind::Map},
        {"store.path", Kind::Text},
        {"store.outbox", Kind::Text},
        {"store.url", Kind::Text},
        {"store.password", Kind::Text},
        {"store.statementTimeoutMs", Kind::PositiveNumber},
        {"store.lockTimeoutMs", Kind::PositiveNumber},
        {"store.idleInTransactionTimeoutMs", Kind::PositiveNumber},
        {"store.ca", Kind::Text},
        {"store.decodedRecordsMegabytes", Kind::PositiveNumber},
        {"store.callerReadMicroseconds", Kind::NonNegativeNumber},
        {"versionInfo", Kind::Map},
        {"versionInfo.companyName", Kind::Text},
        {"versionInfo.legalCopyright", Kind::Text},
        {"auth", Kind::Map},
        {"auth.sessionLifetimeDays", Kind::PositiveNumber},
        {"auth.failedSignInLimit", Kind::PositiveNumber},
        {"auth.failedSignInWindowMinutes", Kind::PositiveNumber},
        {"server", Kind::Map},
        {"server.listen", Kind::Text},
        {"server.port", Kind::Port},
        {"server.certificate", Kind::Text},
        {"server.privateKey", Kind::Text},
        {"server.maxRequestsInFlight", Kind::PositiveNumber},
        {"server.maxListeners", Kind::PositiveNumber},
        {"server.maxConnectionsPerAccount", Kind::PositiveNumber},
        {"server.maxConnectionsPerAddress", Kind::PositiveNumber},
        {"server.requestTimeoutSeconds", Kind::PositiveNumber},
        {"server.maxUnsentMegabytes", Kind::PositiveNumber},
        {"server.maxMessagesPerSecond", Kind::PositiveNumber},
        {"server.pingIntervalSeconds", Kind::PositiveNumber},
        {"server.pongTimeoutSeconds", Kind::PositiveNumber},
        {"server.pushWindowMs", Kind::NonNegativeNumber},
        {"telemetry", Kind::Map},
        {"telemetry.keyFile", Kind::Text},
    };
    for (const auto &[key, kind] : known) {
        const QStringList parts = QString::fromLatin1(key).split(QLatin1Char('.'));
        const Value *v = &root;
        bool present = true;
        for (const QString &part : parts) {
            // A missing key is no fault, as the settings are optional. A key that is there with
            // the value null is one, because contains finds it and null has none of the kinds.
            if (!v->isMap() || !v->toMap().contains(part)) {
                present = false;
                break;
            }
            // The lookup returns a reference into the tree, so the walk copies nothing and the
            // pointer holds as long as root does.
            v = &(*v)[part];
        }
        if (present && !hasKind(*v, kind))
            return QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), kindName(kind));
    }
    return {};
}

} // namespace

// Needs no test for missing sections: a lookup in a null Value gives null again, and its text,
// list or map is empty. Wrong kinds are passed over in silence, which is why load runs kindFault
// first. sourcePath is left for load to fill.
InstallationSettings InstallationSettings::fromValue(const Value &root)
{
    InstallationSettings s;
    s.windowsConfig = root[QStringLiteral("windowsConfig")].toMap();
    s.defaultOptions = root[QStringLiteral("defaultOptions")].toMap();
    const Value &tiles = root[QStringLiteral("mapTiles")];
    s.standardTileHost = tiles[QStringLiteral("standardHost")].toString();
    s.satelliteTileHost = tiles[QStringLiteral("satelliteHost")].toString();
    s.invitationHost = root[QStringLiteral("invitationHost")].toString();
    for (const Value &v : root[QStringLiteral("standardModelEditors")].toList()) {
        if (v.isString())
            s.standardModelEditors << v.toString().trimmed();
    }
    const Value &store = root[QStringLiteral("store")];
    s.storePath = store[QStringLiteral("path")].toString();
    s.outboxPath = store[QStringLiteral("outbox")].toString();
    s.storeUrl = store[QStringLiteral("url")].toString().trimmed();
    // Taken exactly as written, unlike the url, because blanks at the ends may belong to a
    // password.
    s.storePassword = store[QStringLiteral("password")].toString();
    // Pairs a key with the field it fills; a field keeps its default unless the key holds an
    // integer. The braced list has one element type, so a further row must point to a field of the
    // same type. No range is tested here.
    for (const auto &[key, into] : {std::pair{"statementTimeoutMs", &s.storeStatementTimeoutMs},
                                    std::pair{"lockTimeoutMs", &s.storeLockTimeoutMs},
                                    std::pair{"idleInTransactionTimeoutMs", &s.storeIdleInTransactionTimeoutMs},
                                    std::pair{"decodedRecordsMegabytes", &s.decodedRecordsMegabytes},
                                    std::pair{"callerReadMicroseconds", &s.storeCallerReadMicroseconds}}) {
        if (store[key].isInt())
            *into = store[key].toInt();
    }
    s.storeCaPath = store[QStringLiteral("ca")].toString().trimmed();
    const Value &version = root[QStringLiteral("versionInfo")];
    s.companyName = version[QStringLiteral("companyName")].toString();
    s.legalCopyright = version[QStringLiteral("legalCopyright")].toString();
    const Value &auth = root[QStringLiteral("auth")];
    // The test is needed because toInt gives 0 for a missing key, and that would overwrite the
    // default.
    if (auth[QStringLiteral("sessionLifetimeDays")].isInt())
        s.sessionLifetimeDays = auth[QStringLiteral("sessionLifetimeDays")].toInt();
    if (auth[QStringLiteral("failedSignInLimit")].isInt())
        s.failedSignInLimit = int(auth[QStringLiteral("failedSignInLimit")].toInt());
    if (auth[QStringLiteral("failedSignInWindowMinutes")].isInt())
        s.failedSignInWindowMinutes = auth[QStringLiteral("failedSignInWindowMinutes")].toInt();
    s.telemetryKeyFile = root[QStringLiteral("telemetry")][QStringLiteral("keyFile")].toString().trimmed();
    const Value &server = root[QStringLiteral("server")];
    // A missing key keeps the default address, but an empty text replaces it.
    if (server[QStringLiteral("listen")].isString())
        s.server.listen = server[QStringLiteral("listen")].toString().trimmed();
    s.server.certificate = server[QStringLiteral("certificate")].toString();
    s.server.privateKey = server[QStringLiteral("privateKey")].toString();
    // The kinds were checked when the file was read; fromValue on its own keeps the defaults for
    // anything out of range.
    const auto number = [&server](const char *key, int &field, int least) {
        const Value &v = server[QString::fromLatin1(key)];
        // The range is tested before the cast, so nothing is cut off: 3000000000 leaves the field
        // as it was.
        if (v.isInt() && v.toInt() >= least && v.toInt() <= std::numeric_limits<int>::max())
            field = int(v.toInt());
    };
    number("port", s.server.port, 0);
    // The helper accepts up to the largest int, so the port is capped separately. 70000 becomes
    // 65535 when fromValue is called directly; through load, kindFault has already refused it.
    s.server.port = std::min(s.server.port, 65535);
    number("maxRequestsInFlight", s.server.maxRequestsInFlight, 1);
    number("maxListeners", s.server.maxListeners, 1);
    number("maxConnectionsPerAccount", s.server.maxConnectionsPerAccount, 1);
    number("maxConnectionsPerAddress", s.server.maxConnectionsPerAddress, 1);
    number("requestTimeoutSeconds", s.server.requestTimeoutSeconds, 1);
    number("maxUnsentMegabytes", s.server.maxUnsentMegabytes, 1);
    number("maxMessagesPerSecond", s.server.maxMessagesPerSecond, 1);
    number("pingIntervalSeconds", s.server.pingIntervalSeconds, 1);
    number("pongTimeoutSeconds", s.server.pongTimeoutSeconds, 1);
    number("pushWindowMs", s.server.pushWindowMs, 0);
    return s;
}

// Writes to error only on failure, so the caller clears it beforehand; a null pointer is allowed.
// Failed loads return default settings with an empty sourcePath.
InstallationSettings InstallationSettings::load(const QString &path, QString *error)
{
    // Both texts go into a single arg call, so a %2 inside the path is not mistaken for a place
    // marker.
    const auto failed = [&](const QString &fault) {
        if (error)
            *error = QStringLiteral("The settings file %1 cannot be used: %2.").arg(path, fault);
        return InstallationSettings{};
    };
    QFile file(path);
    if (!QFileInfo::exists(path))
        return failed(QStringLiteral("it does not exist"));
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    const QByteArray text = file.readAll();
    if (text.trimmed().isEmpty())
        return failed(QStringLiteral("it is empty"));
    if (text.startsWith("\xEF\xBB\xBF"))
        return failed(QStringLiteral("it starts with a byte-order mark; save it as UTF-8 without one"));
    JsonError jsonError;
    const auto root = fromJson(text, &jsonError);
    if (!root)
        return failed(QStringLiteral("it is not valid JSON (%1)").arg(jsonError.describe()));
    // A lone [] or 5 is valid JSON too. Without this test kindFault would find no known key in it,
    // and the defaults would apply without a word.
    if (!root->isMap())
        return failed(QStringLiteral("it does not hold a JSON object"));
    if (const QString fault = kindFault(*root); !fault.isEmpty())
        return failed(fault);
    InstallationSettings s = fromValue(*root);
    // Made absolute at load time, so a later change of the working directory does not move the
    // relative paths that hang on it.
    s.sourcePath = QFileInfo(path).absoluteFilePath();
    return s;
}

// The variable wins even if its file does not exist, so that load can report it. Next comes a file
// beside the program, if there is one, and last the path under the configuration folder, which may
// not exist either.
QString InstallationSettings::defaultPath()
{
    const QString env = qEnvironmentVariable("QUORVANE_SETTINGS");
    if (!env.isEmpty())
        return env;
    // Qt knows the program's folder only once an application object exists. Before that it returns
    // an empty text, and the search would go to /quorvane.json at the root.
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvane.json");
        if (QFileInfo::exists(beside))
            return beside;
    }
    return configHome() + QStringLiteral("/settings.json");
}

// Loads at most once, under the lock, so a second thread waits instead of reading the file again.
// A failed load is kept as well: the file is not tried again until setInstance replaces the
// result.
const InstallationSettings &InstallationSettings::instance()
{
    auto &h = holder();
    QMutexLocker lock(&h.mutex);
    if (!h.settings) {
        h.error.clear();
        const QString path = defaultPath();
        // Only when no settings file is named or found do the defaults apply; a named file that is
        // missing or broken is an error (the defaults would quietly open another store).
        const bool named = !qEnvironmentVariable("QUORVANE_SETTINGS").isEmpty();
        h.settings = named || QFileInfo::exists(path) ? load(path, &h.error) : InstallationSettings{};
    }
    return *h.settings;
}

// Calls instance first to make sure a load has taken place. That call releases the mutex before it
// is locked here, which matters because a QMutex is not recursive. Empty also when no file was
// found and the defaults apply.
QString InstallationSettings::loadError()
{
    (void)instance();
    auto &h = holder();
    QMutexLocker lock(&h.mutex);
    return h.error;
}

// Called before the first use, this keeps any file from being read, since instance then finds the
// settings filled. The old error is dropped because it spoke of the settings just replaced.
void InstallationSettings::setInstance(const InstallationSettings &settings)
{
    auto &h = holder();
    QMutexLocker lock(&h.mutex);
    h.settings = settings;
    h.error.clear();
}

} // namespace qv
