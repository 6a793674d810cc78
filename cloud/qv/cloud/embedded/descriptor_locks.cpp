#include "qv/cloud/embedded/descriptor_locks.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <sqlite3.h>

#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace qv::cloud::embedded {

namespace {

using FcntlCall = int (*)(int, int, ...);
using OpenCall = int (*)(const char *, int, int);
using CloseCall = int (*)(int);

// SQLite's own calls, kept before ours replace them; set once, then only read.
FcntlCall g_fcntl = nullptr;
OpenCall g_open = nullptr;
CloseCall g_close = nullptr;

int descriptorLockCommand(int command)
{
#ifdef F_OFD_SETLK
    switch (command) {
    case F_SETLK:
        return F_OFD_SETLK;
    case F_SETLKW:
        return F_OFD_SETLKW;
    case F_GETLK:
        return F_OFD_GETLK;
    default:
        break;
    }
#endif
    return 0;
}

int descriptorFcntl(int fd, int command, ...)
{
    // The third argument is an int or a pointer depending on the command; like the C library's own
    // fcntl, it is taken as a pointer-sized word and handed on unchanged.
    va_list args;
    va_start(args, command);
    void *argument = va_arg(args, void *);
    va_end(args);
    const int descriptorCommand = descriptorLockCommand(command);
    if (descriptorCommand == 0)
        return g_fcntl(fd, command, argument);
    // SQLite leaves l_pid unset, and these commands refuse anything but 0 there.
    auto *lock = static_cast<struct flock *>(argument);
    struct flock request = *lock;
    request.l_pid = 0;
    const int result = g_fcntl(fd, descriptorCommand, &request);
    if (result == 0 && command == F_GETLK)
        *lock = request;
    return result;
}

struct HeldFile
{
    QByteArray path;
    FileIdentity identity;
};

struct HeldFiles
{
    QMutex mutex;
    QHash<int, HeldFile> byDescriptor;
};

HeldFiles &heldFiles()
{
    static HeldFiles files;
    return files;
}

bool isJournalName(const char *path)
{
    const size_t n = std::strlen(path);
    return n > 4 && (std::strcmp(path + n - 4, "-wal") == 0 || std::strcmp(path + n - 4, "-shm") == 0);
}

int trackingOpen(const char *path, int flags, int mode)
{
    const int fd = g_open(path, flags, mode);
    struct stat st;
    if (fd >= 0 && isJournalName(path) && ::fstat(fd, &st) == 0) {
        HeldFiles &held = heldFiles();
        QMutexLocker lock(&held.mutex);
        held.byDescriptor.insert(fd, HeldFile{QByteArray(path), FileIdentity{quint64(st.st_dev), quint64(st.st_ino)}});
    }
    return fd;
}

int trackingClose(int fd)
{
    {
        // Forgotten before the close: once closed, the number may come back from another open.
        HeldFiles &held = heldFiles();
        QMutexLocker lock(&held.mutex);
        held.byDescriptor.remove(fd);
    }
    return g_close(fd);
}

} // namespace

std::optional<FileIdentity> identityOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

void installDescriptorLocks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Every unix VFS of SQLite shares one table of system calls, so setting them through the
        // default one covers all of them.
        sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall || !vfs->xGetSystemCall)
            return;
        g_fcntl = reinterpret_cast<FcntlCall>(vfs->xGetSystemCall(vfs, "fcntl"));
        g_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
        g_close = reinterpret_cast<CloseCall>(vfs->xGetSystemCall(vfs, "close"));
        if (!g_fcntl || !g_open || !g_close)
            return;
        if (descriptorLockCommand(F_SETLK) != 0)
            vfs->xSetSystemCall(vfs, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(&descriptorFcntl));
        vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&trackingOpen));
        vfs->xSetSystemCall(vfs, "close", reinterpret_cast<sqlite3_syscall_ptr>(&trackingClose));
    });
}

QList<FileIdentity> heldBySqlite(const QByteArray &path)
{
    HeldFiles &held = heldFiles();
    QMutexLocker lock(&held.mutex);
    QList<FileIdentity> out;
    for (const HeldFile &f : std::as_const(held.byDescriptor)) {
        if (f.path == path)
            out << f.identity;
    }
    return out;
}

} // namespace qv::cloud::embedded
