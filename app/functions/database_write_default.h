#pragma once

// The document-database writers: hour-meter, maintenance and preventive-model writes, and the fence
// tags and fence documents.
#include "functions/database_write_default_fence.h"
#include "functions/database_write_default_maint.h"
