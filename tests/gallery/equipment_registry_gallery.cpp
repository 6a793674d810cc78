// Pictures of the home shell at the equipment registry over a demo customer built into a temporary
// store: the list, an equipment's form with its maintenance items, the preventive-model chooser of
// its import with a refused brand, the QR-code label, and the QR-code sheet of the list (with the
// identifications, and with longer captions) as PDF.
//   xvfb-run -a build/bin/equipment_registry_gallery /tmp/gallery

#include "components/app_theme.h"
#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_form.h"
#include "components/register_table.h"
#include "functions/utils_functions_images.h"
#include "functions/user_preferences.h"
#include "screens/main_home.h"
#include "screens/main_home_pages.h"
#include "screens/settingScreens/setting_admin_equip.h"
#include "screens/settingScreens/setting_admin_equip_form.h"

#include "gallery_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextStream>

using gallery::await;
using gallery::pump;
using gallery::waitFor;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = gallery::preparePictures(argc, argv);
    QTextStream console(stdout);

    gallery::DemoStore demoStore;
    gallery::openDemoCustomer(demoStore, 8, 1);
    const demo::DemoOptions &options = demoStore.options;

    QWidget root;
    MainHome *home = gallery::showHomeShell(root, options.customer);
    home->state()->tapEntry(100.11_pc, true);
    pump(2500);
    auto *page = qobject_cast<SettingEquip *>(home->state()->currentPage());
    if (!page) {
        console << "the equipment registry is not on view\n";
        return 1;
    }
    waitFor([&] { return !page->shownRows().isEmpty() && page->table() && page->table()->isSettled(); });
    auto shot = [&](const QString &name, QWidget *what) {
        pump(800);
        const QString path = QDir(out).filePath(name);
        what->grab().save(path);
        console << path << '\n';
    };
    shot(QStringLiteral("equipment_registry_1600.png"), &root);

    TableActionMessage edit;
    edit.kind = TableActionMessage::Kind::Row;
    edit.name = QStringLiteral("edit");
    // An excavator: the demo keeps preventive models for its type, so the import finds some.
    edit.position = 0;
    for (qsizetype i = 0; i < page->shownRows().size(); ++i)
        if (page->shownRows().at(i).value(EquipmentKeys::identification).toString().startsWith(QStringLiteral("ESC")))
            edit.position = i;
    edit.row = page->shownRows().at(edit.position);
    page->onTableAction(edit);
    waitFor([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == QLatin1String("equipmentFormDialog"); });
    CardDialog *form = CardDialog::topmost();
    if (!form) {
        console << "no form\n";
        return 1;
    }
    shot(QStringLiteral("equipment_form.png"), form->window());
    // A brand with the separator is refused under its field; the form keeps what was typed.
    if (auto *equipmentForm = form->findChild<EquipmentForm *>()) {
        const QString brand = equipmentForm->field(2)->lineEdit()->text();
        equipmentForm->field(2)->lineEdit()->setText(QStringLiteral("Marca;X"));
        QMetaObject::invokeMethod(form->findChild<QPushButton *>(QStringLiteral("salvarButton")), "click",
                                  Qt::QueuedConnection);
        pump(300);
        shot(QStringLiteral("equipment_form_refused.png"), form->window());
        equipmentForm->field(2)->lineEdit()->setText(brand);
        equipmentForm->field(2)->setErrorText(QString());
    }

    QMetaObject::invokeMethod(form->findChild<QPushButton *>(QStringLiteral("importButton")), "click", Qt::QueuedConnection);
    waitFor([] {
        CardDialog *top = CardDialog::topmost();
        return top && (top->objectName() == QLatin1String("prevModelChooser") || top->objectName() == QLatin1String("modelNotFound"));
    }, 20000);
    if (CardDialog *top = CardDialog::topmost(); top && top->objectName() == QLatin1String("prevModelChooser")) {
        // The first model opened on its revision groups.
        if (auto *header = top->findChild<QWidget *>(QStringLiteral("prevModelHeader"))) {
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), header->mapToGlobal(QPointF(5, 5)),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(header, &release);
        }
    }
    shot(QStringLiteral("equipment_import.png"), form->window());
    if (CardDialog *top = CardDialog::topmost(); top && top != form)
        top->closeWith(QStringLiteral("Cancel"));
    pump(300);
    form->closeWith(QStringLiteral("Cancel"));
    pump(300);

    TableActionMessage qr = edit;
    qr.name = QStringLiteral("qrCode");
    page->onTableAction(qr);
    waitFor([] { return CardDialog::topmost() && CardDialog::topmost()->objectName() == QLatin1String("qrCodeLabelDialog"); });
    shot(QStringLiteral("equipment_qr_label.png"), &root);
    CardDialog::topmost()->closeWith(QStringLiteral("Cancel"));
    pump(300);

    // The sheet of the listed equipment, and the same codes captioned with type and identification,
    // as longer captions read on it.
    QStringList captions;
    for (const DisplayRow &row : page->shownRows())
        captions << row.value(EquipmentKeys::type).toString().section(QLatin1Char(';'), 1) + QLatin1Char(' ')
                        + row.value(EquipmentKeys::identification).toString();
    for (const auto &[name, texts] : {std::pair{QStringLiteral("equipment_qr_sheet.pdf"), QStringList()},
                                      std::pair{QStringLiteral("equipment_qr_sheet_long_captions.pdf"), captions}}) {
        QStringList labels = texts;
        if (labels.isEmpty())
            for (const DisplayRow &row : page->shownRows())
                labels << row.value(EquipmentKeys::identification).toString();
        QFile file(QDir(out).filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(await(generateQRCodesPdf(page->rowKeys(), labels, true)));
        console << file.fileName() << '\n';
    }
    return 0;
}
