#pragma once

// What the authentication service answers, whichever store keeps its accounts: its refusals with
// their codes and texts, and the checks of an address and of a new password made before anything is
// stored. The embedded store, PostgreSQL and the store service's client all answer with these.

#include <qv/async.h>

#include <QString>

namespace qv::cloud {

namespace autherrors {
// The service's refusals, with its codes and message texts.
Error invalidEmail();
Error missingPassword();
Error userNotFound();
Error wrongPassword();
Error emailAlreadyInUse();
Error weakPassword();
Error invalidContinueUri();
Error invalidActionCode();
Error tooManyRequests();
Error userDisabled();
// An account is asked for with the address of a disabled account, which stays that account's.
Error disabledAddress(const QString &email);
} // namespace autherrors

bool isValidEmail(const QString &email);
// Passwords of fewer characters (code points: an emoji is one) are refused as weak.
constexpr int kMinimumPasswordLength = 6;
// Throws weak-password for a short password and invalid-argument for one holding half a surrogate
// pair, which has no UTF-8 form and would be hashed as another text.
void requireAcceptablePassword(const QString &password);

} // namespace qv::cloud
