#pragma once

// Application-wide data shaping, geometry, time, export and image routines, one header per topic.
#include "functions/utils_functions_table.h"   // register table pipeline
#include "functions/utils_functions_types.h"   // equipment-type and module-history normalisers
#include "functions/utils_functions_geo.h"     // geometry and time helpers
#include "functions/utils_functions_events.h"  // event markers and nearby records
#include "functions/utils_functions_export.h"  // spreadsheet and PDF export
#include "functions/utils_functions_images.h"  // images and QR codes
