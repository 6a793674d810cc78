#pragma once

#include <qv/async.h>

// Initialises the native default cloud app through the host's cloud-core plugin and shows the root
// view. A failure stops here (printed on the console) and shows nothing.
qv::VoidFuture setupFirebaseDefault();
