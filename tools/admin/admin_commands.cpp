/*
 * Carries out the subcommands of quorvane-admin on the store handed over in the context.
 * adminCommands() holds the table that ties a name to its function, and the functions here look up
 * their own row through commandNamed() to print its usage. The usual path is to parse the
 * arguments, read a password if one is needed, call the store, block in wait() until the future
 * settles, and print. Results go to ctx.out while prompts and errors go to ctx.err, so the output
 * can be piped. Arguments that do not fit return UsageError before the store is called; a failed
 * or late store call returns Failure.
 */
#include "admin_commands.h"
#include "admin_store.h"
#include "demo_commands.h"
#include "migrate_command.h"

#include <qv/async.h>
#include <qv/settings.h>
#include <qv/cloud/store_indexes.h>

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace admin {

namespace {

// Blocks until the future settles and turns three outcomes into one bool: a late or failed future
// prints a line on err and gives false, a result gives true and is stored in value when the caller
// passed a pointer. Callers with nothing to receive leave value out. A false after the time limit
// does not mean that nothing happened: the work is not cancelled here and may still finish in the
// store.
template<class T>
bool wait(const qv::Future<T> &future, QTextStream &err, T *value = nullptr)
{
    // 120000 ms, two minutes for one call. This test comes first, since the error and the value
    // are settled only once the future has finished.
    if (!future.waitForFinished(120000)) {
        err << "The store did not answer in time.\n";
        return false;
    }
    if (future.hasError()) {
        err << future.error().message << '\n';
        return false;
    }
    if (value)
        *value = future.value();
    return true;
}

// Picks between the two ways readNewPassword() takes a password; false for a pipe or a redirected
// file.
bool stdinIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdin));
#else
    return isatty(STDIN_FILENO);
#endif
}

// Reads one line from the terminal with echo off.
QString promptHidden(const char *prompt, QTextStream &err)
{
    err << prompt;
    // The stream buffers its text; without the flush the user could be typing before the prompt
    // shows.
    err.flush();
#ifdef Q_OS_WIN
    // The mode is read before it is changed, so that exactly the earlier settings can be put back
    // after the line.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    SetConsoleMode(in, mode & ~DWORD(ENABLE_ECHO_INPUT));
#else
    // old keeps the settings to put back; quiet is a copy with just the echo bit cleared, so line
    // editing and Ctrl+C still work while the user types.
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
#endif
    std::string line;
    // At end of input the line stays empty and is returned as empty text.
    std::getline(std::cin, line);
#ifdef Q_OS_WIN
    SetConsoleMode(in, mode);
#else
    // Must run before the function returns: terminal settings outlast the process, and the shell
    // would go on without echo.
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
#endif
    // The user's Enter was not echoed either, so the line break is written here.
    err << '\n';
    err.flush();
    QString text = QString::fromStdString(line);
    // Overwrites the typed bytes in this buffer; the QString made above is a copy of its own and
    // keeps the text.
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

// Finds a row of adminCommands() by its exact name. The list is a constant static, so the
// reference stays valid while commands run. The name must be in the table: running past the loop
// is undefined behaviour, so renaming a row means changing the literal in its function too.
const Command &commandNamed(const QString &name)
{
    for (const Command &c : adminCommands()) {
        if (c.name == name)
            return c;
    }
    Q_UNREACHABLE();
}

// A parser for one subcommand; false (with the reason printed) when the arguments do not fit.
bool parse(QCommandLineParser &parser, const Command &command, const QStringList &args, QTextStream &err)
{
    // In this mode -email reads as --email, not as a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The parser takes the first entry for the program's name and skips it, so one is put in
    // front; without it the first real argument would be lost. Unlike process(), parse() returns
    // on an error instead of ending the program, which leaves the exit code to the caller. Callers
    // must add their options before they come here.
    if (!parser.parse(QStringList{QStringLiteral("quorvane-admin")} + args)) {
        err << parser.errorText() << "\nusage: quorvane-admin " << command.name << ' ' << command.arguments << '\n';
        return false;
    }
    return true;
}

// The one positional argument of a subcommand that takes nothing else; false (with the usage
// printed) otherwise.
bool singleArgument(CommandContext &ctx, const QString &command, const QStringList &args, QString *argument)
{
    const Command &self = commandNamed(command);
    // No options are added, so an argument that looks like an option is refused by parse(), and
    // the count below catches none or several arguments.
    QCommandLineParser parser;
    if (!parse(parser, self, args, ctx.err))
        return false;
    if (parser.positionalArguments().size() != 1) {
        ctx.err << "usage: quorvane-admin " << self.name << ' ' << self.arguments << '\n';
        return false;
    }
    *argument = parser.positionalArguments().at(0);
    return true;
}

// Makes a customer from the one key on the command line. The key is passed on as typed; a customer
// that exists already comes back as the store's error and ends the command with Failure.
int createCustomer(CommandContext &ctx, const QStringList &args)
{
    const Command &self = commandNamed(QStringLiteral("create-customer"));
    QCommandLineParser parser;
    if (!parse(parser, self, args, ctx.err))
        return UsageError;
    if (parser.positionalArguments().size() != 1) {
        ctx.err << "usage: quorvane-admin " << self.name << ' ' << self.arguments << '\n';
        return UsageError;
    }
    const QString customer = parser.positionalArguments().at(0);
    if (!wait(ctx.store->createCustomer(customer), ctx.err))
        return Failure;
    ctx.out << "Customer " << customer << " created in " << ctx.storeName << ".\n";
    return Success;
}

// Checks the options, reads the password and has the store create the user, whose uid comes back
// in the answer. Email and customer are required. The others have fallbacks: an empty name, type 1
// and the sector with option number 0.
int createUser(CommandContext &ctx, const QStringList &args)
{
    const Command &self = commandNamed(QStringLiteral("create-user"));
    QCommandLineParser parser;
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("Sign-in address."), QStringLiteral("address"));
    const QCommandLineOption customer(QStringLiteral("customer"), QStringLiteral("Customer key."), QStringLiteral("bid"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("User's name."), QStringLiteral("name"));
    const QCommandLineOption type(QStringLiteral("type"), QStringLiteral("1 Operacional, 0 Administrativo."),
                                  QStringLiteral("type"), QStringLiteral("1"));
    const QCommandLineOption sector(QStringLiteral("sector"), QStringLiteral("Sector: option number and name joined by ';'."),
                                    QStringLiteral("sector"), QStringLiteral("0;Nenhuma opção disponível"));
    parser.addOptions({email, customer, name, type, sector});
    if (!parse(parser, self, args, ctx.err))
        return UsageError;
    bool typeOk = false;
    // The conversion reports through typeOk, so --type abc ends in the usage text instead of
    // passing as 0. When the option is left out, the default text 1 is converted the same way.
    const qint64 typeValue = parser.value(type).toLongLong(&typeOk);
    // isSet() ignores default values, so it tells whether the option was really given. Every value
    // of this command is an option, so a stray positional argument, such as the second word of an
    // unquoted name, is refused.
    if (!parser.isSet(email) || !parser.isSet(customer) || !parser.positionalArguments().isEmpty() || !typeOk) {
        ctx.err << "usage: quorvane-admin " << self.name << ' ' << self.arguments << '\n';
        return UsageError;
    }
    NewUser user;
    user.email = parser.value(email);
    user.customer = parser.value(customer);
    user.name = parser.value(name);
    user.type = typeValue;
    user.sector = parser.value(sector);
    // Asked for after the arguments have passed, so that a mistyped option costs no prompt. When
    // the result is empty, the reason is already on err.
    user.password = readNewPassword(ctx.err);
    if (user.password.isEmpty())
        return Failure;
    QString uid;
    if (!wait(ctx.store->createUser(user), ctx.err, &uid))
        return Failure;
    ctx.out << "User " << user.email << " created with uid " << uid << " for customer " << user.customer << ".\n";
    return Success;
}

// Prints the users as a table whose columns fit their widest cell. All rows are collected first,
// because the widths must be known before the first line goes out.
int listUsers(CommandContext &ctx, const QStringList &args)
{
    const Command &self = commandNamed(QStringLiteral("list-users"));
    QCommandLineParser parser;
    const QCommandLineOption customer(QStringLiteral("customer"), QStringLiteral("Only this customer's users."),
                                      QStringLiteral("bid"));
    parser.addOption(customer);
    if (!parse(parser, self, args, ctx.err))
        return UsageError;
    if (!parser.positionalArguments().isEmpty()) {
        ctx.err << "usage: quorvane-admin " << self.name << ' ' << self.arguments << '\n';
        return UsageError;
    }
    QList<UserSummary> users;
    // Without --customer the parser gives an empty string, and the store is asked with that.
    if (!wait(ctx.store->listUsers(parser.value(customer)), ctx.err, &users))
        return Failure;
    const QStringList header{QStringLiteral("uid"), QStringLiteral("email"), QStringLiteral("customer"),
                             QStringLiteral("type"), QStringLiteral("sector"), QStringLiteral("state"),
                             QStringLiteral("name")};
    // The header is an ordinary first row, so its words count for the widths too: under the
    // heading sector, values of 4 characters still get a column of width 6.
    QList<QStringList> rows{header};
    for (const auto &u : std::as_const(users)) {
        rows << QStringList{u.uid, u.email, u.customer, u.type.displayText(), u.sector,
                            u.disabled ? QStringLiteral("disabled") : QStringLiteral("active"), u.name};
    }
    // Sized by the header, so a row must not have more cells than the header; a new column has to
    // be added in both places.
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &r : std::as_const(rows)) {
        for (qsizetype i = 0; i < r.size(); ++i)
            widths[i] = std::max(widths[i], r.at(i).size());
    }
    for (const QStringList &r : std::as_const(rows)) {
        QString line;
        // Each cell is padded to its column's width plus a gap of two, so width 8 takes 10
        // characters. The last cell gets no padding.
        for (qsizetype i = 0; i < r.size(); ++i)
            line += (i + 1 < r.size() ? r.at(i).leftJustified(widths[i] + 2) : r.at(i));
        ctx.out << line << '\n';
    }
    ctx.out << users.size() << (users.size() == 1 ? " user\n" : " users\n");
    return Success;
}

// The link of an outbox mail (its X-Link header) when the argument is a mail file, else the argument.
QString linkOf(const QString &argument, QTextStream &err, bool *ok)
{
    *ok = true;
    // Whatever is not an existing file, a mistyped file name included, is taken for the link or
    // code itself and left for the store to judge.
    if (!QFileInfo(argument).isFile())
        return argument;
    QFile mail(argument);
    if (!mail.open(QIODevice::ReadOnly)) {
        err << "The mail " << argument << " cannot be read: " << mail.errorString() << '\n';
        *ok = false;
        return {};
    }
    // Searches the header block and stops at the first blank line, so an X-Link in the body is not
    // found. trimmed() drops the line ending, carriage return included, so a blank CRLF line
    // counts as blank too.
    while (!mail.atEnd()) {
        const QString line = QString::fromUtf8(mail.readLine()).trimmed();
        if (line.isEmpty())
            break; // end of the headers
        // The header's name with its colon is 7 characters, so mid(7) keeps all that follows,
        // further colons included: "X-Link: a:b" gives "a:b".
        if (line.startsWith(QLatin1String("X-Link:"), Qt::CaseInsensitive))
            return line.mid(7).trimmed();
    }
    err << "The mail " << argument << " holds no link.\n";
    *ok = false;
    return {};
}

// Sets a new password with a reset link or code. The link is settled before the password is read,
// so a mail that cannot be read ends the command without a prompt. Whether the link is still valid
// is left to the store.
int resetPassword(CommandContext &ctx, const QStringList &args)
{
    QString argument;
    if (!singleArgument(ctx, QStringLiteral("reset-password"), args, &argument))
        return UsageError;
    bool ok = false;
    const QString link = linkOf(argument, ctx.err, &ok);
    if (!ok)
        return Failure;
    const QString password = readNewPassword(ctx.err);
    if (password.isEmpty())
        return Failure;
    if (!wait(ctx.store->resetPassword(link, password), ctx.err))
        return Failure;
    ctx.out << "Password changed; the user's sessions have ended.\n";
    return Success;
}

// Prints the declared indexes in two columns. The list comes from declaredIndexes() and not from
// the open store, so it shows what is declared without checking what a database holds.
int listIndexes(CommandContext &ctx, const QStringList &args)
{
    const Command &self = commandNamed(QStringLiteral("list-indexes"));
    if (!args.isEmpty()) {
        ctx.err << "usage: quorvane-admin " << self.name << '\n';
        return UsageError;
    }
    // A first pass finds the longest group name and a second pads to it: a longest name of 9
    // characters gives a first column of 11.
    qsizetype width = 0;
    for (const auto &index : qv::cloud::declaredIndexes())
        width = std::max(width, index.group.size());
    for (const auto &index : qv::cloud::declaredIndexes())
        ctx.out << index.group.leftJustified(width + 2) << index.fields.join(QStringLiteral(", ")) << '\n';
    return Success;
}

// Goes the same way as resetPassword() up to the store call. The details printed come from the
// store's answer, since the command line carries neither the email nor the customer.
int acceptInvitation(CommandContext &ctx, const QStringList &args)
{
    QString argument;
    if (!singleArgument(ctx, QStringLiteral("accept-invitation"), args, &argument))
        return UsageError;
    bool ok = false;
    const QString link = linkOf(argument, ctx.err, &ok);
    if (!ok)
        return Failure;
    const QString password = readNewPassword(ctx.err);
    if (password.isEmpty())
        return Failure;
    AcceptedInvitation accepted;
    if (!wait(ctx.store->acceptInvitation(link, password), ctx.err, &accepted))
        return Failure;
    ctx.out << "User " << accepted.email << " created with uid " << accepted.uid << " for customer "
            << accepted.customer << " (type " << accepted.type << ", sector " << accepted.sector << ").\n";
    return Success;
}

// Reports what the store is and, on PostgreSQL, closes the client logins. There is no step here
// that makes the schema: the store arrives in ctx already open, and opening it is what provisions
// it.
int provision(CommandContext &ctx, const QStringList &args)
{
    const Command &self = commandNamed(QStringLiteral("provision"));
    QCommandLineParser parser;
    // Provisioning always closes the client logins now; the option is still taken, and does nothing more.
    const QCommandLineOption closeLogins(QStringLiteral("close-client-logins"));
    // Registered so that command lines that still carry the option parse; otherwise parse() would
    // refuse it as unknown.
    parser.addOption(closeLogins);
    if (!parse(parser, self, args, ctx.err))
        return UsageError;
    if (!parser.positionalArguments().isEmpty()) {
        ctx.err << "usage: quorvane-admin " << self.name << ' ' << self.arguments << '\n';
        return UsageError;
    }
    QString summary;
    if (!wait(ctx.store->summary(), ctx.err, &summary))
        return Failure;
    ctx.out << summary << '\n';
    // closeClientLogins() fails on a store without roles, so for other back ends the summary is
    // the whole job and counts as success.
    if (ctx.store->backend() != AdminStore::Backend::Postgres)
        return Success;
    QStringList closed;
    if (!wait(ctx.store->closeClientLogins(), ctx.err, &closed))
        return Failure;
    ctx.out << (closed.isEmpty() ? QStringLiteral("No client role can log in (the clients reach the store through "
                                                  "quorvane-server).")
                                 : QStringLiteral("Closed the logins of: %1 (the clients reach the store through "
                                                  "quorvane-server).")
                                       .arg(closed.join(QStringLiteral(", "))))
            << '\n';
    return Success;
}

// Hands the role and the new password to the store. The role's name is not checked here: a role
// that may not sign in is refused by the store, after the password has been read.
int setRolePassword(CommandContext &ctx, const QStringList &args)
{
    QString role;
    if (!singleArgument(ctx, QStringLiteral("set-role-password"), args, &role))
        return UsageError;
    const QString password = readNewPassword(ctx.err);
    if (password.isEmpty())
        return Failure;
    if (!wait(ctx.store->setRolePassword(role, password), ctx.err))
        return Failure;
    ctx.out << "The " << role << " role signs in with the new password.\n";
    return Success;
}

// Moves the waiting mails into a folder and prints how many there were. Finding none is a success
// too and reads "0 mails".
int deliverMail(CommandContext &ctx, const QStringList &args)
{
    const Command &self = commandNamed(QStringLiteral("deliver-mail"));
    QCommandLineParser parser;
    const QCommandLineOption outbox(QStringLiteral("outbox"), QString(), QStringLiteral("folder"));
    parser.addOption(outbox);
    if (!parse(parser, self, args, ctx.err))
        return UsageError;
    if (!parser.positionalArguments().isEmpty()) {
        ctx.err << "usage: quorvane-admin " << self.name << ' ' << self.arguments << '\n';
        return UsageError;
    }
    // The settings are consulted only when --outbox is missing.
    const QString folder =
        parser.isSet(outbox) ? parser.value(outbox) : qv::InstallationSettings::instance().effectiveOutboxPath();
    int moved = 0;
    if (!wait(ctx.store->deliverMail(folder), ctx.err, &moved))
        return Failure;
    ctx.out << moved << (moved == 1 ? " mail" : " mails") << " delivered to " << folder << ".\n";
    return Success;
}

// Lists or replaces the customers through one store call; whether the optional holds a list tells
// the store which is meant. The list printed is the store's answer, not the argument.
int telemetryCustomers(CommandContext &ctx, const QStringList &args)
{
    const Command &self = commandNamed(QStringLiteral("telemetry-customers"));
    QCommandLineParser parser;
    const QCommandLineOption set(QStringLiteral("set"), QString(), QStringLiteral("keys"));
    parser.addOption(set);
    if (!parse(parser, self, args, ctx.err))
        return UsageError;
    if (!parser.positionalArguments().isEmpty()) {
        ctx.err << "usage: quorvane-admin " << self.name << ' ' << self.arguments << '\n';
        return UsageError;
    }
    std::optional<QStringList> customers;
    // When --set is missing the optional stays empty and the stored list is just read. When it is
    // given, the optional holds a list even if no key is left: "--set ," gives an empty list,
    // which replaces the stored one. Empty parts drop out, so a,,b gives a and b; spaces are kept
    // as part of a key.
    if (parser.isSet(set))
        customers = parser.value(set).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList now;
    if (!wait(ctx.store->telemetryCustomers(customers), ctx.err, &now))
        return Failure;
    ctx.out << "The telemetry role writes for: "
            << (now.isEmpty() ? QStringLiteral("no customer") : now.join(QStringLiteral(", "))) << ".\n";
    return Success;
}

// Makes, lists or withdraws telemetry keys; a new key is printed once, on a line of its own.
int telemetryKey(CommandContext &ctx, const QStringList &args)
{
    const Command &self = commandNamed(QStringLiteral("telemetry-key"));
    QCommandLineParser parser;
    const QCommandLineOption list(QStringLiteral("list"));
    const QCommandLineOption revoke(QStringLiteral("revoke"), QString(), QStringLiteral("key-id"));
    parser.addOptions({list, revoke});
    if (!parse(parser, self, args, ctx.err))
        return UsageError;
    const qsizetype positional = parser.positionalArguments().size();
    // Exactly one of the three ways must be chosen: --list alone gives 1, --list with --revoke
    // gives 2, and no arguments give 0. Positional arguments count once however many there are, so
    // two of them, as from an unquoted "a, b", need the separate test below.
    const int modes = int(parser.isSet(list)) + int(parser.isSet(revoke)) + int(positional > 0);
    if (modes != 1 || positional > 1) {
        ctx.err << "usage: quorvane-admin " << self.name << ' ' << self.arguments << '\n';
        return UsageError;
    }
    if (parser.isSet(revoke)) {
        const QString id = parser.value(revoke);
        // wait() succeeds whenever the store answers, even if it has no such key; found tells that
        // case apart, and it ends as Failure so that a script notices.
        bool found = false;
        if (!wait(ctx.store->revokeTelemetryKey(id), ctx.err, &found))
            return Failure;
        if (!found) {
            ctx.err << "There is no telemetry key " << id << " in " << ctx.storeName << ".\n";
            return Failure;
        }
        ctx.out << "Telemetry key " << id << " withdrawn; the store service closes its feeders' connections within "
                << "a second.\n";
        return Success;
    }
    if (parser.isSet(list)) {
        QList<qv::cloud::telemetry::KeyInfo> keys;
        if (!wait(ctx.store->telemetryKeys(), ctx.err, &keys))
            return Failure;
        if (keys.isEmpty()) {
            ctx.out << "There are no telemetry keys in " << ctx.storeName << ".\n";
            return Success;
        }
        // Times are shown in UTC, so the list does not depend on the machine's time zone: a madeMs
        // of 0 would read 1970-01-01T00:00:00Z.
        for (const auto &k : std::as_const(keys)) {
            ctx.out << k.id << "  " << k.customers.join(QLatin1Char(',')) << "  "
                    << QDateTime::fromMSecsSinceEpoch(k.madeMs, QTimeZone::utc()).toString(Qt::ISODate) << '\n';
        }
        return Success;
    }
    // Neither option was set, so the check on modes has made sure of exactly one positional
    // argument, and at(0) exists.
    qv::cloud::telemetry::NewKey key;
    const QStringList customers = parser.positionalArguments().at(0).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!wait(ctx.store->addTelemetryKey(customers), ctx.err, &key))
        return Failure;
    ctx.out << "Telemetry key " << key.id << " made in " << ctx.storeName << " for "
            << qv::cloud::telemetry::requireKeyCustomers(customers).join(QStringLiteral(", "))
            << ". The key, shown only now (the store keeps only a hash of it; put it in the feeder's key file):\n"
            << key.key << '\n';
    return Success;
}

} // namespace

QString readNewPassword(QTextStream &err)
{
    if (!stdinIsTerminal()) {
        std::string line;
        // This fails when there is nothing left to read; a last line without a newline is still
        // taken.
        if (!std::getline(std::cin, line)) {
            err << "No password on standard input.\n";
            return {};
        }
        // getline() drops the newline but not the carriage return of a CRLF line, which would
        // otherwise become part of the password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        QString text = QString::fromStdString(line);
        std::fill(line.begin(), line.end(), '\0');
        if (text.isEmpty())
            err << "The password is empty.\n";
        return text;
    }
    const QString first = promptHidden("Password: ", err);
    if (first.isEmpty()) {
        err << "The password is empty.\n";
        return {};
    }
    // Since the typing is hidden, a second entry is the check for a slip. There is no retry: a
    // mismatch returns empty text, and the commands here then end with Failure.
    if (promptHidden("Repeat the password: ", err) != first) {
        err << "The two passwords differ.\n";
        return {};
    }
    return first;
}

// Builds the table on the first call and hands out the same list afterwards. The flags at the end
// of a row are positional, in the order usesStore, telemetryLogin, throughService, and fall back
// to the defaults in Command. So feed, with three trues, also accepts the telemetry role's login
// and the store service, while the single false of migrate says that it does not work on the store
// of --store. Names must be unique, since commandNamed() returns the first match.
const QList<Command> &adminCommands()
{
    static const QList<Command> commands{
        {QStringLiteral("provision"), QString(),
         QStringLiteral("Make the store ready and say what it is: an empty PostgreSQL database gets the schema, "
                        "roles and rules (every other command does so on first use too), an older one is "
                        "upgraded, one of a newer version is refused. On PostgreSQL the consoles' and the telemetry "
                        "service's roles cannot log in (they reach the store through quorvane-server): provisioning "
                        "closes any such login and says which it closed. (--close-client-logins is still taken and "
                        "changes nothing.)"),
         provision},
        {QStringLiteral("set-role-password"), QStringLiteral("server"),
         QStringLiteral("PostgreSQL only: let the store service's role sign in with a password, read as for "
                        "create-user; quorvane-server's settings give it as store.password. The consoles' and the "
                        "telemetry service's roles never sign in: they reach the store through quorvane-server."),
         setRolePassword},
        {QStringLiteral("telemetry-customers"), QStringLiteral("[--set <customer-key>,...]"),
         QStringLiteral("PostgreSQL only: list (or replace) the customers whose log records and module summaries the "
                        "telemetry service's role may write."),
         telemetryCustomers},
        {QStringLiteral("telemetry-key"), QStringLiteral("<customer-key>[,...] | --list | --revoke <key-id>"),
         QStringLiteral("Make a telemetry feeder's key for the customers (printed once; the store keeps only a hash "
                        "of it), with which feed writes their log records and module summaries through the store "
                        "service; --list shows the keys (id, customers, when made; never the key), --revoke "
                        "withdraws one, and the service drops its connections."),
         telemetryKey},
        {QStringLiteral("deliver-mail"), QStringLiteral("[--outbox <folder>]"),
         QStringLiteral("PostgreSQL only: move the mails the server wrote (password resets, invitations) into the "
                        "outbox folder (default: store.outbox of the settings), one file per mail."),
         deliverMail},
        {QStringLiteral("create-customer"), QStringLiteral("<customer-key>"),
         QStringLiteral("Create a customer with the default display parameters."), createCustomer},
        {QStringLiteral("create-user"),
         QStringLiteral("--email <address> --customer <customer-key> [--name <name>] [--type 1|0] [--sector <sector>]"),
         QStringLiteral("Create a confirmed user of a customer; the password is read from standard input "
                        "or asked for on the terminal."),
         createUser},
        {QStringLiteral("list-users"), QStringLiteral("[--customer <customer-key>]"),
         QStringLiteral("List the users with their customer, type, sector and state (active or disabled)."), listUsers},
        {QStringLiteral("reset-password"), QStringLiteral("<link-code-or-mail-file>"),
         QStringLiteral("Set a new password with a password-reset mail from the outbox (its link, its code or its "
                        "file); the password is read as for create-user."),
         resetPassword},
        {QStringLiteral("list-indexes"), QString(),
         QStringLiteral("List the document indexes the store keeps: collection group, then fields."), listIndexes},
        {QStringLiteral("accept-invitation"), QStringLiteral("<link-or-mail-file>"),
         QStringLiteral("Accept the invitation of a sign-in-link mail from the outbox (its link or its file): the "
                        "user is created with the customer, type and sector of the stored invitation request; the "
                        "password is read as for create-user."),
         acceptInvitation},
        {QStringLiteral("demo"), QString::fromUtf8(kDemoArguments), QString::fromUtf8(kDemoSummary), runDemo},
        {QStringLiteral("feed"), QString::fromUtf8(kFeedArguments), QString::fromUtf8(kFeedSummary), runFeed, true,
         true, true},
        {QStringLiteral("migrate"), QString::fromUtf8(kMigrateArguments), QString::fromUtf8(kMigrateSummary), runMigrate,
         false},
    };
    return commands;
}

} // namespace admin
