/*
 * Runs child processes for tests and collects their exit code and output. The run functions share
 * two steps: the environment is prepared before the start, then finish feeds the input and waits.
 * startCase only launches, leaving the wait to the caller, who owns the QProcess.
 */
#include "other_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace qvtest {

namespace {

// Starts from this process's own environment, so a variable given here replaces an inherited one
// of the same name. It affects only a later start.
void addEnvironment(QProcess &process, const Environment &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
}

// Blocks until the child ends. A child that crashed or was killed reports -1 instead of an exit
// code.
ProcessRun finish(QProcess &process, const QByteArray &input, int timeoutMs)
{
    EXPECT_TRUE(process.waitForStarted()) << process.program().toStdString();
    process.write(input);
    // Gives the child end-of-file; one that reads its input to the end would otherwise wait until
    // the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        ADD_FAILURE() << process.program().toStdString() << " did not end in time";
        process.kill();
        // Waits for the killed child to be gone before its status and remaining output are read.
        process.waitForFinished();
    }
    return ProcessRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

ProcessRun runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                      const Environment &environment, int timeoutMs)
{
    QProcess process;
    addEnvironment(process, environment);
    process.start(program, arguments);
    return finish(process, input, timeoutMs);
}

void startCase(QProcess &process, const QString &caseName, const Environment &environment)
{
    addEnvironment(process, environment);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + caseName});
}

ProcessRun runCase(const QString &caseName, const Environment &environment, int timeoutMs)
{
    QProcess process;
    startCase(process, caseName, environment);
    return finish(process, {}, timeoutMs);
}

ProcessRun runCaseReadingOnly(const QString &caseName, const QString &storePath, const Environment &environment,
                              int timeoutMs)
{
    // For /tmp/a/store the folder is /tmp/a and the parent /tmp. The parent only needs the search
    // bit for others, so that another account can pass through it.
    const QString folder = QFileInfo(storePath).absolutePath();
    const QString parent = QFileInfo(folder).absolutePath();
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    EXPECT_TRUE(QFile::setPermissions(storePath, QFile::permissions(storePath) | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    EXPECT_TRUE(QFile::setPermissions(parent, QFile::permissions(parent) | QFileDevice::ExeOther));
    EXPECT_TRUE(QFile::setPermissions(folder, readable));
    QStringList arguments{QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                          QStringLiteral("--gtest_filter=") + caseName};
    QString program;
    if (::geteuid() == 0) {
        // setpriv drops the ids and then runs the rest of its arguments, so the test program's
        // path stays first among them.
        program = QStringLiteral("setpriv");
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups")}
                    + arguments;
    } else {
        program = arguments.takeFirst();
    }
    const ProcessRun run = runProgram(program, arguments, {}, environment, timeoutMs);
    // Adds the owner's write bit to r-xr-xr-x, which leaves the folder at rwxr-xr-x whatever its
    // mode was before.
    QFile::setPermissions(folder, readable | QFileDevice::WriteOwner);
    return run;
}

// With the prefix "n=", the lines "n=1" and "n=2" give "2"; a null string comes back when no line
// matches.
QString lastLineAfter(const QString &out, const QString &prefix)
{
    QString found;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            found = line.mid(prefix.size());
    }
    return found;
}

} // namespace qvtest
