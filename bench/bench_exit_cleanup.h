#pragma once

// Work a benchmark must do however it ends. A failed store result ends the program with std::exit
// (bench_await.h), which destroys no local object: a benchmark's own PostgreSQL cluster and store
// service would outlive it. Each ExitCleanup's work runs at such an exit, the newest first, unless
// the guard was destroyed before (the normal end, where the owner's destructor does that work).

#include <cstdlib>
#include <functional>
#include <list>

namespace bench {

class ExitCleanup
{
public:
    explicit ExitCleanup(std::function<void()> work)
    {
        // The list is made before the handler is registered, so it is destroyed after it runs.
        Entries &all = entries();
        static const bool installed = std::atexit(&runAll) == 0;
        (void)installed;
        m_entry = all.list.insert(all.list.begin(), std::move(work));
    }
    ~ExitCleanup()
    {
        Entries &all = entries();
        if (!all.ran)
            all.list.erase(m_entry);
    }
    ExitCleanup(const ExitCleanup &) = delete;
    ExitCleanup &operator=(const ExitCleanup &) = delete;

private:
    struct Entries
    {
        std::list<std::function<void()>> list;
        bool ran = false;
    };
    static Entries &entries()
    {
        static Entries all;
        return all;
    }
    static void runAll()
    {
        Entries &all = entries();
        all.ran = true;
        for (const auto &work : all.list)
            work();
    }

    std::list<std::function<void()>>::iterator m_entry;
};

} // namespace bench
