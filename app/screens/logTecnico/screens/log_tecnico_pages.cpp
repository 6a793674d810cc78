/*
 * Builds the two Log Técnico pages of the home shell from one constructor. The entry passed in
 * picks the object name, title and message, and adds the no-data panel for an entry other than
 * Start; the layout is otherwise shared. The one way onward is the title button, which runs the
 * callback given by the caller, so the page itself knows nothing of how the editor is opened.
 */
#include "screens/logTecnico/screens/log_tecnico_pages.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_elements_ui_titles.h"
#include "components/custom_messages_ui.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kStartText = QStringLiteral(
    "Monte o formulário de campo dos seus relatórios técnicos no editor de relatório: arraste os elementos "
    "para a página A4, organize cabeçalho, corpo e rodapé, visualize e imprima em PDF.");
const QString kReportsText = QStringLiteral(
    "Nenhum relatório foi enviado. Para montar o formulário do relatório, abra o editor de relatório.");

WrappingLabel *pageText(const QString &text, QWidget *parent)
{
    auto *label = new WrappingLabel(text, parent);
    label->setObjectName(QStringLiteral("logTecnicoText"));
    label->setFont(ViewStyle::font(14));
    QPalette palette = label->palette();
    // The value is ARGB: alpha 0x99 is 153 of 255, so the text is black at 60 percent.
    palette.setColor(QPalette::WindowText, QColor::fromRgba(0x99000000));
    label->setPalette(palette);
    return label;
}

} // namespace

LogTecnicoPage::LogTecnicoPage(LogTecnicoEntry entry, std::function<void()> openEditor, QWidget *parent)
    : QWidget(parent), m_entry(entry)
{
    const bool start = entry == LogTecnicoEntry::Start;
    setObjectName(start ? QStringLiteral("logTecnicoStart") : QStringLiteral("logTecnicoReports"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The title row's button is the page's one action: it opens the editor, whatever the message.
    auto *title = new SessionTitleWithButton(
        QStringLiteral("Abrir editor de relatório"), start ? QStringLiteral("Log Técnico") : QStringLiteral("Envio de relatórios"),
        MaterialSymbol::edit,
        [openEditor = std::move(openEditor)](const TableActionMessage &) {
            // Calling an empty std::function throws, so a page built without a callback has a
            // button that does nothing.
            if (openEditor)
                openEditor();
        },
        this);
    m_editorButton = title->button();
    m_editorButton->setObjectName(QStringLiteral("openReportEditor"));
    column->addWidget(title);
    column->addWidget(new SimpleHorizontalDivider(this));

    auto *text = pageText(start ? kStartText : kReportsText, this);
    auto *textRow = new QHBoxLayout;
    textRow->setContentsMargins(15, 10, 15, 10);
    textRow->addWidget(text, 1);
    column->addLayout(textRow);
    if (!start)
        column->addWidget(new NoData(this));
    // Takes up the height left over and keeps the rows at the top.
    column->addStretch(1);
}
