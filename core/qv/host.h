#pragma once

// What the host program offers the application library. The library is handed a HostContext at
// its entry point and reaches every host service through the plugins registered there by name;
// it never links the host.

#include "qv/async.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace qv {

// Registration names, in the order the host registers them.
namespace PluginNames {
inline constexpr const char *DocumentDatabase = "document_database";
inline constexpr const char *Authentication = "authentication";
inline constexpr const char *CloudCore = "cloud_core";
inline constexpr const char *Printing = "printing";
inline constexpr const char *ScreenInfo = "screen_info";
inline constexpr const char *PdfViewer = "pdf_viewer";
inline constexpr const char *UrlLauncher = "url_launcher";
inline constexpr const char *WindowManager = "window_manager";
} // namespace PluginNames

// Named plugins, in registration order. The host owns the plugin objects.
class PluginRegistrar
{
public:
    void registerPlugin(const QString &name, QObject *plugin);
    QObject *plugin(const QString &name) const;
    template<class T>
    T *pluginAs(const QString &name) const { return qobject_cast<T *>(plugin(name)); }
    QStringList names() const { return m_names; }

private:
    QStringList m_names;
    QList<QObject *> m_plugins;
};

// The engine's view inside the host window: the application sets its root widget here, and the
// host shows its window once the first frame of that root has been laid out.
class EngineView
{
public:
    virtual ~EngineView() = default;
    virtual void setRootWidget(QWidget *root) = 0;
    virtual QWidget *rootWidget() const = 0;
};

struct HostContext
{
    PluginRegistrar *registrar = nullptr;
    EngineView *view = nullptr;
    // The command-line arguments after the program name, as the host collected them.
    QStringList arguments;
    // Absolute paths of the data folder and of the application's assets inside it.
    QString dataPath;
    QString assetsPath;
    // The code the process ends with once its window is closed. The application sets it when it
    // could not start, after showing the user why.
    int exitCode = 0;
};

// Full-screen control of the main window.
class WindowManagerPlugin : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual VoidFuture ensureInitialized() = 0;
    virtual bool isFullScreen() const = 0;
    virtual void setFullScreen(bool on) = 0;
signals:
    void fullScreenChanged(bool on);
};

// The system print dialog for a PDF document.
class PrintingPlugin : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Gives the PDF bytes to print for the page format, in points, that the print dialog asks for.
    using LayoutCallback = std::function<QByteArray(const QSizeF &pageFormat)>;
    // Opens the print dialog and, once the user has chosen, prints what `onLayout` gives. Resolves
    // true when the document went to the printer or file, false when the dialog was cancelled; fails
    // when the job could not be handed over.
    virtual Future<bool> layoutPdf(LayoutCallback onLayout, const QString &jobName) = 0;
};

struct ScreenDescription
{
    QRect geometry;
    double dpi = 96.0;
    double devicePixelRatio = 1.0;
};

class ScreenInfoPlugin : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<ScreenDescription> screens() const = 0;
    virtual double dpiAt(const QPoint &point) const = 0;
};

// A PDF viewer widget with page navigation.
class PdfViewerPlugin : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QWidget *createViewer(const QByteArray &pdf, QWidget *parent) = 0;
    virtual int pageCount(const QByteArray &pdf) const = 0;
};

class UrlLauncherPlugin : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool launch(const QUrl &url) = 0;
};

// The entry point every application library exports (resolved by name at run time).
using AppEntryFunction = int (*)(HostContext *context);
inline constexpr const char *AppEntrySymbol = "quorvane_app_main";

} // namespace qv
