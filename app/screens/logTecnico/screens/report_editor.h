#pragma once

#include "screens/logTecnico/components/elements_builder.h"
#include "screens/logTecnico/components/toolbox_toolbar.h"
#include "screens/logTecnico/models/report_editor_state.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

// The report editor screen: a view without state of its own that shows the section of the page being
// edited, rebuilt on every notification of the layout model. With no state given it finds the one
// its ancestors offer.
class ReportEditor : public QWidget
{
    Q_OBJECT
public:
    explicit ReportEditor(ReportEditorState *state = nullptr, QWidget *parent = nullptr);

    ReportEditorState *state() const { return m_state; }
    // The zoom factor of the page for the space given: screen pixels per page point.
    static double scaleFactorFor(const QSizeF &available);
    double scaleFactor() const { return m_scaleFactor; }
    int buildCount() const { return m_buildCount; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void attach(ReportEditorState *state);
    void rebuild();

    QPointer<ReportEditorState> m_state;
    ElementsBuilder m_builder;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_page;
    double m_scaleFactor = 1.0;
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
