/*
 * Ties the shared layout model to the page editor and places that editor beside the tool palette
 * as a home shell page. Gestures in the page editor reach the model through four callbacks; the
 * model emits changed(), and rebuild() has the page editor redraw. The model comes from the
 * constructor or, failing that, from an ancestor when the widget is shown. Updates of the shell
 * page renew only the palette, so the page editor and its binding are kept.
 */
#include "report_editor.h"

#include "main.h"
#include "screens/logTecnico/components/toolbox_toolbar.h"
#include "screens/logTecnico/models/report_editor_state.h"
#include "screens/main_home.h"

#include <QHBoxLayout>
#include <QVBoxLayout>


ReportEditor::ReportEditor(ReportEditorState *state, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReportEditor"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    if (state)
        attach(state);
}

void ReportEditor::attach(ReportEditorState *state)
{
    if (m_state == state || !state)
        return;
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    // The old page editor refers to the previous model's lists, so it is deleted before one is
    // made for the new lists.
    if (m_editor)
        delete m_editor;
    m_state = state;
    connect(state, &ReportEditorState::changed, this, &ReportEditor::rebuild);
    // The callbacks hold a guarded pointer and do nothing once the model is deleted.
    QPointer<ReportEditorState> model = state;
    m_editor = new DragAndDropEditor(
        state->headerElements(), state->bodyElements(), state->footerElements(), state->positionScale(),
        [model](qsizetype index, const QPointF &point) {
            if (model)
                model->updateElementPosition(index, point);
        },
        [model](qsizetype index, const QSizeF &size) {
            if (model)
                model->updateElementSize(index, size);
        },
        [model](qsizetype index) {
            if (model)
                model->snapElementToGrid(index);
        },
        [model](const QString &section) {
            if (model)
                model->updateEditingMode(section);
        },
        this);
    m_layout->addWidget(m_editor);
}

void ReportEditor::showEvent(QShowEvent *event)
{
    // By now the widget has its place in the parent chain, which find() climbs. A failed search
    // leaves m_state null, and the next show event tries again.
    if (!m_state)
        attach(ReportEditorState::find(this));
    QWidget::showEvent(event);
}

void ReportEditor::rebuild()
{
    ++m_buildCount;
    if (m_editor)
        m_editor->rebuild();
}

ReportEditorPage::ReportEditorPage(double windowHeight, ReportEditorState *state, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReportEditorPage"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    m_editor = new ReportEditor(state, this);
    m_row->addWidget(m_editor, 1);
    renewPalette(windowHeight);
}

void ReportEditorPage::renewPalette(double windowHeight)
{
    if (m_palette) {
        // The old palette leaves the row at once, so two are never shown side by side; its
        // deletion waits for the event loop, which lets a handler of it still running finish.
        m_row->removeWidget(m_palette);
        m_palette->hide();
        m_palette->deleteLater();
    }
    m_palette = new ToolboxToolBar(windowHeight, this);
    m_row->insertWidget(0, m_palette);
}

void registerReportEditorPage()
{
    HomePageFactory factory;
    factory.create = [](const HomePageArgs &args) -> QWidget * {
        MyApp *app = MyApp::instance();
        return new ReportEditorPage(args.windowHeight.value_or(0), app ? app->reportEditorState() : nullptr);
    };
    factory.update = [](QWidget *page, const HomePageArgs &args) {
        if (auto *editorPage = qobject_cast<ReportEditorPage *>(page))
            editorPage->renewPalette(args.windowHeight.value_or(0));
    };
    HomePages::registerPage(kReportEditorPageCode, std::move(factory));
}
