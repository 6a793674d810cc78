#pragma once

// The store service's view of an embedded store file (served_store.h): the store's clients judged
// by the access rules for a request's session user, and the file's user base as the authority.

#include "qv/cloud/served_store.h"

namespace qv::cloud::embedded {

class EmbeddedStore;

// A served store on the file the settings name (store.path; its default when empty), with the
// mails going to the settings' outbox. A client's identity is its session's user (uid and e-mail
// address as the store has them) only while the store's authority knows the session as valid: made
// by its sign-in or found by sessionUser, and not ended since by signOut or found ended by
// sessionsAlive. An identity naming another user than its session's is nobody's.
Future<std::shared_ptr<ServedStore>> openServedStore(const InstallationSettings &settings);

} // namespace qv::cloud::embedded
