#pragma once

// The demo subcommands of quorvane-admin: `demo` builds a demo customer with weeks of telemetry,
// `feed` keeps writing live telemetry for its modules until interrupted.

#include "admin_commands.h"

namespace admin {

extern const char *const kDemoArguments;
extern const char *const kDemoSummary;
extern const char *const kFeedArguments;
extern const char *const kFeedSummary;

int runDemo(CommandContext &ctx, const QStringList &args);
int runFeed(CommandContext &ctx, const QStringList &args);

} // namespace admin
