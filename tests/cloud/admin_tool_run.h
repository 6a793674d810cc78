#pragma once

// Runs quorvane-admin as a user runs it: its arguments, what it reads on standard input, and what
// it answers (exit code, standard output, standard error).

#include "support/test_support.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qvtest {

struct ToolRun
{
    int code = -1;
    QString out;
    QString err;
};

inline QString adminTool()
{
    return binDir() + QStringLiteral("/quorvane-admin");
}

inline ToolRun runAdminTool(const QStringList &args, const QByteArray &input = {}, const QString &workingDirectory = {},
                            int timeoutMs = 300000)
{
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(adminTool(), args);
    EXPECT_TRUE(p.waitForStarted());
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(timeoutMs));
    return ToolRun{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace qvtest
