/*
 * Exercises the tag input, the two searchable option lists and the date picker by simulated typing
 * and clicking, and checks the shown texts, the callbacks and the dialog results. The option lists
 * are put inside a card because a pick does two things: it reports through the callback and closes
 * the card around the list. The date tests run on a fixed clock and time zone, which makes 15
 * March 2024 the last day offered. Where visibility matters, the widgets are drawn into images and
 * their pixels compared, after pending events have run.
 */
#include "components/view_test_support.h"

#include "components/custom_elements_ui_pickers.h"

#include <qv/clock.h>

#include <QCalendarWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

using viewtest::HostWindow;

namespace {

// Clicks the first item with exactly this text. Items are not widgets of their own, so the click
// goes to the viewport at the centre of the item's rectangle, and a missing text is a test failure
// instead of a silent miss.
void clickItem(QListWidget *list, const QString &text)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(i)).center());
            return;
        }
    }
    ADD_FAILURE() << "no item " << text.toStdString();
}

// Lists the tags as drawn. Without the wait, a chip already removed but not yet deleted would
// still be found among the children.
QStringList chipTexts(TagInputWidget *w)
{
    qvtest::waitIdle(); // chips removed with deleteLater
    QStringList out;
    for (auto *l : w->findChildren<QLabel *>("tagText"))
        out << l->text();
    return out;
}

void deleteChip(TagInputWidget *w, const QString &tag)
{
    // Returns right after the click: it takes the chip away, and the list being walked holds plain
    // pointers to the chips.
    for (auto *chip : w->findChildren<QFrame *>("tagChip"))
        if (chip->findChild<QLabel *>("tagText")->text() == tag)
            return QTest::mouseClick(chip->findChild<QToolButton *>("tagDelete"), Qt::LeftButton);
    ADD_FAILURE() << "no chip " << tag.toStdString();
}

// Gives the suggestions the user can see. The result is empty both when there is no box and when
// the box is hidden, so a test need not tell these apart.
QStringList boxTexts(TagInputWidget *w)
{
    QStringList out;
    QListWidget *box = w->suggestionBox();
    if (!box || !box->isVisible())
        return out;
    for (int i = 0; i < box->count(); ++i)
        out << box->item(i)->text();
    return out;
}

// A card dialog holding one view, as the filter dialogs hold these lists.
qv::Future<QVariant> openHolding(HostWindow &host, QWidget *view)
{
    auto *dialog = new CardDialog(host.context);
    auto *l = new QVBoxLayout(dialog->body());
    // Adding the view to the layout makes it a child of the dialog body, so it lives and dies with
    // the card.
    l->addWidget(view);
    return dialog->openModal();
}

} // namespace

// A suggestion matches when the typed text occurs anywhere in it, in either letter case. Picking
// one turns it into a tag, empties the field and takes it out of the available choices.
TEST(TagInput, SuggestionsMatchAnywhereIgnoringCase)
{
    HostWindow host;
    // Each entry is the full list of tags passed to one callback, not just the tag that changed.
    QList<QStringList> reports;
    auto *w = host.place(new TagInputWidget({"escavadeira 320", "trator", "Caminhão basculante"}, {},
                                            [&](const QStringList &t) { reports << t; }));
    // The longest choice, "Caminhão basculante", has 19 characters, counted at 18 pixels each.
    EXPECT_EQ(w->optionsWidth(), 18 * 19);
    QTest::keyClicks(w->field(), "CAV");
    EXPECT_EQ(boxTexts(w), QStringList{"escavadeira 320"});
    w->field()->clear();
    QTest::keyClicks(w->field(), "a");
    EXPECT_EQ(boxTexts(w), (QStringList{"escavadeira 320", "trator", "Caminhão basculante"}));
    EXPECT_EQ(w->suggestionBox()->width(), w->field()->width());
    // Three suggestions at 50 pixels a row, plus 2 pixels for the box.
    EXPECT_EQ(w->suggestionBox()->height(), 3 * 50 + 2);
    clickItem(w->suggestionBox(), "trator");
    EXPECT_EQ(chipTexts(w), QStringList{"trator"});
    EXPECT_EQ(reports, QList<QStringList>{{"trator"}});
    EXPECT_EQ(w->field()->text(), "");
    EXPECT_FALSE(w->available().contains("trator"));
}

// The width is 18 pixels for each character of the longest choice: 12 characters give 216. The 80
// applies when there are no choices and is not a minimum, as the single "a" gives 18.
TEST(TagInput, OptionsWidth)
{
    const QList<std::pair<QStringList, int>> cases = {
        {{"123456789012", "abc"}, 216}, {{}, 80}, {{"a"}, 18}};
    for (const auto &[choices, width] : cases)
        EXPECT_EQ(TagInputWidget(choices, {}, {}).optionsWidth(), width);
}

// Text that is not among the choices can become a tag, by Enter or by the add button. An empty
// entry and an exact duplicate are ignored without a report.
TEST(TagInput, TypedEntriesAndRemovals)
{
    HostWindow host;
    QList<QStringList> reports;
    auto *w = host.place(new TagInputWidget({"Pá", "Rolo"}, {}, [&](const QStringList &t) { reports << t; }));

    QTest::keyClick(w->field(), Qt::Key_Return);
    EXPECT_TRUE(reports.isEmpty());

    QTest::keyClicks(w->field(), "Guindaste");
    QTest::keyClick(w->field(), Qt::Key_Return);
    EXPECT_EQ(chipTexts(w), QStringList{"Guindaste"});
    EXPECT_EQ(w->field()->text(), "");
    EXPECT_TRUE(w->field()->hasFocus());

    // The same text again stays in the field; another letter case is another tag.
    QTest::keyClicks(w->field(), "Guindaste");
    QTest::mouseClick(w->addButton(), Qt::LeftButton);
    EXPECT_EQ(w->field()->text(), "Guindaste");
    // Still the one report from the first "Guindaste"; the refused duplicate made no call.
    EXPECT_EQ(reports.size(), 1);
    w->field()->clear();
    QTest::keyClicks(w->field(), "guindaste");
    QTest::mouseClick(w->addButton(), Qt::LeftButton);
    EXPECT_EQ(chipTexts(w), (QStringList{"Guindaste", "guindaste"}));

    // A typed tag, once deleted, is offered as a suggestion.
    deleteChip(w, "Guindaste");
    EXPECT_EQ(reports.last(), QStringList{"guindaste"});
    QTest::keyClicks(w->field(), "GUIN");
    // The search ignores letter case and would match "guindaste" too, but that one is still a tag
    // and so is not offered.
    EXPECT_EQ(boxTexts(w), QStringList{"Guindaste"});
}

TEST(TagInput, TagsGivenAtStartAreNotSuggestedUntilDeleted)
{
    HostWindow host;
    auto *w = host.place(new TagInputWidget({"alfa", "beta", "gama"}, {"alfa"}, {}));
    EXPECT_EQ(chipTexts(w), QStringList{"alfa"});
    QTest::keyClicks(w->field(), "a");
    EXPECT_EQ(boxTexts(w), (QStringList{"beta", "gama"}));
    deleteChip(w, "alfa");
    // The "a" is still in the field, so the open suggestions are refreshed by the deletion itself.
    // The freed tag goes to the end and not back to its first place.
    EXPECT_EQ(boxTexts(w), (QStringList{"beta", "gama", "alfa"}));
}

// The pick travels through the callback alone. The card closes with "Cancel" even though an option
// was chosen, so its result says nothing about the choice.
TEST(FilterOptionList, FiltersAndPicksThroughTheCallback)
{
    HostWindow host;
    QStringList picked;
    auto *list = new FilterOptionList({"EQ-01", "eq-02", "TR-10"}, [&](const QString &s) { picked << s; });
    auto result = openHolding(host, list);
    // Typing has to wait until the card is up; the returned dialog is not needed.
    viewtest::waitForDialog();
    EXPECT_EQ(list->shownOptions(), (QStringList{"EQ-01", "eq-02", "TR-10"}));
    EXPECT_EQ(list->list()->height(), 200);
    QTest::keyClicks(list->searchField(), "Eq");
    EXPECT_EQ(list->shownOptions(), (QStringList{"EQ-01", "eq-02"}));
    clickItem(list->list(), "eq-02");
    EXPECT_EQ(qvtest::await(result), QVariant("Cancel"));
    EXPECT_EQ(picked, QStringList{"eq-02"});
}

// Labels and ids are filtered together. "retro" leaves one row, now at position 0, and it must
// still give its own id "k3" and not "k1", the id at position 0 of the full list.
TEST(SelectOptionList, FilteredRowsKeepTheirOwnIds)
{
    HostWindow host;
    QList<QStringList> picked;
    auto *list = new SelectOptionList({"Escavadeira", "Trator", "Retroescavadeira"}, {"k1", "k2", "k3"},
                                      [&](const QStringList &p) { picked << p; });
    list->resize(400, 400);
    auto result = openHolding(host, list);
    viewtest::waitForDialog();
    QTest::keyClicks(list->searchField(), "retro");
    EXPECT_EQ(list->shownLabels(), QStringList{"Retroescavadeira"});
    EXPECT_EQ(list->shownIds(), QStringList{"k3"});
    clickItem(list->list(), "Retroescavadeira");
    EXPECT_EQ(qvtest::await(result), QVariant("Cancel"));
    // The callback gets the id first and the label second.
    EXPECT_EQ(picked, (QList<QStringList>{{"k3", "Retroescavadeira"}}));
}

// Fixes "now" at 10:30 on 15 March 2024 in São Paulo for each date test, so the last day offered
// and the midnight returned do not depend on the machine's clock or zone.
class DatePickerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qv::Clock::setLocalZone(QTimeZone("America/Sao_Paulo"));
        qv::Clock::setFixedNow(QDateTime(QDate(2024, 3, 15), QTime(10, 30), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch());
    }
    // The clock is set through static functions and would otherwise stay fixed for the tests that
    // run later in the same process.
    void TearDown() override { qv::Clock::reset(); }
};

// The range starts on 1 January 1999 and ends today. A date beyond either end is pulled to the
// nearest end: 16 March 2024 becomes 15 March, and 31 December 1998 becomes 1 January 1999.
TEST_F(DatePickerTest, OffersFrom1999ToTodayAndReturnsMidnight)
{
    HostWindow host;
    auto result = openDatePicker(host.context, QDate(2024, 2, 10));
    CardDialog *dialog = viewtest::waitForDialog();
    auto *calendar = dialog->findChild<QCalendarWidget *>("calendar");
    EXPECT_EQ(calendar->minimumDate(), QDate(1999, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2024, 3, 15));
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 2, 10));
    // Days outside the range cannot be chosen.
    calendar->setSelectedDate(QDate(2024, 3, 16));
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 3, 15));
    calendar->setSelectedDate(QDate(1998, 12, 31));
    EXPECT_EQ(calendar->selectedDate(), QDate(1999, 1, 1));
    calendar->setSelectedDate(QDate(2023, 11, 14));
    EXPECT_EQ(dialog->findChild<QLabel *>("chosenDate")->text(), "14/11/2023");
    QTest::mouseClick(dialog->findChild<QPushButton *>("confirmDate"), Qt::LeftButton);
    const QDateTime got = qvtest::await(result);
    EXPECT_EQ(got.date(), QDate(2023, 11, 14));
    EXPECT_EQ(got.time(), QTime(0, 0));
    // Date and time alone would also match midnight in another zone; comparing the instant makes
    // sure it is midnight in São Paulo.
    EXPECT_EQ(got.toMSecsSinceEpoch(), QDateTime(QDate(2023, 11, 14), QTime(0, 0), QTimeZone("America/Sao_Paulo")).toMSecsSinceEpoch());
}

// Cancel, Escape and a click outside end the same way. The future gives a valid date, the first
// one the calendar offers, instead of a null one, and not the date the picker was opened with.
TEST_F(DatePickerTest, ClosingWithoutAChoiceGives1January1999)
{
    HostWindow host;
    for (const QString &how : {QStringLiteral("cancel"), QStringLiteral("escape"), QStringLiteral("outside")}) {
        SCOPED_TRACE(how.toStdString());
        auto result = openDatePicker(host.context, QDate(2024, 2, 10));
        CardDialog *dialog = viewtest::waitForDialog();
        if (how == "cancel")
            QTest::mouseClick(dialog->findChild<QPushButton *>("cancelDate"), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, QPoint(2, 2));
        const QDateTime got = qvtest::await(result);
        EXPECT_EQ(got.date(), QDate(1999, 1, 1));
        EXPECT_EQ(got.time(), QTime(0, 0));
    }
}

namespace {

// The darkest ink drawn in the grid cell that shows `day`: the first such cell from the top, or the
// last one (the next month's leading days come last).
QColor darkestInCell(QCalendarWidget *calendar, int day, bool last)
{
    // This is the object name Qt itself gives to the grid inside QCalendarWidget.
    auto *view = calendar->findChild<QTableView *>("qt_calendar_calendarview");
    EXPECT_NE(view, nullptr);
    QAbstractItemModel *model = view->model();
    QModelIndex cell;
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c) {
            const QModelIndex i = model->index(r, c);
            // A day number can occur twice in the grid. On the March 2024 page, 1 is found for 1
            // March and again for 1 April: with `last` set each later match replaces the earlier
            // one, otherwise the first match is kept.
            if (i.data().toString() == QString::number(day) && (last || !cell.isValid()))
                cell = i;
        }
    EXPECT_TRUE(cell.isValid()) << day;
    // Drawn from the viewport so that the picture has the same coordinates as visualRect.
    const QImage picture = view->viewport()->grab().toImage();
    const QRect r = view->visualRect(cell);
    // The search starts from white and keeps the pixel of lowest value. That is the core of the
    // digit's stroke, not its smoothed edges, so two cells can be compared by their ink.
    QColor darkest = Qt::white;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.value() < darkest.value())
                darkest = c;
        }
    return darkest;
}

} // namespace

// On 15 March 2024 the March page shows 1 to 7 April at its end: they cannot be picked, and they
// are drawn like 16 March (outside the range), fainter than the days that can be picked, whether of
// March or of February's tail.
TEST_F(DatePickerTest, DaysOutsideTheRangeAreDrawnAlikeWhateverTheirMonth)
{
    HostWindow host;
    // The 10th is selected because none of the cells compared below is that day; a selected cell
    // may be drawn differently.
    auto result = openDatePicker(host.context, QDate(2024, 3, 10));
    CardDialog *dialog = viewtest::waitForDialog();
    auto *calendar = dialog->findChild<QCalendarWidget *>("calendar");
    ASSERT_EQ(calendar->monthShown(), 3);
    qvtest::waitIdle();
    const QColor nextMonth = darkestInCell(calendar, 1, true);
    const QColor afterToday = darkestInCell(calendar, 16, false);
    const QColor offered = darkestInCell(calendar, 12, false);
    const QColor previousMonth = darkestInCell(calendar, 29, false); // 29 February heads the grid
    EXPECT_TRUE(viewtest::nearColor(nextMonth, afterToday, 8)) << nextMonth.name().toStdString() << " vs "
                                                               << afterToday.name().toStdString();
    // Fainter ink is lighter and so has the higher value. The gap of 60 asks for a difference that
    // is easy to see, against the tolerance of 8 for colours that count as alike.
    EXPECT_GT(nextMonth.value(), offered.value() + 60);
    EXPECT_LT(previousMonth.value(), nextMonth.value());
    calendar->setSelectedDate(QDate(2024, 4, 1));
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 3, 15));
    dialog->closeWith(QVariant());
    // Lets the picker finish while the host window still exists.
    qvtest::await(result);
}

namespace {

// A button of the calendar's bar (a month arrow, the month's or the year's name) as drawn in its
// current state: how many of its pixels stand out from the colour around its arrow or text (the
// most common colour of its box, the bar or the button's own hover or press shade) by a clear
// difference of lightness.
int visibleInkPixels(QToolButton *arrow)
{
    // The bar is drawn and cut to the button's box, so the background that shows through the
    // button is in the picture too.
    QWidget *bar = arrow->parentWidget();
    const QImage picture = bar->grab(arrow->geometry()).toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb around = 0;
    int most = -1;
    // Finds the most frequent colour and takes it as the background. This holds as long as the
    // arrow or text covers fewer pixels than the plain area around it.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            around = it.key();
        }
    int visible = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            visible += std::abs(qGray(picture.pixel(x, y)) - qGray(around)) >= 70 ? 1 : 0;
    return visible;
}

} // namespace

// The previous- and next-month arrows can be seen as they are, under the pointer, pressed and when
// there is no month to go to.
TEST_F(DatePickerTest, TheMonthArrowsStayVisibleInEveryState)
{
    HostWindow host;
    // February 2024 lies inside the range with a month free on both sides, so both arrows start
    // enabled.
    auto result = openDatePicker(host.context, QDate(2024, 2, 10));
    CardDialog *dialog = viewtest::waitForDialog();
    auto *calendar = dialog->findChild<QCalendarWidget *>("calendar");
    auto *previous = calendar->findChild<QToolButton *>("qt_calendar_prevmonth");
    auto *next = calendar->findChild<QToolButton *>("qt_calendar_nextmonth");
    ASSERT_NE(previous, nullptr);
    ASSERT_NE(next, nullptr);
    qvtest::waitIdle();
    constexpr int kArrowInk = 15; // of the about 25 pixels of a 24-pixel chevron

    for (QToolButton *arrow : {previous, next}) {
        const std::string name = arrow == previous ? "previous" : "next";
        ASSERT_TRUE(arrow->isEnabled()) << name;
        EXPECT_GE(visibleInkPixels(arrow), kArrowInk) << name << " as it is";

        QTest::mouseMove(arrow, arrow->rect().center());
        // The hover state arrives with an event, so wait for it; a picture taken earlier would
        // show the normal state.
        ASSERT_TRUE(qvtest::waitUntil([&] { return arrow->underMouse(); })) << name;
        qvtest::waitIdle();
        EXPECT_GE(visibleInkPixels(arrow), kArrowInk) << name << " under the pointer";

        // Press and release are sent apart so that the picture can be taken while the button is
        // down.
        QTest::mousePress(arrow, Qt::LeftButton, {}, arrow->rect().center());
        ASSERT_TRUE(arrow->isDown()) << name;
        qvtest::waitIdle();
        EXPECT_GE(visibleInkPixels(arrow), kArrowInk) << name << " pressed";
        QTest::mouseRelease(arrow, Qt::LeftButton, {}, arrow->rect().center());
        // Moves the pointer off the bar, so the hover shade does not carry over to the next
        // button.
        QTest::mouseMove(dialog, QPoint(2, 2));
        qvtest::waitIdle();
    }
    // The month's and the year's names on the same bar stay readable under the pointer too.
    for (const char *name : {"qt_calendar_monthbutton", "qt_calendar_yearbutton"}) {
        auto *button = calendar->findChild<QToolButton *>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseMove(button, button->rect().center());
        ASSERT_TRUE(qvtest::waitUntil([&] { return button->underMouse(); })) << name;
        qvtest::waitIdle();
        // A name has more strokes than an arrow, so twice the ink is asked for: 30 pixels.
        EXPECT_GE(visibleInkPixels(button), 2 * kArrowInk) << name << " under the pointer";
        QTest::mouseMove(dialog, QPoint(2, 2));
        qvtest::waitIdle();
    }
    // Pressing back then forward leaves February; on today's month there is no next month.
    ASSERT_EQ(calendar->monthShown(), 2);
    calendar->setCurrentPage(2024, 3);
    qvtest::waitIdle();
    ASSERT_FALSE(next->isEnabled());
    EXPECT_GE(visibleInkPixels(next), kArrowInk) << "with no next month";
    // January 1999 holds the first date offered, which disables the other arrow in the same way.
    calendar->setCurrentPage(1999, 1);
    qvtest::waitIdle();
    ASSERT_FALSE(previous->isEnabled());
    EXPECT_GE(visibleInkPixels(previous), kArrowInk) << "with no previous month";

    dialog->closeWith(QVariant());
    qvtest::await(result);
}
