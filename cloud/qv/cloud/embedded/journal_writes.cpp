#include "qv/cloud/embedded/journal_writes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace qv::cloud::embedded {

namespace {

// The write-ahead log's layout: a 32-byte file header, then frames of a 24-byte header and a page.
// Bytes 4 to 7 of a frame header (big-endian) hold the database size after a commit, and are 0 in
// every frame but a commit's last.
constexpr sqlite3_int64 kLogHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 24;
// What is gathered never grows past this, the most the layer below writes in one call; a larger
// commit goes out in several writes.
constexpr int kMaxGathered = 0x1ffff;

struct GatheringFile
{
    sqlite3_file base;
    // The file of the layer below, in the memory right after this one.
    sqlite3_file *below;
    bool journal;
    // The last write was a frame header appended to the log, and whether that frame ends a commit.
    bool afterFrameHeader;
    bool commitFrame;
    // Bytes gathered for the file from offset start on.
    char *gathered;
    int used;
    int capacity;
    sqlite3_int64 start;
    // The end of the log as this handle has written it: where the next appended frame goes. The
    // log's header starts a new log; bytes below the end belong to frames already there.
    sqlite3_int64 end;
    // A database file's log, and a log's database file: the database file's handle is the one SQLite
    // takes and releases the log's locks on, and publishes commits through.
    GatheringFile *log;
    GatheringFile *database;
};

// See takeFailedSystemErrno(). A read past the end of a file is no failure (SQLite reads such pages as
// zeros, in its rollback too) and leaves it as it is.
thread_local int t_failedErrno = 0;

int noted(int rc)
{
    const int primary = rc & 0xff;
    if ((primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN) && rc != SQLITE_IOERR_SHORT_READ)
        t_failedErrno = errno;
    return rc;
}

sqlite3_vfs *below(sqlite3_vfs *vfs)
{
    return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

GatheringFile *gathering(sqlite3_file *file)
{
    return reinterpret_cast<GatheringFile *>(file);
}

const sqlite3_io_methods *methodsBelow(GatheringFile *f)
{
    return f->below->pMethods;
}

int writeOut(GatheringFile *f)
{
    f->afterFrameHeader = false;
    if (f->used == 0)
        return SQLITE_OK;
    const int used = f->used;
    f->used = 0;
    return methodsBelow(f)->xWrite(f->below, f->gathered, used, f->start);
}

// What is gathered for the file, and for its log when it is a database file, goes out.
int writeOutAll(GatheringFile *f)
{
    const int rc = writeOut(f);
    const int logRc = f->log ? writeOut(f->log) : SQLITE_OK;
    return rc != SQLITE_OK ? rc : logRc;
}

bool gather(GatheringFile *f, const void *data, int amount, sqlite3_int64 offset)
{
    if (f->used + amount > f->capacity) {
        const int capacity = std::max(kMaxGathered, f->used + amount);
        char *grown = static_cast<char *>(sqlite3_realloc(f->gathered, capacity));
        if (!grown)
            return false;
        f->gathered = grown;
        f->capacity = capacity;
    }
    if (f->used == 0)
        f->start = offset;
    std::memcpy(f->gathered + f->used, data, size_t(amount));
    f->used += amount;
    return true;
}

int writeThrough(GatheringFile *f, const void *data, int amount, sqlite3_int64 offset)
{
    if (const int rc = writeOut(f); rc != SQLITE_OK)
        return rc;
    const int rc = methodsBelow(f)->xWrite(f->below, data, amount, offset);
    f->end = offset < kLogHeaderBytes ? offset + amount : std::max(f->end, offset + amount);
    return rc;
}

int gatheredWrite(GatheringFile *f, const void *data, int amount, sqlite3_int64 offset)
{
    if (!f->journal)
        return methodsBelow(f)->xWrite(f->below, data, amount, offset);

    // Only frames appended at the log's end are gathered. The log's header, a page changed again in
    // place and a frame header given its checksum once the commit is complete go out at once: the
    // last of those rewrites is what completes a commit that spilled pages before it.
    if (offset < std::max(f->end, kLogHeaderBytes))
        return writeThrough(f, data, amount, offset);
    const bool follows = f->used > 0 && offset == f->start + f->used;
    const bool page = f->afterFrameHeader && follows;
    const bool frameHeader = !page && amount == kFrameHeaderBytes;
    if (!page && !frameHeader)
        return writeThrough(f, data, amount, offset);
    if ((f->used > 0 && !follows) || f->used + amount > kMaxGathered) {
        if (const int rc = writeOut(f); rc != SQLITE_OK)
            return rc;
    }
    if (!gather(f, data, amount, offset))
        return writeThrough(f, data, amount, offset);
    f->end = offset + amount;
    if (frameHeader) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        f->afterFrameHeader = true;
        f->commitFrame = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
        return SQLITE_OK;
    }
    f->afterFrameHeader = false;
    // The commit's last page is in: it reaches the file before SQLite's write of it returns.
    return f->commitFrame ? writeOut(f) : SQLITE_OK;
}

int fileWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    return noted(gatheredWrite(gathering(file), data, amount, offset));
}

int fileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    GatheringFile *f = gathering(file);
    if (const int rc = writeOut(f); rc != SQLITE_OK)
        return noted(rc);
    f->end = std::min(f->end, size);
    return noted(methodsBelow(f)->xTruncate(f->below, size));
}

void fileShmBarrier(sqlite3_file *file)
{
    GatheringFile *f = gathering(file);
    // Every commit is written out before SQLite publishes it; what may be left is the frames of a
    // transaction still open, which no other connection reads.
    writeOutAll(f);
    methodsBelow(f)->xShmBarrier(f->below);
}

int fileClose(sqlite3_file *file)
{
    GatheringFile *f = gathering(file);
    const int written = writeOut(f);
    if (f->database && f->database->log == f)
        f->database->log = nullptr;
    if (f->log && f->log->database == f)
        f->log->database = nullptr;
    const int rc = methodsBelow(f)->xClose(f->below);
    sqlite3_free(f->gathered);
    f->gathered = nullptr;
    f->capacity = 0;
    return written != SQLITE_OK ? written : rc;
}

// Every other call goes to the file below: after what is gathered is written out where the call
// may see the file's contents or size (`written`), straight where it cannot (`asIs`).
template<auto Method>
struct PassOn;

template<class R, class... Args, R (*sqlite3_io_methods::*Method)(sqlite3_file *, Args...)>
struct PassOn<Method>
{
    static R asIs(sqlite3_file *file, Args... args)
    {
        GatheringFile *f = gathering(file);
        return (methodsBelow(f)->*Method)(f->below, args...);
    }

    static R written(sqlite3_file *file, Args... args)
    {
        if (const int rc = writeOutAll(gathering(file)); rc != SQLITE_OK)
            return noted(rc);
        return asIs(file, args...);
    }

    // The same, for calls whose result is a result code.
    static int asIsNoted(sqlite3_file *file, Args... args) { return noted(asIs(file, args...)); }
    static int writtenNoted(sqlite3_file *file, Args... args) { return noted(written(file, args...)); }
};

constexpr sqlite3_io_methods kMethods = {
    3,
    fileClose,
    PassOn<&sqlite3_io_methods::xRead>::writtenNoted,
    fileWrite,
    fileTruncate,
    PassOn<&sqlite3_io_methods::xSync>::writtenNoted,
    PassOn<&sqlite3_io_methods::xFileSize>::writtenNoted,
    PassOn<&sqlite3_io_methods::xLock>::writtenNoted,
    PassOn<&sqlite3_io_methods::xUnlock>::writtenNoted,
    PassOn<&sqlite3_io_methods::xCheckReservedLock>::asIsNoted,
    PassOn<&sqlite3_io_methods::xFileControl>::written,
    PassOn<&sqlite3_io_methods::xSectorSize>::asIs,
    PassOn<&sqlite3_io_methods::xDeviceCharacteristics>::asIs,
    PassOn<&sqlite3_io_methods::xShmMap>::writtenNoted,
    PassOn<&sqlite3_io_methods::xShmLock>::writtenNoted,
    fileShmBarrier,
    PassOn<&sqlite3_io_methods::xShmUnmap>::writtenNoted,
    PassOn<&sqlite3_io_methods::xFetch>::writtenNoted,
    PassOn<&sqlite3_io_methods::xUnfetch>::asIsNoted,
};

// The same calls, offered at the version of the file below (a file without shared memory says so).
const sqlite3_io_methods *methodsLike(const sqlite3_io_methods *methods)
{
    static constexpr sqlite3_io_methods kVersions[] = {
        [] { auto m = kMethods; m.iVersion = 1; return m; }(),
        [] { auto m = kMethods; m.iVersion = 2; return m; }(),
        kMethods,
    };
    if (!methods)
        return nullptr;
    return &kVersions[std::clamp(methods->iVersion, 1, 3) - 1];
}

int vfsOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    GatheringFile *f = gathering(file);
    std::memset(f, 0, sizeof(GatheringFile));
    f->below = reinterpret_cast<sqlite3_file *>(f + 1);
    const int rc = noted(below(vfs)->xOpen(below(vfs), name, f->below, flags, outFlags));
    // SQLite closes a file whose methods are set, even when opening it failed.
    f->base.pMethods = methodsLike(f->below->pMethods);
    f->journal = (flags & SQLITE_OPEN_WAL) != 0;
    if (f->journal && rc == SQLITE_OK && name) {
        // The log's locks are taken and released, and its commits published, on the database file:
        // before any of that, what is gathered for the log goes out.
        if (sqlite3_file *database = sqlite3_database_file_object(name); database && database->pMethods
            && database->pMethods->xClose == fileClose) {
            f->database = gathering(database);
            f->database->log = f;
        }
    }
    return rc;
}

int vfsDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    return below(vfs)->xDelete(below(vfs), name, syncDir);
}

int vfsAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    return below(vfs)->xAccess(below(vfs), name, flags, out);
}

int vfsFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    return below(vfs)->xFullPathname(below(vfs), name, size, out);
}

void *vfsDlOpen(sqlite3_vfs *vfs, const char *name)
{
    return below(vfs)->xDlOpen(below(vfs), name);
}

void vfsDlError(sqlite3_vfs *vfs, int size, char *out)
{
    below(vfs)->xDlError(below(vfs), size, out);
}

void (*vfsDlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void)
{
    return below(vfs)->xDlSym(below(vfs), handle, symbol);
}

void vfsDlClose(sqlite3_vfs *vfs, void *handle)
{
    below(vfs)->xDlClose(below(vfs), handle);
}

int vfsRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    return below(vfs)->xRandomness(below(vfs), size, out);
}

int vfsSleep(sqlite3_vfs *vfs, int microseconds)
{
    return below(vfs)->xSleep(below(vfs), microseconds);
}

int vfsCurrentTime(sqlite3_vfs *vfs, double *out)
{
    return below(vfs)->xCurrentTime(below(vfs), out);
}

int vfsGetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    return below(vfs)->xGetLastError ? below(vfs)->xGetLastError(below(vfs), size, out) : 0;
}

int vfsCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out)
{
    return below(vfs)->xCurrentTimeInt64(below(vfs), out);
}

int vfsSetSystemCall(sqlite3_vfs *vfs, const char *name, sqlite3_syscall_ptr call)
{
    return below(vfs)->xSetSystemCall(below(vfs), name, call);
}

sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs *vfs, const char *name)
{
    return below(vfs)->xGetSystemCall(below(vfs), name);
}

const char *vfsNextSystemCall(sqlite3_vfs *vfs, const char *name)
{
    return below(vfs)->xNextSystemCall(below(vfs), name);
}

} // namespace

int takeFailedSystemErrno()
{
    return std::exchange(t_failedErrno, 0);
}

const char *batchedJournalVfs()
{
    static sqlite3_vfs vfs;
    static const char *name = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs *root = sqlite3_vfs_find(nullptr);
        // A layer below that lacks what this one passes on is used as it is.
        if (!root || root->iVersion < 3)
            return;
        vfs.iVersion = 3;
        vfs.szOsFile = int(sizeof(GatheringFile)) + root->szOsFile;
        vfs.mxPathname = root->mxPathname;
        vfs.zName = "qv-gathered-journal";
        vfs.pAppData = root;
        vfs.xOpen = vfsOpen;
        vfs.xDelete = vfsDelete;
        vfs.xAccess = vfsAccess;
        vfs.xFullPathname = vfsFullPathname;
        vfs.xDlOpen = vfsDlOpen;
        vfs.xDlError = vfsDlError;
        vfs.xDlSym = vfsDlSym;
        vfs.xDlClose = vfsDlClose;
        vfs.xRandomness = vfsRandomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = vfsCurrentTime;
        vfs.xGetLastError = vfsGetLastError;
        vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        vfs.xSetSystemCall = vfsSetSystemCall;
        vfs.xGetSystemCall = vfsGetSystemCall;
        vfs.xNextSystemCall = vfsNextSystemCall;
        if (sqlite3_vfs_register(&vfs, 0) == SQLITE_OK)
            name = vfs.zName;
    });
    return name;
}

} // namespace qv::cloud::embedded
