#pragma once

// Waits for a store result in a benchmark; a failed result ends the program, since figures measured
// after a failure would mean nothing.

#include <qv/async.h>

#include <QEventLoop>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace bench {

template<class T>
T await(const qv::Future<T> &f, int timeoutMs = 3600000)
{
    f.waitForFinished(timeoutMs);
    if (f.hasError()) {
        std::fprintf(stderr, "store error: %s\n", qPrintable(f.error().message));
        std::exit(1);
    }
    return f.value();
}

// Waits for a store result as a console's page does: the result handed to this thread through its
// event loop, which sleeps until the store's thread posts it (await polls instead, sleeping a
// millisecond at a time, which a read of a millisecond or less would be timed with).
template<class T>
T awaitOnLoop(const qv::Future<T> &f)
{
    QEventLoop loop;
    std::optional<T> value;
    std::optional<qv::Error> error;
    f.then(
        &loop,
        [&](const T &v) {
            value = v;
            loop.quit();
        },
        [&](const qv::Error &e) {
            error = e;
            loop.quit();
        });
    loop.exec();
    if (error) {
        std::fprintf(stderr, "store error: %s\n", qPrintable(error->message));
        std::exit(1);
    }
    return std::move(*value);
}

} // namespace bench
