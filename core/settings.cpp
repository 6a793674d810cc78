#include "qv/settings.h"

#include "qv/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <optional>

namespace qv {

namespace {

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

struct Holder
{
    QMutex mutex;
    std::optional<InstallationSettings> settings;
};

Holder &holder()
{
    static Holder h;
    return h;
}

} // namespace

QString InstallationSettings::effectiveStorePath() const
{
    if (!storePath.isEmpty()) {
        if (QDir::isRelativePath(storePath) && !sourcePath.isEmpty())
            return QFileInfo(sourcePath).absoluteDir().filePath(storePath);
        return storePath;
    }
    return dataHome() + QStringLiteral("/store.sqlite");
}

QString InstallationSettings::effectiveOutboxPath() const
{
    if (!outboxPath.isEmpty()) {
        if (QDir::isRelativePath(outboxPath) && !sourcePath.isEmpty())
            return QFileInfo(sourcePath).absoluteDir().filePath(outboxPath);
        return outboxPath;
    }
    return QFileInfo(effectiveStorePath()).absoluteDir().filePath(QStringLiteral("outbox"));
}

QString InstallationSettings::effectiveInvitationHost() const
{
    if (!invitationHost.isEmpty())
        return invitationHost;
    return defaultOptions.value(QStringLiteral("authDomain")).toString();
}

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
    const Value &version = root[QStringLiteral("versionInfo")];
    s.companyName = version[QStringLiteral("companyName")].toString();
    s.legalCopyright = version[QStringLiteral("legalCopyright")].toString();
    return s;
}

InstallationSettings InstallationSettings::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("settings file %1 cannot be read: %2").arg(path, file.errorString());
        return {};
    }
    JsonError jsonError;
    const auto root = fromJson(file.readAll(), &jsonError);
    if (!root || !root->isMap()) {
        if (error)
            *error = QStringLiteral("settings file %1 is not a JSON object: %2 at offset %3")
                         .arg(path, jsonError.message)
                         .arg(jsonError.offset);
        return {};
    }
    InstallationSettings s = fromValue(*root);
    s.sourcePath = QFileInfo(path).absoluteFilePath();
    return s;
}

QString InstallationSettings::defaultPath()
{
    const QString env = qEnvironmentVariable("QUORVANE_SETTINGS");
    if (!env.isEmpty())
        return env;
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvane.json");
        if (QFileInfo::exists(beside))
            return beside;
    }
    return configHome() + QStringLiteral("/settings.json");
}

const InstallationSettings &InstallationSettings::instance()
{
    auto &h = holder();
    QMutexLocker lock(&h.mutex);
    if (!h.settings) {
        QString error;
        const QString path = defaultPath();
        h.settings = QFileInfo::exists(path) ? load(path, &error) : InstallationSettings{};
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
    }
    return *h.settings;
}

void InstallationSettings::setInstance(const InstallationSettings &settings)
{
    auto &h = holder();
    QMutexLocker lock(&h.mutex);
    h.settings = settings;
}

} // namespace qv
