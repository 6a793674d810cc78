#pragma once

#include <qv/async.h>
#include <qv/cloud/document_database.h>
#include <qv/cloud/realtime_database.h>

#include <QString>

#include <memory>

// The one way the data-access functions reach the two stores. Each call looks the app up again, so
// nothing stale survives a new set-up.
namespace CloudAccess {

// The realtime tree database of the in-process app "windowsMode"; null before its set-up.
std::shared_ptr<qv::cloud::RealtimeDatabase> realtimeDatabase();
// The document database of the default app (through the host's document-database plugin when a
// host is present); null before its set-up.
std::shared_ptr<qv::cloud::DocumentDatabase> documentDatabase();

// The failure a read reports when its store is not set up yet.
qv::Error notReadyError(const QString &appName);

// A child key that addresses exactly one node of the tree: not empty, and none of the characters
// the tree refuses in keys ("/", ".", "#", "$", "[", "]", control characters). Keys that come from
// outside (the customer key of an account entry, ids typed by a user) pass this test before they
// are put into a path, so that they can never reach another node.
bool isTreeKey(const QString &key);
// The failure reported for a key that fails isTreeKey.
qv::Error invalidKeyError(const QString &what, const QString &key);

} // namespace CloudAccess
