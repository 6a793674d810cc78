#pragma once

#include "screens/main_home_navigation.h"

#include <QWidget>

#include <functional>

class QPushButton;

// A page of the "Log Técnico" solution in the home shell's body. The solution's work is done in the
// report editor, a settings page, so both pages lead there: "Início" says what the editor makes and
// "Envio de relatórios", which has no sent report to list, shows the shared no-data panel.
class LogTecnicoPage : public QWidget
{
    Q_OBJECT
public:
    LogTecnicoPage(LogTecnicoEntry entry, std::function<void()> openEditor, QWidget *parent = nullptr);

    LogTecnicoEntry entry() const { return m_entry; }
    // "Abrir editor de relatório".
    QPushButton *editorButton() const { return m_editorButton; }

private:
    LogTecnicoEntry m_entry;
    QPushButton *m_editorButton = nullptr;
};
