// The suggestions of a list filter stay inside the filter dialog sideways, however long the
// choices are, and start under the field they complete.

#include "main_home_test_support.h"

#include "components/custom_elements_ui_pickers.h"
#include "functions/filter_messages.h"
#include "functions/filter_tables.h"
#include "screens/main_home_filter_dialogs.h"

#include <QApplication>
#include <QListWidget>

using namespace homefixture;

namespace {

// Goes through all widgets of the application, so the dialog is found whatever its parent. A
// hidden one is passed over, and null means none is on view.
FilterDialog *shownFilterDialog()
{
    for (QWidget *w : QApplication::allWidgets())
        if (auto *dialog = qobject_cast<FilterDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Screen coordinates make widgets of different windows comparable, here the dialog, its field and
// the suggestion box.
QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

TEST_F(ShellTest, SiteSuggestionsStayInsideTheFilterDialog)
{
    open(1600, 1000);
    tapEntry("Consolidado", "Operação");
    // Two of the three choices hold "obra" and "Pátio" does not, hence the two suggestions
    // expected below; the lower-case typing also matches the capital "Obra".
    const QStringList fences = {QStringLiteral("Obra Rodovia BR-116 lote 3 canteiro central de máquinas pesadas"),
                                QStringLiteral("Obra Ponte do Rio Claro acesso norte e pátio de estocagem"),
                                QStringLiteral("Pátio")};
    // Sent before the dialog is opened, because the dialog takes its choices from filter 3, the
    // site fence.
    page()->record.args.onFilterUpdate({"typeList", 3, qv::ValueList{fences.at(0), fences.at(1), fences.at(2)}});
    settle();
    triggerMenu(tool(QStringLiteral("filterMenuButton")), filterMenuLabel(FilterName::SiteFence));
    settle();
    FilterDialog *dialog = shownFilterDialog();
    ASSERT_NE(dialog, nullptr);
    auto *tags = dialog->findChild<TagInputWidget *>(QStringLiteral("filterTagInput"));
    ASSERT_NE(tags, nullptr);
    // The longest choice alone is wider than the dialog may be.
    ASSERT_GT(tags->optionsWidth(), dialog->width());

    tags->field()->setFocus();
    QTest::keyClicks(tags->field(), "obra");
    // The box may not exist yet just after typing, so the pointer is tested before its visibility.
    ASSERT_TRUE(qvtest::waitUntil([&] { return tags->suggestionBox() && tags->suggestionBox()->isVisible(); }));
    QListWidget *box = tags->suggestionBox();
    ASSERT_EQ(box->count(), 2);

    const QRect card = globalRect(dialog);
    const QRect field = globalRect(tags->field());
    const QRect list = globalRect(box);
    EXPECT_GE(list.left(), card.left());
    EXPECT_LE(list.right(), card.right()) << "the list ends " << list.right() - card.right() << " past the dialog";
    EXPECT_EQ(list.left(), field.left());
    EXPECT_EQ(list.width(), field.width()) << "as wide as the field it completes";
    // QRect's bottom() is the last row inside the field, so the first row below it is bottom() +
    // 1.
    EXPECT_EQ(list.top(), field.bottom() + 1);

    dialog->closeWith(QStringLiteral("Cancel"));
    settle();
}
