#pragma once

#include <QString>
#include <QStringList>

// What the engine runs: the application library and its data folder, with the arguments handed to
// the application's entry point.
struct EngineProject
{
    QString dataFolder;        // "data", relative to the program's folder
    QString assetsFolder;      // "data/assets"
    QString applicationLibrary; // "data/app.so"
    QString entryPoint;        // empty: the library's default entry point
    QStringList entryPointArguments;

    static EngineProject fromFolder(const QString &folder);
    // The paths resolved against the program's folder.
    QString resolvedLibraryPath() const;
    QString resolvedAssetsPath() const;
    QString resolvedDataPath() const;
};
