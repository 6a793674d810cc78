/*
 * Runs two commands of the admin tool: one fills a store with a demo customer and its history, the
 * other keeps adding live telemetry. Both turn their arguments into an options object and reject
 * bad values before using the store, then hand the work to the demo generator or feeder. runDemo
 * needs ctx.store to be open already. runFeed opens the store service itself when ctx.store is
 * empty, then replaces ctx.store with the store that telemetryStore returns for the customer.
 * Errors go to ctx.err and the outcome is the returned exit code.
 */
#include "demo_commands.h"

#include "admin_store.h"
#include "demo_feeder.h"
#include "demo_generator.h"

#include <qv/clock.h>
#include <qv/settings.h>
#include <qv/cloud/secrets.h>

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace admin {

// Usage text only, as is kFeedArguments: the parser does not read it. An option added or renamed
// in runDemo or runFeed has to be changed here as well.
const char *const kDemoArguments =
    "[--customer <key>] [--email <address>] [--operator-email <address>] [--password-file <file>] "
    "[--login-file <file>] [--ask-password] [--days <n>] [--scale <modules>x<days>] [--seed <n>] [--until <date-time>]";
const char *const kDemoSummary =
    "Build a demo customer with two users (password generated and shown once, or kept in --password-file, or "
    "asked for with --ask-password), its registries, 20 machines and weeks of telemetry ending now. "
    "--scale builds a larger fleet with sparser reports for benchmarks (500x30: about 1,000,000 log documents).";
const char *const kFeedArguments =
    "[--customer <key>] [--interval <seconds>] [--seed <n>] [--from <date-time>] [--ca <pem-file>] [--key-file <file>]";
const char *const kFeedSummary =
    "Keep writing live telemetry for the demo customer's modules every few seconds (engine changes, positions, "
    "fence crossings, last-data summaries) until Ctrl-C. --from starts the feed's clock at another moment (a demo "
    "built with the same --until and --seed continues there); it runs on at the normal pace. On PostgreSQL it reads "
    "and writes as the server's telemetry role, bound by its rules: connected with that role's login, or with the "
    "database owner's, which it switches to the role. The role must be given the customer first (telemetry-customers). "
    "With --store wss://host:port it feeds through the store service with a telemetry key (telemetry-key), read from "
    "the file --key-file or the setting telemetry.keyFile names, trusting the authority of --ca or store.ca.";

namespace {

bool stderrIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr));
#else
    return isatty(STDERR_FILENO);
#endif
}

// The caller adds its options to the parser first and returns UsageError on false, as the messages
// are already printed. Neither command takes positional arguments, so a stray word fails too; it
// leaves no parser error, and then only the usage line appears.
bool parseArguments(QCommandLineParser &parser, const QString &command, const char *usage, const QStringList &args,
                    QTextStream &err)
{
    // Makes -days 5 mean the same as --days 5. In the parser's default mode it would be split into
    // the single letters d, a, y and s.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (!parser.parse(QStringList{QStringLiteral("quorvane-admin")} + args) || !parser.positionalArguments().isEmpty()) {
        if (!parser.errorText().isEmpty())
            err << parser.errorText() << '\n';
        err << "usage: quorvane-admin " << command << ' ' << usage << '\n';
        return false;
    }
    return true;
}

// A file that only its owner may read, made so before the secret is written into it.
bool writePrivateFile(const QString &path, const QByteArray &content, QTextStream &err)
{
    QFile file(path);
    // Opening with Truncate empties an existing file, and the permissions are narrowed while it is
    // still empty. If they cannot be set, the secret is not written at all.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        err << "Cannot write " << path << ": " << file.errorString() << '\n';
        return false;
    }
    // QFile buffers what it is given, so a full disk may show only at the flush. Flushing here
    // lets the failure be reported instead of being lost when the file closes.
    if (file.write(content) != content.size() || !file.flush()) {
        err << "Cannot write " << path << ": " << file.errorString() << '\n';
        return false;
    }
    return true;
}

// For content that is not secret: unlike writePrivateFile it leaves the file's permissions alone.
// An existing file is replaced.
bool writeFile(const QString &path, const QByteArray &content, QTextStream &err)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        err << "Cannot write " << path << ": " << file.errorString() << '\n';
        return false;
    }
    return true;
}

// "2025-03-14T18:30" (local time), an ISO date-time with its offset, or milliseconds since the epoch.
std::optional<qint64> parseMoment(const QString &text)
{
    bool isNumber = false;
    // Numbers are tried first, so a bare 2025 means 2025 milliseconds after the epoch, not the
    // year.
    const qint64 ms = text.toLongLong(&isNumber);
    if (isNumber)
        return ms;
    QDateTime dt = QDateTime::fromString(text, Qt::ISODate);
    if (!dt.isValid())
        return std::nullopt;
    // Text without an offset parses as local time; its date and time are kept and read again in
    // the clock's zone. With that zone three hours behind UTC, 2025-03-14T18:30 becomes 21:30 UTC,
    // or 1741987800000. Text with Z or an offset skips this step and keeps its own instant.
    if (dt.timeSpec() == Qt::LocalTime)
        dt = QDateTime(dt.date(), dt.time(), qv::Clock::localZone());
    return dt.toMSecsSinceEpoch();
}

// Takes the whole unsigned 64-bit range. Text such as 1.5, an empty value or a number too large
// gives no value, which the callers report as a usage error.
std::optional<std::uint64_t> parseSeed(const QString &text)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(v) : std::nullopt;
}

// The store service that ctx.storeName names, as a feeder with the key of the file: the option's,
// else the settings' (their relative paths taken from the settings file's folder).
bool openThroughService(CommandContext &ctx, const QString &caOption, const QString &keyFileOption)
{
    const qv::InstallationSettings &settings = qv::InstallationSettings::instance();
    // A path given as an option is used as it stands, so a relative one is taken from the working
    // directory.
    const QString caFile = caOption.isEmpty() ? settings.effectiveStoreCaPath() : caOption;
    const QString keyFile = keyFileOption.isEmpty() ? settings.resolvedPath(settings.telemetryKeyFile) : keyFileOption;
    try {
        // Blocks until the service has taken or refused the key, or the wait runs out. ctx.store
        // is assigned only on success; after a failure it is as it was.
        ctx.store = openServiceAdminStore(ctx.storeName, caFile, keyFile);
    } catch (const qv::Error &e) {
        ctx.err << e.message << '\n';
        return false;
    }
    return true;
}

} // namespace

int runDemo(CommandContext &ctx, const QStringList &args)
{
    QCommandLineParser parser;
    // The default makes value() return demo when the option is absent, while isSet stays false.
    // Options without such a default are tested with isSet below, so DemoOptions keeps its own
    // values for them.
    const QCommandLineOption customer(QStringLiteral("customer"), QString(), QStringLiteral("key"), QStringLiteral("demo"));
    const QCommandLineOption email(QStringLiteral("email"), QString(), QStringLiteral("address"));
    const QCommandLineOption operatorEmail(QStringLiteral("operator-email"), QString(), QStringLiteral("address"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"), QString(), QStringLiteral("file"));
    const QCommandLineOption loginFile(QStringLiteral("login-file"), QString(), QStringLiteral("file"));
    const QCommandLineOption askPassword(QStringLiteral("ask-password"));
    const QCommandLineOption days(QStringLiteral("days"), QString(), QStringLiteral("n"));
    const QCommandLineOption scale(QStringLiteral("scale"), QString(), QStringLiteral("modules>x<days"));
    const QCommandLineOption seed(QStringLiteral("seed"), QString(), QStringLiteral("n"));
    const QCommandLineOption until(QStringLiteral("until"), QString(), QStringLiteral("date-time"));
    parser.addOptions({customer, email, operatorEmail, passwordFile, loginFile, askPassword, days, scale, seed, until});
    if (!parseArguments(parser, QStringLiteral("demo"), kDemoArguments, args, ctx.err))
        return UsageError;

    demo::DemoOptions options;
    options.customer = parser.value(customer);
    if (parser.isSet(email))
        options.adminEmail = parser.value(email).trimmed();
    if (parser.isSet(operatorEmail))
        options.operatorEmail = parser.value(operatorEmail).trimmed();
    if (parser.isSet(scale)) {
        // The pattern is anchored, so 500x30 gives 500 and 30 while 500x30x2 is refused. Digits
        // too large for an int pass the pattern, but toInt then returns 0 and the test for less
        // than 1 rejects them.
        const auto match = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(parser.value(scale));
        if (!match.hasMatch() || match.captured(1).toInt() < 1 || match.captured(2).toInt() < 1) {
            ctx.err << "--scale takes <modules>x<days>, such as 500x30.\n";
            return UsageError;
        }
        options.setScale(match.captured(1).toInt(), match.captured(2).toInt());
    }
    // Handled after --scale, so an explicit number of days wins: --scale 500x30 with --days 7 ends
    // with options.days at 7.
    if (parser.isSet(days)) {
        bool ok = false;
        options.days = parser.value(days).toInt(&ok);
        if (!ok || options.days < 1) {
            ctx.err << "--days takes a number of days, 1 or more.\n";
            return UsageError;
        }
    }
    if (parser.isSet(seed)) {
        const auto value = parseSeed(parser.value(seed));
        if (!value) {
            ctx.err << "--seed takes a whole number.\n";
            return UsageError;
        }
        options.seed = *value;
    }
    if (parser.isSet(until)) {
        const auto value = parseMoment(parser.value(until));
        if (!value) {
            ctx.err << "--until takes a date and time such as 2025-03-14T18:30, or milliseconds since the epoch.\n";
            return UsageError;
        }
        options.untilMs = *value;
    }
    // Compared once both addresses are settled, so a single given address that equals the other
    // user's default is caught too. Addresses that differ only in upper and lower case count as
    // the same.
    if (options.adminEmail.compare(options.operatorEmail, Qt::CaseInsensitive) == 0) {
        ctx.err << "The two demo users need different e-mail addresses.\n";
        return UsageError;
    }

    const bool generated = !parser.isSet(askPassword);
    options.password = generated ? qv::cloud::secrets::randomAlphanumeric(16) : readNewPassword(ctx.err);
    // An empty password, which readNewPassword may return, ends the command before anything is
    // built.
    if (options.password.isEmpty())
        return Failure;

    // The progress text returns to the start of its line and overwrites itself, which works only
    // on a terminal; in a redirected log the updates would pile up.
    const bool showProgress = stderrIsTerminal();
    demo::DemoReport report;
    try {
        report = demo::buildDemo(*ctx.store, options, [&](int day, int total) {
            if (showProgress) {
                ctx.err << "\rtelemetry: day " << day << " of " << total;
                ctx.err.flush();
            }
        });
    } catch (const qv::Error &e) {
        // Ends the progress line, so the message does not run on behind the day count.
        if (showProgress)
            ctx.err << '\n';
        ctx.err << e.message << '\n';
        return Failure;
    }
    if (showProgress)
        ctx.err << '\n';

    // Written only after the build has succeeded, so the file does not hold the password of a
    // customer that was never built. It contains one line.
    if (parser.isSet(passwordFile)
        && !writePrivateFile(parser.value(passwordFile), options.password.toUtf8() + '\n', ctx.err))
        return Failure;
    // Holds only the first user's e-mail address, no password, so the ordinary writer is enough.
    if (parser.isSet(loginFile) && !writeFile(parser.value(loginFile), options.adminEmail.toUtf8() + '\n', ctx.err))
        return Failure;

    // Groups digits the same way whatever the system's language: 1000000 prints as 1,000,000.
    const QLocale numbers(QLocale::English);
    ctx.out << "Demo customer " << options.customer << " built in " << ctx.storeName << " in "
            << QString::number(report.seconds, 'f', 1) << " s: " << report.modules << " modules, "
            << numbers.toString(report.logDocuments) << " log documents, " << numbers.toString(report.proximityDocuments)
            << " proximity documents, " << numbers.toString(report.otherDocuments) << " other documents.\n";
    for (const demo::DemoUser &u : std::as_const(report.users))
        ctx.out << "Sign in as " << u.email << " (" << (u.type == 0 ? "Administrativo" : "Operacional") << ", " << u.name
                << ").\n";
    // With a password file only its path is printed, even if the password was typed. A generated
    // password without a file is printed here, the one place this command shows it. A typed
    // password without a file is not repeated.
    if (parser.isSet(passwordFile))
        ctx.out << "The password is in " << parser.value(passwordFile) << ".\n";
    else if (generated)
        ctx.out << "Password (shown only now): " << options.password << '\n';
    return Success;
}

// ctx.store may be empty on entry, which means the store service has still to be opened. Bad
// arguments return UsageError, a store that cannot be opened or used for the customer returns
// Failure, and otherwise the feeder's own result is returned.
int runFeed(CommandContext &ctx, const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption customer(QStringLiteral("customer"), QString(), QStringLiteral("key"), QStringLiteral("demo"));
    const QCommandLineOption interval(QStringLiteral("interval"), QString(), QStringLiteral("seconds"), QStringLiteral("5"));
    const QCommandLineOption seed(QStringLiteral("seed"), QString(), QStringLiteral("n"));
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("date-time"));
    const QCommandLineOption ca(QStringLiteral("ca"), QString(), QStringLiteral("pem-file"));
    const QCommandLineOption keyFile(QStringLiteral("key-file"), QString(), QStringLiteral("file"));
    parser.addOptions({customer, interval, seed, from, ca, keyFile});
    if (!parseArguments(parser, QStringLiteral("feed"), kFeedArguments, args, ctx.err))
        return UsageError;
    demo::FeederOptions options;
    options.customer = parser.value(customer);
    bool ok = false;
    // The default 5 is text as well and passes through the same check as a given value. Zero,
    // negative and non-numeric intervals are refused.
    options.intervalS = parser.value(interval).toInt(&ok);
    if (!ok || options.intervalS < 1) {
        ctx.err << "--interval takes a number of seconds, 1 or more.\n";
        return UsageError;
    }
    if (parser.isSet(seed)) {
        const auto value = parseSeed(parser.value(seed));
        if (!value) {
            ctx.err << "--seed takes a whole number.\n";
            return UsageError;
        }
        options.seed = *value;
    }
    if (parser.isSet(from)) {
        const auto value = parseMoment(parser.value(from));
        if (!value) {
            ctx.err << "--from takes a date and time such as 2025-03-14T18:30, or milliseconds since the epoch.\n";
            return UsageError;
        }
        // The process's one clock, moved: everything the feeder stamps, schedules and draws from
        // follows it, at the normal pace.
        const qint64 offset = *value - QDateTime::currentMSecsSinceEpoch();
        // The offset is fixed once. With --from one hour in the past it is -3600000, and ten
        // seconds later the clock reads ten seconds after --from. The function reads the system's
        // time, not qv::Clock, so it does not depend on the override it provides, and it holds the
        // offset by value because it outlives this block.
        qv::Clock::setNowOverride([offset] { return QDateTime::currentMSecsSinceEpoch() + offset; });
    }
    // Comes after the argument checks, so a mistyped option is reported without waiting for the
    // service. --ca and --key-file are used only here and have no effect when a store is already
    // open.
    if (!ctx.store && !openThroughService(ctx, parser.value(ca), parser.value(keyFile)))
        return Failure;
    try {
        // The owner's connection, if that is what the tool opened, goes: the feed holds none.
        ctx.store = ctx.store->telemetryStore(options.customer);
    } catch (const qv::Error &e) {
        ctx.err << e.message << '\n';
        return Failure;
    }
    return demo::runFeeder(ctx.store, options, ctx.out, ctx.err);
}

} // namespace admin
