// quorvane-admin: provisioning of the store (customers, users, password resets, demo data, feeder,
// migration), on the embedded file or on a PostgreSQL database.
//
//   quorvane-admin [--store <file-or-connection>] <command> [arguments]
//
// Passwords are never taken as arguments (they would show in process lists): they come from
// standard input or from a prompt.

#include "admin_commands.h"
#include "admin_store.h"

#include <qv/settings.h>

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// The caller picks the stream: standard output when help was asked for, standard error after a
// mistake. The command list is read from adminCommands(), so it follows that table by itself.
void printUsage(QTextStream &s)
{
    s << "usage: quorvane-admin [--store <file-or-connection>] <command> [arguments]\n\n"
         "The store is the file of the installation settings unless --store names another file or a PostgreSQL\n"
         "database (a libpq URI postgresql://... or a keyword string host=... dbname=..., connecting as the\n"
         "database's owner, or for feed as its telemetry role; an empty database is provisioned on first use).\n"
         "feed also goes through the store service (--store wss://host:port) with a telemetry key.\n\n"
         "commands:\n";
    for (const admin::Command &c : admin::adminCommands())
        s << "  " << c.name << ' ' << c.arguments << "\n      " << c.summary << '\n';
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QStringList args = app.arguments().mid(1);
    QString storePath;
    // Only options ahead of the command name are read here. The loop stops at the first argument
    // without "--", so in "migrate --from a.sqlite" the --from stays in args for the command to
    // parse.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        // A "--store" with nothing after it fails this test and ends as an unknown option. When
        // the option is repeated, the last value wins.
        if (option == QLatin1String("--store") && !args.isEmpty()) {
            storePath = args.takeFirst();
        } else if (option.startsWith(QLatin1String("--store="))) {
            // 8 is the length of "--store=", so "--store=a.sqlite" leaves "a.sqlite"; an empty
            // value counts as no option given.
            storePath = option.mid(8);
        } else if (option == QLatin1String("--help")) {
            printUsage(out);
            return admin::Success;
        } else {
            err << "unknown option " << option << "\n\n";
            printUsage(err);
            return admin::UsageError;
        }
    }
    if (args.isEmpty() || args.first() == QLatin1String("help")) {
        printUsage(args.isEmpty() ? err : out);
        return args.isEmpty() ? admin::UsageError : admin::Success;
    }

    const QString name = args.takeFirst();
    const admin::Command *command = nullptr;
    for (const admin::Command &c : admin::adminCommands()) {
        if (c.name == name)
            command = &c;
    }
    if (!command) {
        err << "unknown command " << name << "\n\n";
        printUsage(err);
        return admin::UsageError;
    }

    // Checked only after help and usage errors are dealt with, so those still work when the
    // settings cannot be loaded.
    if (const QString error = qv::InstallationSettings::loadError(); !error.isEmpty()) {
        err << error << '\n';
        return admin::Failure;
    }
    admin::CommandContext ctx{nullptr, QString(), out, err};
    const QString settingsUrl = qv::InstallationSettings::instance().storeUrl;
    // An explicit --store wins: the settings' URL counts only when storePath is empty. On this
    // path no store is opened; the command gets a null ctx.store and the URL in storeName.
    if (command->throughService && (admin::isServiceUrl(storePath) || (storePath.isEmpty() && admin::isServiceUrl(settingsUrl)))) {
        ctx.storeName = storePath.isEmpty() ? settingsUrl.trimmed() : storePath.trimmed();
    } else if (command->usesStore) {
        try {
            ctx.store = admin::openAdminStore(storePath, command->telemetryLogin);
        } catch (const qv::Error &e) {
            err << e.message << '\n';
            return admin::Failure;
        }
        ctx.storeName = ctx.store->name();
    }
    // Runs outside the try above, which covers only opening the store, so a command has to turn
    // its own errors into an exit code, as runMigrate does.
    const int code = command->run(ctx, args);
    out.flush();
    err.flush();
    return code;
}
