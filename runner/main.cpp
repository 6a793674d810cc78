#include "engine_project.h"
#include "host_window.h"
#include "platform/platform.h"

#include <qv/settings.h>

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    qv::platform::setUpConsole();
    qv::platform::initializeCom();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0+1"));
    QApplication::setQuitOnLastWindowClosed(false);

    EngineProject project = EngineProject::fromFolder(QStringLiteral("data"));
    for (const std::string &arg : qv::platform::collectUtf8Arguments(argc, argv))
        project.entryPointArguments << QString::fromStdString(arg);

    // A settings file that is named or present but cannot be used stops the start: running on the
    // defaults would open another store than the one the installation names.
    if (const QString error = qv::InstallationSettings::loadError(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }

    HostWindow window(project);
    if (!window.openWindow(QStringLiteral("Quorvane Valdomar"), QPoint(10, 10), QSize(1280, 720)))
        return 1;
    window.setQuitWhenClosed(true);

    const int code = app.exec();
    qv::platform::uninitializeCom();
    return code;
}
