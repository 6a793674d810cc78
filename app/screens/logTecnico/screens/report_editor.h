#pragma once

#include "screens/logTecnico/components/drag_and_drop_editor.h"
#include "screens/logTecnico/components/toolbox_toolbar.h"
#include "screens/logTecnico/models/report_editor_state.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

// The report editor screen: a view without state of its own that binds the layout model to the page
// editor, which it redraws on every notification of the model. With no state given it finds the one
// its ancestors offer.
class ReportEditor : public QWidget
{
    Q_OBJECT
public:
    explicit ReportEditor(ReportEditorState *state = nullptr, QWidget *parent = nullptr);

    ReportEditorState *state() const { return m_state; }
    // The page editor (null until a model is found).
    DragAndDropEditor *pageEditor() const { return m_editor; }
    double scaleFactor() const { return m_editor ? m_editor->scaleFactor() : 1.0; }
    int buildCount() const { return m_buildCount; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void attach(ReportEditorState *state);
    void rebuild();

    QPointer<ReportEditorState> m_state;
    QVBoxLayout *m_layout = nullptr;
    QPointer<DragAndDropEditor> m_editor;
    int m_buildCount = 0;
};

// The body row of page code 1001: the tool palette, then the editor filling the rest of the width.
class ReportEditorPage : public QWidget
{
    Q_OBJECT
public:
    ReportEditorPage(double windowHeight, ReportEditorState *state = nullptr, QWidget *parent = nullptr);

    // Every rebuild of the shell puts a new palette in place, which loads the catalogue again.
    void renewPalette(double windowHeight);
    ToolboxToolBar *palette() const { return m_palette; }
    ReportEditor *editor() const { return m_editor; }

private:
    QHBoxLayout *m_row = nullptr;
    QPointer<ToolboxToolBar> m_palette;
    ReportEditor *m_editor = nullptr;
};

// Puts the report editor under page code 1001 of the home shell.
void registerReportEditorPage();
