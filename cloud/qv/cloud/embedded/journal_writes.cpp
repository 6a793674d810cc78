#include "qv/cloud/embedded/journal_writes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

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
    // The last write was a frame header, and whether that frame ends a commit.
    bool afterFrameHeader;
    bool commitFrame;
    // Bytes gathered for the file from offset start on.
    char *gathered;
    int used;
    int capacity;
    sqlite3_int64 start;
};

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
    if (f->used == 0)
        return SQLITE_OK;
    const int used = f->used;
    f->used = 0;
    f->afterFrameHeader = false;
    return methodsBelow(f)->xWrite(f->below, f->gathered, used, f->start);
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

int fileWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    GatheringFile *f = gathering(file);
    if (!f->journal)
        return methodsBelow(f)->xWrite(f->below, data, amount, offset);

    const bool follows = f->used > 0 && offset == f->start + f->used;
    const bool page = f->afterFrameHeader && follows;
    const bool frameHeader = !page && amount == kFrameHeaderBytes && offset >= kLogHeaderBytes;
    // Anything but a frame header or the page after it (the log's own header, a page rewritten in
    // place, a frame header rewritten for its checksum) goes out at once, after what is gathered.
    if (!page && !frameHeader) {
        if (const int rc = writeOut(f); rc != SQLITE_OK)
            return rc;
        return methodsBelow(f)->xWrite(f->below, data, amount, offset);
    }
    if (!follows || f->used + amount > kMaxGathered) {
        if (const int rc = writeOut(f); rc != SQLITE_OK)
            return rc;
    }
    if (!gather(f, data, amount, offset)) {
        if (const int rc = writeOut(f); rc != SQLITE_OK)
            return rc;
        return methodsBelow(f)->xWrite(f->below, data, amount, offset);
    }
    if (frameHeader) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        f->afterFrameHeader = true;
        f->commitFrame = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
        return SQLITE_OK;
    }
    f->afterFrameHeader = false;
    // The commit's last page is in: it reaches the file before SQLite tells other connections.
    return f->commitFrame ? writeOut(f) : SQLITE_OK;
}

int fileClose(sqlite3_file *file)
{
    GatheringFile *f = gathering(file);
    const int written = writeOut(f);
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
        if (const int rc = writeOut(gathering(file)); rc != SQLITE_OK)
            return rc;
        return asIs(file, args...);
    }
};

constexpr sqlite3_io_methods kMethods = {
    3,
    fileClose,
    PassOn<&sqlite3_io_methods::xRead>::written,
    fileWrite,
    PassOn<&sqlite3_io_methods::xTruncate>::written,
    PassOn<&sqlite3_io_methods::xSync>::written,
    PassOn<&sqlite3_io_methods::xFileSize>::written,
    PassOn<&sqlite3_io_methods::xLock>::written,
    PassOn<&sqlite3_io_methods::xUnlock>::written,
    PassOn<&sqlite3_io_methods::xCheckReservedLock>::asIs,
    PassOn<&sqlite3_io_methods::xFileControl>::written,
    PassOn<&sqlite3_io_methods::xSectorSize>::asIs,
    PassOn<&sqlite3_io_methods::xDeviceCharacteristics>::asIs,
    PassOn<&sqlite3_io_methods::xShmMap>::written,
    PassOn<&sqlite3_io_methods::xShmLock>::written,
    PassOn<&sqlite3_io_methods::xShmBarrier>::asIs,
    PassOn<&sqlite3_io_methods::xShmUnmap>::written,
    PassOn<&sqlite3_io_methods::xFetch>::written,
    PassOn<&sqlite3_io_methods::xUnfetch>::asIs,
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
    const int rc = below(vfs)->xOpen(below(vfs), name, f->below, flags, outFlags);
    // SQLite closes a file whose methods are set, even when opening it failed.
    f->base.pMethods = methodsLike(f->below->pMethods);
    f->journal = (flags & SQLITE_OPEN_WAL) != 0;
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
