#pragma once

// Why a write failed, where its code alone does not tell what the user can do about it: the
// error's `reason` beside its code. Screens choose their sentence from these, never from the
// message, which is the store's own text for the console's log.

#include <QString>

namespace qv::cloud::reasons {

// "unavailable": another program held the store longer than the wait allows.
inline const QString kBusy = QStringLiteral("busy");
// "unavailable": the store's journal files were removed or replaced while they were open.
inline const QString kJournalReplaced = QStringLiteral("journal-replaced");
// "unavailable": the store's database server cannot be reached.
inline const QString kUnreachable = QStringLiteral("unreachable");
// "unavailable" or "deadline-exceeded": the write went out but its answer never came (the store
// service could not be reached again in time, or did not answer in time): it may or may not have
// been done. The same write sent again (with its write id) is done at most once.
inline const QString kOutcomeUnknown = QStringLiteral("outcome-unknown");
// "resource-exhausted": the disk holding the store is full.
inline const QString kDiskFull = QStringLiteral("disk-full");
// "invalid-argument": a write passes one of the limits of what one write may carry.
inline const QString kTooLarge = QStringLiteral("too-large");
// "failed-precondition": an administrator changes their own profile or removes themself.
inline const QString kOwnProfile = QStringLiteral("own-profile");
inline const QString kOwnRemoval = QStringLiteral("own-removal");
// "failed-precondition": an invitation names the address of a removed (disabled) account.
inline const QString kRemovedAddress = QStringLiteral("removed-address");

} // namespace qv::cloud::reasons
