#pragma once

// The subcommands of quorvane-admin. Each one takes its own arguments and returns the process's
// exit code; a new subcommand is one more entry of adminCommands().

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

namespace admin {

class AdminStore;

enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

struct CommandContext
{
    // None for a command that opens its stores itself.
    std::shared_ptr<AdminStore> store;
    QString storeName; // the file, or the connection without its password
    QTextStream &out;
    QTextStream &err;
};

struct Command
{
    QString name;
    QString arguments; // as shown in the usage text
    QString summary;
    std::function<int(CommandContext &, const QStringList &args)> run;
    // Whether the command works on the store of --store (or of the settings).
    bool usesStore = true;
    // Whether, on PostgreSQL, the command also runs with the login of the telemetry role (else only
    // with the database owner's).
    bool telemetryLogin = false;
    // Whether the command may name the store service (--store wss://..., or a store.url of the
    // settings that names it); it then opens the service itself, and finds no store in its context.
    bool throughService = false;
};

const QList<Command> &adminCommands();

// Reads a new password: from standard input when it is not a terminal (one line), else from two
// prompts on the terminal without echo. Empty when it could not be read (the reason on err).
QString readNewPassword(QTextStream &err);

} // namespace admin
