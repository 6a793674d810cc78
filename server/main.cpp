// quorvane-server: the store service. Reads the installation settings (--settings FILE, else
// QUORVANE_SETTINGS, else the usual places), opens the store they name, listens with TLS and prints
// one line "quorvane-server: listening on <address>:<port>" once clients may connect.

#include "store_server.h"

#include <qv/console.h>
#include <qv/settings.h>
#include <qv/cloud/served_store.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only what is safe in a signal handler: the event loop reads the pipe and quits.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

void quitOnSignals(QCoreApplication &app)
{
    if (::pipe(g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int stop(const QString &why)
{
    qv::Console::print(QStringLiteral("quorvane-server: ") + why);
    return 1;
}

// The answers the service writes are buffers of up to some megabytes, made on the store's thread
// and freed on the connection's, many times a second. By default the C library maps each one of
// them afresh, or hands the memory back as soon as it is freed, and every page of the next one is
// faulted in again, which costs about as much as writing it; below these bounds the memory freed is
// kept for the next one.
void keepAnswerMemory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    keepAnswerMemory();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-server"));
    // A client gone away must not end the service.
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The store service of the consoles."));
    parser.addHelpOption();
    const QCommandLineOption settingsOption(QStringLiteral("settings"),
                                            QStringLiteral("The installation settings file (else QUORVANE_SETTINGS)."),
                                            QStringLiteral("file"));
    parser.addOption(settingsOption);
    parser.process(app);

    const QString path = parser.isSet(settingsOption) ? parser.value(settingsOption) : qv::InstallationSettings::defaultPath();
    QString error;
    const qv::InstallationSettings settings = qv::InstallationSettings::load(path, &error);
    if (!error.isEmpty())
        return stop(error);
    qv::InstallationSettings::setInstance(settings);

    const QSslConfiguration tls = qv::server::StoreServer::tlsConfiguration(
        settings.resolvedPath(settings.server.certificate), settings.resolvedPath(settings.server.privateKey), &error);
    if (!error.isEmpty())
        return stop(error);

    quitOnSignals(app);
    std::shared_ptr<qv::cloud::ServedStore> served;
    std::unique_ptr<qv::server::StoreServer> server;
    int exitCode = 0;
    qv::cloud::ServedStore::open(settings).then(
        &app,
        [&](const std::shared_ptr<qv::cloud::ServedStore> &store) {
            served = store;
            server = std::make_unique<qv::server::StoreServer>(store, settings.server);
            QString why;
            if (!server->listen(tls, &why)) {
                exitCode = stop(why);
                QCoreApplication::exit(exitCode);
                return;
            }
            qv::Console::print(QStringLiteral("quorvane-server: listening on %1:%2")
                                   .arg(server->address().toString())
                                   .arg(server->port()));
        },
        [&](const qv::Error &e) {
            exitCode = stop(QStringLiteral("the store cannot be opened: %1").arg(e.message));
            QCoreApplication::exit(exitCode);
        });
    const int code = app.exec();
    server.reset();
    if (served)
        served->close();
    return code != 0 ? code : exitCode;
}
