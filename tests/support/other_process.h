#pragma once

// Other processes beside a test: programs of the build, and this test program again.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class QProcess;

namespace qvtest {

using Environment = QHash<QString, QString>;

struct ProcessRun
{
    int code = -1;
    QString out;
    QString err;
};

// Runs a program to its end, with input on its standard input and the variables added to its
// environment; a program that does not end within the timeout (milliseconds) is killed.
ProcessRun runProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                      const Environment &environment = {}, int timeoutMs = 60000);

// This test program again, as another process on the same files: the child runs only the named
// case (DISABLED_ ones included), which takes what it needs from the environment given.
void startCase(QProcess &process, const QString &caseName, const Environment &environment);
ProcessRun runCase(const QString &caseName, const Environment &environment, int timeoutMs = 60000);

// The same, with the store's folder (the one holding `storePath`) made readable but not writable for
// the child, so that it opens the store for reading only. As root every folder is writable, so the
// child then runs as the unprivileged account. The folder is writable again afterwards.
ProcessRun runCaseReadingOnly(const QString &caseName, const QString &storePath, const Environment &environment,
                              int timeoutMs = 60000);

// What a child printed on the last of its lines that start with `prefix`, after the prefix.
QString lastLineAfter(const QString &out, const QString &prefix);

} // namespace qvtest
