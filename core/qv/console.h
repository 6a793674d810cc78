#pragma once

#include <QString>

#include <functional>

namespace qv {

// Console output, the system's only log. Lines go to standard output unless a test installs a sink.
class Console
{
public:
    static void print(const QString &line);
    // Prints the line the first time it is asked for in this run only: for faults in stored data
    // that computations meet again on every refresh.
    static void printOnce(const QString &line);
    // Installs a sink that receives every line instead of standard output; an empty one restores it.
    static void setSink(std::function<void(const QString &)> sink);
};

inline void consolePrint(const QString &line)
{
    Console::print(line);
}

} // namespace qv
