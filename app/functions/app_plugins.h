#pragma once

#include <QString>

#include <functional>

// The application-side plugin registrations that run before main, in order: device information,
// file picker, known-folder paths, preferences store, URL launcher. Each runs in its own guard: a
// failure prints one console line naming the component and the error, and the next one runs.
void registerAppPlugins();

// Lets a component contribute the work of its registration (the preferences store opens its file
// here, the file picker installs the system dialogs).
void setAppPluginRegistration(const QString &component, std::function<void()> registration);
