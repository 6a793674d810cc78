#pragma once

#include <QString>

#include <functional>

class QObject;

// The last steps of a sign-in or of a start with a user still signed in: open the preferences,
// decode the equipment-type synonyms, take the customer key and put the home shell in place of the
// current screen. onError gets the reason when a step fails.
void openHomeShell(QObject *context, std::function<void(const QString &error)> onError);
