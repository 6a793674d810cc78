// Names a user or the store gave ("R&D", "<b>x</b>", ...) reach the shared pickers and message
// dialogs as they were typed: no letter taken for a shortcut, no text read as markup.

#include "components/shown_text.h"
#include "components/view_test_support.h"

#include "components/custom_elements_ui_icons.h"
#include "components/custom_elements_ui_pickers.h"
#include "components/custom_messages_ui.h"
#include "components/custom_select.h"

#include <QLabel>
#include <QPushButton>

using viewtest::HostWindow;

namespace {

QStringList drawnOptionTexts(CardDialog *dialog)
{
    QStringList out;
    for (auto *b : dialog->findChildren<QPushButton *>(QStringLiteral("selectOption")))
        out << shown::drawnButtonText(b->text());
    return out;
}

} // namespace

// The choice list of a select field offers every name as typed, and the picked one stands on the
// field as typed.
TEST(ShownAsTyped, SelectFieldOptionsAndPick)
{
    HostWindow host;
    const QStringList names = shown::trickyNames();
    qv::ValueList ids;
    for (int i = 0; i < names.size(); ++i)
        ids << qv::Value(QString::number(i));
    QString reported;
    auto *select = host.place(new CustomSelectList(QStringLiteral("Setor"), names, ids, QString(),
                                                   [&](const QString &value) { reported = value; }));
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names.at(i).toStdString());
        QTest::mouseClick(select, Qt::LeftButton);
        CardDialog *dialog = viewtest::waitForDialogNamed(QStringLiteral("selectOptionsDialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(drawnOptionTexts(dialog).join(QLatin1Char('|')).toStdString(), names.join(QLatin1Char('|')).toStdString());
        const QList<QPushButton *> options = dialog->findChildren<QPushButton *>(QStringLiteral("selectOption"));
        ASSERT_EQ(options.size(), names.size());
        for (QPushButton *b : options)
            EXPECT_FALSE(shown::hasShortcutMark(b->text())) << b->text().toStdString();
        reported.clear();
        QTest::mouseClick(options.at(i), Qt::LeftButton);
        ASSERT_TRUE(qvtest::waitUntil([&] { return CardDialog::topmost() == nullptr && !reported.isEmpty(); }));
        EXPECT_EQ(reported.toStdString(), (QString::number(i) + QLatin1Char(';') + names.at(i)).toStdString());
        EXPECT_EQ(shown::shownLabelText(select->findChild<QLabel *>(QStringLiteral("selectTitle"))).toStdString(),
                  names.at(i).toStdString());
    }
}

// Tags picked in a list filter show on their chips as typed.
TEST(ShownAsTyped, TagChips)
{
    HostWindow host;
    const QStringList names = shown::trickyNames();
    auto *tags = host.place(new TagInputWidget(names, names, {}));
    qvtest::pump(10);
    QStringList chips;
    for (auto *label : tags->findChildren<QLabel *>(QStringLiteral("tagText")))
        chips << shown::shownLabelText(label);
    EXPECT_EQ(chips.join(QLatin1Char('|')).toStdString(), names.join(QLatin1Char('|')).toStdString());
}

// A message naming an entry shows the name as typed, in its title and in its text, and keeps the
// text's line break.
TEST(ShownAsTyped, MessageDialogTitleAndText)
{
    HostWindow host;
    for (const QString &name : shown::trickyNames()) {
        SCOPED_TRACE(name.toStdString());
        const QString title = QStringLiteral("Remover equipamento ") + name;
        const QString text = QStringLiteral("Após remover o equipamento ") + name
                             + QStringLiteral(",\nele ficará indisponível em todas aplicações.");
        PlaceholderDialog *dialog = PlaceholderDialog::showNotice(host.context, MaterialSymbol::warning, title, text);
        ASSERT_TRUE(viewtest::waitForDialog());
        EXPECT_EQ(shown::shownLabelText(dialog->findChild<QLabel *>(QStringLiteral("placeholderTitle"))).toStdString(),
                  title.toStdString());
        EXPECT_EQ(shown::shownLabelText(dialog->findChild<QLabel *>(QStringLiteral("placeholderText"))).toStdString(),
                  text.toStdString());
        dialog->closeWith(QStringLiteral("Cancel"));
        ASSERT_TRUE(qvtest::waitUntil([] { return CardDialog::topmost() == nullptr; }));
    }
}
