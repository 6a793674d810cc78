#pragma once

// `quorvane-admin migrate`: moves a company's embedded store file into a PostgreSQL database.

#include "admin_commands.h"

namespace admin {

extern const char *const kMigrateArguments;
extern const char *const kMigrateSummary;

int runMigrate(CommandContext &ctx, const QStringList &args);

} // namespace admin
