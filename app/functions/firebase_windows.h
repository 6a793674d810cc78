#pragma once

#include <qv/async.h>

// Creates the in-process cloud app "windowsMode" from windowsConfig() and shows the root view.
// A failure stops here (printed on the console) and shows nothing.
qv::VoidFuture setupFirebaseWindows();
