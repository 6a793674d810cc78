#pragma once

// SQLite appends a commit to the write-ahead log one frame at a time, each frame as two write calls
// (its 24-byte header, then the page). A commit of fifty log records touches some sixty pages,
// so over a hundred system calls, each with its fixed cost in the kernel. The layer installed here
// gathers the frames of a commit as SQLite appends them and hands them to the system in one write
// when the commit's last frame is in, before SQLite publishes the commit to other connections.
// Any other use of the log file (a read, a sync, its size, a write elsewhere, closing it) first
// writes out what is gathered, so SQLite and other readers always find in the file what was written.
// The database file itself is written through unchanged.

namespace qv::cloud::embedded {

// Registers the layer once, over the process's default file layer, and returns its name for
// sqlite3_open_v2; it must come after installDescriptorLocks(), whose calls it passes on.
const char *batchedJournalVfs();

} // namespace qv::cloud::embedded
