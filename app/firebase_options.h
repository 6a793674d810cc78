#pragma once

#include <qv/value.h>

// The connection options of the two cloud apps, from the installation settings.

// The options of the in-process app "windowsMode": apiKey, appId, messagingSenderId, projectId,
// databaseURL, storageBucket, iosBundleId. Read once, never changed.
const qv::RecordMap &windowsConfig();

// The options of the native default app: apiKey, appId, messagingSenderId, projectId, authDomain,
// databaseURL, storageBucket, measurementId.
const qv::RecordMap &defaultFirebaseOptions();
