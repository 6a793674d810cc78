#pragma once

// Waits for a store result in a benchmark; a failed result ends the program, since figures measured
// after a failure would mean nothing.

#include <qv/async.h>

#include <cstdio>
#include <cstdlib>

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

} // namespace bench
