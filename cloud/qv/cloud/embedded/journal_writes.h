#pragma once

// SQLite appends a commit to the write-ahead log one frame at a time, each frame as two write calls
// (its 24-byte header, then the page). A commit of fifty log records touches some sixty pages,
// so over a hundred system calls, each with its fixed cost in the kernel. The layer installed here
// gathers the frames of a commit and hands them to the system in a few writes. Its rules:
// - Only frames appended at the log's end are gathered. Any other write (the log's header, a page
//   changed again in place, the frame headers SQLite rewrites at the commit of a transaction that
//   spilled pages before it) first writes out what is gathered, then goes through at once.
// - The write of a commit's last page returns only once everything gathered is in the file; so the
//   write that completes a commit, whatever its shape, leaves nothing held.
// - Any other use of the log (a read, a sync, its size, truncating, closing it) and any lock,
//   shared-memory or publishing call on its database file first writes out what is gathered, so
//   nothing is ever held past the moment another connection may read or write the log.
// The database file itself is written through unchanged.

namespace qv::cloud::embedded {

// Registers the layer once, over the process's default file layer, and returns its name for
// sqlite3_open_v2; it must come after installDescriptorLocks(), whose calls it passes on.
const char *batchedJournalVfs();

// The errno of the last call of this thread through the layer that failed for lack of room or with
// an I/O error, since the last time it was taken; 0 when none has. A full disk met while the log's
// index (-shm) grows, or a full quota, comes up as an I/O error, told apart from others by its
// errno only; and SQLite neither keeps it for a failed commit (sqlite3_system_errno) nor leaves it
// in errno, which its rollback's system calls may have changed by the time the failure comes up.
int takeFailedSystemErrno();

} // namespace qv::cloud::embedded
