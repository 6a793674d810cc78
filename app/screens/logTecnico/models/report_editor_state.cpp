#include "report_editor_state.h"

ReportEditorState::ReportEditorState(QObject *parent) : QObject(parent) {}

void ReportEditorState::setEditingMode(const QString &mode)
{
    if (mode == m_editingMode)
        return;
    m_editingMode = mode;
    emit changed();
}

void ReportEditorState::setGridStep(int step)
{
    if (step == m_gridStep)
        return;
    m_gridStep = step;
    emit changed();
}
