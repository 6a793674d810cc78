#pragma once

#include <qv/async.h>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class QStackedLayout;
class ReportEditorState;

// The root view: the application-wide report-editor layout model and the themed application whose
// screens replace one another. A full page (a preview, say) can be pushed over the current screen,
// which stays alive under it with its state until the page is popped.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    explicit MyApp(QWidget *parent = nullptr);
    ~MyApp() override;

    // The root view on show, or null before the first set-up finished.
    static MyApp *instance();

    // The one report-editor state of the run, made with the root view.
    ReportEditorState *reportEditorState() const;

    // Puts a screen in place of the current one; the old screen and any page pushed over it are
    // deleted.
    void replaceScreen(QWidget *screen);
    QWidget *currentScreen() const;

    // Shows `page` over everything on view; the root view owns it from now on. The future
    // completes, with the page's result, once the page is closed (popped, closed, or dropped with
    // the screen under it, which gives the empty result).
    qv::Future<QString> pushPage(QWidget *page);
    // Deletes the topmost pushed page and shows what lies under it; false when none is pushed.
    bool popPage(const QString &result = {});
    // Closes a pushed page with a result, wherever it lies in the stack; false when it is not one.
    bool closePage(QWidget *page, const QString &result = {});
    // The widget on view: the topmost pushed page, else the current screen.
    QWidget *topPage() const;

private:
    QStackedLayout *m_stack = nullptr;
    QPointer<QWidget> m_screen;
    QList<QPointer<QWidget>> m_pages;
    QHash<QWidget *, qv::Promise<QString>> m_results;
    ReportEditorState *m_reportEditorState = nullptr;
};

// Qt's own dialogs (save, print) speak the console's Brazilian Portuguese: Qt's catalogue from the
// system, else the copy shipped in the assets.
void installQtTranslations();

// Shows the root view. The first call creates it; later calls keep the one on view and its state.
void runApp();

// The application's entry point: full-screen support, then both cloud set-ups started without
// waiting for them, then the locale's date data. Resolves when main itself has finished.
qv::VoidFuture appMain();
