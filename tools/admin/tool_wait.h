#pragma once

#include <qv/async.h>

// Command-line tools wait for the store where the console never does: the value of a future, or
// its failure thrown as qv::Error once it ends or the wait (milliseconds) runs out.
template<class T>
T take(const qv::Future<T> &f, int timeoutMs)
{
    if (!f.waitForFinished(timeoutMs))
        throw qv::Error::of(QStringLiteral("The store did not answer in time."), QStringLiteral("deadline-exceeded"));
    if (f.hasError())
        throw f.error();
    return f.value();
}
