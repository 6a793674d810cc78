#include "engine_project.h"
#include "host_window.h"
#include "platform/platform.h"

#include <qv/settings.h>

#include <QApplication>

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

    (void)qv::InstallationSettings::instance();

    HostWindow window(project);
    if (!window.openWindow(QStringLiteral("Quorvane Valdomar"), QPoint(10, 10), QSize(1280, 720)))
        return 1;
    window.setQuitWhenClosed(true);

    const int code = app.exec();
    qv::platform::uninitializeCom();
    return code;
}
