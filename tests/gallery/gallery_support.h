#pragma once

// What the picture programs over a demo customer share: a temporary store with the demo built into
// it, both cloud apps signed in as its administrator, and a wait that keeps the event loop turning.

#include "demo_generator.h"
#include "tool_wait.h"

#include <qv/cloud/embedded/embedded_store.h>

#include <QTemporaryDir>

class MainHome;
class QWidget;

#include <functional>
#include <memory>

namespace gallery {

// The folder the pictures go to (the first argument, or "gallery" in the working folder), made; the
// console's theme is installed so every picture program starts from the console's look.
QString preparePictures(int argc, char **argv);

void pump(int ms);
// Closes every open card dialog, the one on top first, as "Voltar" would.
void closeDialogs();
void waitFor(const std::function<bool()> &done, int ms = 60000);

template<class T>
T await(const qv::Future<T> &f)
{
    return take(f, 60000);
}

struct DemoStore
{
    QTemporaryDir dir;
    QString storePath;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> engine;
    demo::DemoOptions options;
};

// Points the installation settings and the preferences at a temporary folder and opens its store.
void openTemporaryStore(DemoStore &store);
// Builds a demo customer of `modules` machines and `days` days of telemetry into the open store.
void buildDemoCustomer(DemoStore &store, int modules, int days);
// Signs both cloud apps in on `storePath` and stores the customer key, as the sign-in screen does.
void signInBothApps(const QString &storePath, const QString &email, const QString &password, const QString &customer);

// A temporary store with a demo customer of `modules` machines and `days` days, both cloud apps signed
// in as its administrator, the preferences saved and the home pages registered.
void openDemoCustomer(DemoStore &store, int modules, int days);

// Lays the home shell of `customer` into `root` at 1600 x 1000, shows it and lets it settle.
MainHome *showHomeShell(QWidget &root, const QString &customer);

} // namespace gallery
