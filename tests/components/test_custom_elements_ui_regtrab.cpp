/*
 * Drives the weekly hours dialog from outside: it builds the seven day rows, opens the dialog in a
 * host window, types into its fields, presses its buttons and compares the record map that its
 * future yields. The form spec and the controller list share one numbering with two slots per day,
 * so a test that prefills texts and one that types by day and side reach the same field.
 * openRegime returns the controllers, the pending result and the dialog together. Each test then
 * ends the dialog through a button and awaits its result.
 */
#include "components/view_test_support.h"

#include "components/custom_elements_ui_regtrab.h"

#include <QLineEdit>
#include <QPushButton>

using viewtest::HostWindow;

namespace {

const QStringList kDays = {"Segunda-feira", "Terça-feira", "Quarta-feira", "Quinta-feira",
                           "Sexta-feira",   "Sábado",      "Domingo"};
// Same order as kDays, because regimeSpec reads both lists with one index.
const QStringList kKeys = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

RegisterFormSpec regimeSpec()
{
    RegisterFormSpec spec;
    for (int d = 0; d < 7; ++d) {
        for (int side = 0; side < 2; ++side) {
            FormFieldSpec f;
            f.nameField = kDays[d];
            f.key = side == 0 ? kKeys[d] : kKeys[d] + "F";
            f.type = "CustomForm";
            f.typeData = KeyboardType::DateTime;
            // Start and end of a day lie next to each other: Wednesday (d = 2) takes slots 4 and
            // 5, Sunday 12 and 13.
            spec.insert(2 * d + side, f);
        }
    }
    return spec;
}

struct OpenRegime
{
    TextControllerList controllers;
    qv::Future<qv::RecordMap> result;
    RegisterRegTrabDialog *dialog = nullptr;

    // The start (0) or end (1) field of a day.
    QLineEdit *field(int day, int side) const
    {
        // Looked up again on each call; the position among the rows is taken as the day, 0 for
        // Monday to 6 for Sunday.
        const auto rows = dialog->findChildren<QWidget *>("regTrabRow");
        QWidget *row = rows.at(day);
        return row->findChild<CustomForm *>(side == 0 ? "regTrabStart" : "regTrabEnd")->lineEdit();
    }
    void type(int day, int side, const QString &text) const
    {
        // Typing adds to what a field holds, so it is emptied first. With an empty text the call
        // just clears the field.
        field(day, side)->clear();
        QTest::keyClicks(field(day, side), text);
    }
    void save() const { QTest::mouseClick(dialog->findChild<QPushButton *>("salvarButton"), Qt::LeftButton); }
    bool messageShown() const { return dialog->incompleteMessage()->isVisible(); }
};

OpenRegime openRegime(HostWindow &host, const QStringList &texts = {})
{
    OpenRegime r;
    // An empty list stands for 14 blank fields. A prefilled list needs 14 texts as well, one for
    // each slot of the spec.
    r.controllers = texts.isEmpty() ? makeTextControllers(14) : makeTextControllers(texts);
    const RegisterFormSpec spec = regimeSpec();
    const FormKey key;
    const auto rows = buildRegTrabFormWidget(spec, r.controllers);
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(rows.size(), 7);
    r.result = showRegisterRegTrab(host.context, rows, key, true, r.controllers, spec);
    r.dialog = qobject_cast<RegisterRegTrabDialog *>(viewtest::waitForDialog());
    EXPECT_TRUE(r.dialog);
    return r;
}

} // namespace

TEST(WorkRegime, RowsShowTheDayAndTwoFields)
{
    HostWindow host;
    OpenRegime r = openRegime(host);
    const auto rows = r.dialog->findChildren<QWidget *>("regTrabRow");
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[5]->findChild<QLabel *>("regTrabDay")->text(), "Sábado:");
    EXPECT_EQ(rows[5]->findChild<QLabel *>("regTrabDay")->width(), 110);
    EXPECT_EQ(rows[0]->findChild<CustomForm *>("regTrabStart")->nameField(), "Início");
    EXPECT_EQ(rows[0]->findChild<CustomForm *>("regTrabEnd")->nameField(), "Fim");
    // Both fields share the rest of the row.
    EXPECT_NEAR(rows[0]->findChild<CustomForm *>("regTrabStart")->width(),
                rows[0]->findChild<CustomForm *>("regTrabEnd")->width(), 1);
    EXPECT_FALSE(r.messageShown());
    QTest::mouseClick(r.dialog->findChild<QPushButton *>("voltarButton"), Qt::LeftButton);
    EXPECT_TRUE(qvtest::await(r.result).isEmpty());
}

TEST(WorkRegime, FilledDaysAreJoinedWithADash)
{
    HostWindow host;
    OpenRegime r = openRegime(host);
    r.type(0, 0, "07:00");
    r.type(0, 1, "17:00");
    r.type(5, 0, "07:00");
    r.type(5, 1, "12:00");
    r.type(2, 0, "7h"); // texts are free: 7h to 17h passes as typed
    r.type(2, 1, "17h");
    r.save();
    const qv::RecordMap got = qvtest::await(r.result);
    // Saturday was typed before Wednesday, yet the keys are expected in the order of the week,
    // neither typed nor alphabetical.
    EXPECT_EQ(got.keys(), (QStringList{"monday", "wednesday", "saturday"}));
    EXPECT_EQ(got["monday"], qv::Value("07:00-17:00"));
    EXPECT_EQ(got["wednesday"], qv::Value("7h-17h"));
    EXPECT_EQ(got["saturday"], qv::Value("07:00-12:00"));
}

TEST(WorkRegime, HalfFilledDayShowsTheRedMessageUntilFixed)
{
    HostWindow host;
    OpenRegime r = openRegime(host);
    r.type(3, 0, "08:00");
    r.save();
    // A refused save leaves the future pending, so there is no result to await; idling gives the
    // message time to appear.
    qvtest::waitIdle();
    EXPECT_TRUE(r.messageShown());
    EXPECT_EQ(r.dialog->incompleteMessage()->text(), "O início e o fim devem ser preenchidos.");
    EXPECT_FALSE(r.result.isFinished());
    // The fields' own required checks are not run here.
    EXPECT_EQ(r.dialog->findChildren<QWidget *>("regTrabRow")[0]->findChild<CustomForm *>("regTrabStart")->errorText(),
              "");
    r.type(3, 1, "18:00");
    r.save();
    const qv::RecordMap got = qvtest::await(r.result);
    EXPECT_EQ(got, (qv::RecordMap{{"thursday", "08:00-18:00"}}));
}

TEST(WorkRegime, AllEmptyGivesAnEmptyMapAndStoredDaysStartFilled)
{
    HostWindow host;
    OpenRegime empty = openRegime(host);
    empty.save();
    EXPECT_TRUE(qvtest::await(empty.result).isEmpty());

    QStringList stored(14);
    stored[0] = "07:00";
    stored[1] = "17:00";
    OpenRegime edit = openRegime(host, stored);
    EXPECT_EQ(edit.field(0, 0)->text(), "07:00");
    // Clearing the end alone leaves Monday half filled and the save is refused. Once the start is
    // cleared too, the day counts as blank and is left out of the map.
    edit.type(0, 1, "");
    edit.save();
    qvtest::waitIdle();
    EXPECT_TRUE(edit.messageShown());
    edit.type(0, 0, "");
    edit.save();
    EXPECT_TRUE(qvtest::await(edit.result).isEmpty());
}
