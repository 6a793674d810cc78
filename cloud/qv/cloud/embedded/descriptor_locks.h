#pragma once

// SQLite's unix layer locks its files with POSIX advisory locks, and those belong to the process:
// closing any descriptor of the file, whoever opened it (a file dialog telling file types apart, a
// preview, a picture import), silently drops every lock the process holds on it. Another program
// then believes it is the store's last user, checkpoints, and removes the -wal and -shm that this
// process keeps writing into. Open-file-description locks belong to the descriptor SQLite opened
// and are released only when SQLite closes it; they still conflict with the classic locks of other
// processes, so older builds and the sqlite3 command line keep excluding correctly.

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace qv::cloud::embedded {

struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

inline size_t qHash(const FileIdentity &id, size_t seed = 0)
{
    return qHashMulti(seed, id.device, id.inode);
}

// The file that path names now (symbolic links followed); nothing when there is none.
std::optional<FileIdentity> identityOf(const QString &path);

// Makes every SQLite connection of the process lock through its own open file description. Runs
// once, whatever the number of calls and threads; it must come before the first connection opens,
// since a lock taken the classic way would never be released the other way.
void installDescriptorLocks();

// The files that this process's SQLite connections hold open under the name path (a -wal or -shm
// name exactly as SQLite builds it), as they were when opened.
QList<FileIdentity> heldBySqlite(const QByteArray &path);

} // namespace qv::cloud::embedded
