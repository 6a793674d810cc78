// The preventive-model form in a window of 1280 x 720 as items are added: the card stays inside the
// window with "Voltar" and "Salvar" on screen, and the fields and groups between them scroll.

#include "components/view_test_support.h"

#include "components/custom_form.h"
#include "components/maintenance_item_list.h"
#include "screens/drovikaIoT/setting_prevModels.h"
#include "screens/drovikaIoT/setting_prevModels_form.h"

#include <QLineEdit>
#include <QPushButton>

using viewtest::buttonLabelled;
using viewtest::HostWindow;
using viewtest::waitForDialogNamed;

namespace {

// Two separate checks, because a button can lie inside the window's rectangle and still be
// scrolled out of view or cut by a parent: the first compares rectangles in window coordinates,
// the second asks that the visible part spans the view's whole rectangle. A null view fails and
// ends this helper, not the calling test.
void expectWholeInWindow(QWidget *window, QWidget *view, const char *what)
{
    ASSERT_TRUE(view) << what;
    const QRect inWindow(view->mapTo(window, QPoint(0, 0)), view->size());
    EXPECT_TRUE(window->rect().contains(inWindow)) << what << " at y " << inWindow.y() << ".." << inWindow.bottom();
    EXPECT_EQ(view->visibleRegion().boundingRect(), view->rect()) << what;
}

} // namespace

TEST(PrevModelForm, VoltarAndSalvarStayInTheWindowAsItemsAreAdded)
{
    HostWindow host(1280, 720);
    QWidget *window = host.window.get();
    const TextControllerList controllers =
        makeTextControllers({"k1;Escavadeira hidraulica", "Komatsu", "PC200", "2020"});
    // The first controller's text starts with k1, the key under which the map holds the groups
    // "Motor;Esteira;".
    auto result = showRegisterFormModelPrev(host.context, true, QString(), controllers,
                                            SettingModelosPreventiva::pageSpec().form,
                                            qv::RecordMap{{"k1", "Motor;Esteira;"}}, {}, false);
    CardDialog *form = waitForDialogNamed("preventiveModelForm");
    ASSERT_TRUE(form);
    auto *list = form->findChild<MaintenanceItemList *>();
    ASSERT_TRUE(list);
    // The layout is checked after each added item, since a card that fits with one may outgrow the
    // window with three. The intervals typed are 250, 500 and 750.
    for (int added = 1; added <= 3; ++added) {
        SCOPED_TRACE(added);
        QTest::mouseClick(buttonLabelled(form, "Novo item"), Qt::LeftButton);
        CardDialog *item = waitForDialogNamed("maintenanceItemDialog");
        ASSERT_TRUE(item);
        for (auto *f : item->findChildren<CustomForm *>()) {
            if (f->nameField() == "Descrição do item")
                QTest::keyClicks(f->lineEdit(), QStringLiteral("Item %1").arg(added));
            else if (f->nameField() == "Intervalo de troca (h)")
                QTest::keyClicks(f->lineEdit(), QString::number(250 * added));
        }
        QTest::mouseClick(item->findChild<QPushButton *>("salvarButton"), Qt::LeftButton);
        // The item must be in the list, its dialog gone and the layout at rest before the card is
        // measured, or the old geometry would be checked.
        ASSERT_TRUE(qvtest::waitUntil([&] { return list->items().size() == added; }));
        ASSERT_EQ(CardDialog::topmost(), form);
        qvtest::waitIdle();
        const QRect card(form->mapTo(window, QPoint(0, 0)), form->size());
        EXPECT_TRUE(window->rect().contains(card)) << card.y() << ".." << card.bottom();
        expectWholeInWindow(window, form->findChild<QPushButton *>("voltarButton"), "Voltar");
        expectWholeInWindow(window, form->findChild<QPushButton *>("salvarButton"), "Salvar");
    }
    QTest::mouseClick(form->findChild<QPushButton *>("voltarButton"), Qt::LeftButton);
    // Leaving by "Voltar" completes the form's future with an empty result, although three items
    // were added.
    EXPECT_TRUE(qvtest::await(result).isEmpty());
}
