/*
 * Builds the project's paths from one folder and resolves them when asked. Relative paths are
 * taken from the executable's folder, not the working directory, so the place the program is
 * started from doesn't matter.
 */
#include "engine_project.h"

#include <QCoreApplication>
#include <QDir>

EngineProject EngineProject::fromFolder(const QString &folder)
{
    EngineProject p;
    p.dataFolder = folder;
    p.assetsFolder = folder + QStringLiteral("/assets");
    p.applicationLibrary = folder + QStringLiteral("/app.so");
    return p;
}

static QString resolve(const QString &relative)
{
    // An absolute path is returned as it is.
    if (QDir::isAbsolutePath(relative))
        return relative;
    return QDir(QCoreApplication::applicationDirPath()).filePath(relative);
}

QString EngineProject::resolvedLibraryPath() const
{
    return resolve(applicationLibrary);
}

QString EngineProject::resolvedAssetsPath() const
{
    return resolve(assetsFolder);
}

QString EngineProject::resolvedDataPath() const
{
    return resolve(dataFolder);
}
