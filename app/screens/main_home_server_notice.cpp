/*
 * Lays out a warning icon beside the notice text and starts hidden; nothing here shows the bar, so
 * its owner decides when it appears.
 */
#include "screens/main_home_server_notice.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_style.h"
#include "components/custom_messages_ui.h"

#include <QHBoxLayout>

HomeServerNotice::HomeServerNotice(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("serverNotice"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The selector matches the object name set above, so the two have to change together. It also
    // keeps the dark background on this frame instead of passing it to the icon and label inside.
    setStyleSheet(QStringLiteral("#serverNotice { background: %1; }").arg(ViewStyle::darkBlue.name()));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);
    row->addWidget(new MaterialIconLabel(MaterialSymbol::warning, 20, ViewStyle::errorRed, this), 0, Qt::AlignVCenter);

    // One line while the window is wide enough, wrapped on narrow ones.
    auto *text = new WrappingLabel(kServerUnreachableText, this);
    text->setObjectName(QStringLiteral("serverNoticeText"));
    text->setFont(ViewStyle::font(14, QFont::Medium));
    text->setStyleSheet(QStringLiteral("color: white;"));
    m_text = text;
    row->addWidget(text, 1, Qt::AlignVCenter);

    hide();
}

QString HomeServerNotice::text() const
{
    return m_text->text();
}
