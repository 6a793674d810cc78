// What the console tells the user of a write that failed, shown through the real notice: a write
// that was not done says it was not saved; one whose answer was lost (it may have been done) says
// that it is not known whether it was saved, and never that it was not.

#include "components/view_test_support.h"
#include "screens/settingScreens/setting_admin_page.h"

#include <qv/cloud/failure_reasons.h>

#include <QPushButton>
#include <QTest>

namespace {

struct NoticeCase
{
    const char *name;
    qv::Error error;
    const char *title;
    const char *says;
};

TEST(WriteFailureNotice, SaysNotSavedOnlyOfAWriteThatWasNotDone)
{
    namespace reasons = qv::cloud::reasons;
    const NoticeCase cases[] = {
        {"not sent", qv::Error::of(QStringLiteral("not connected"), QStringLiteral("unavailable"), reasons::kUnreachable),
         "Não foi possível salvar.", "não foi salva"},
        {"answer lost", qv::Error::of(QStringLiteral("lost"), QStringLiteral("unavailable"), reasons::kOutcomeUnknown),
         "Não foi possível confirmar se a alteração foi salva.", "não se sabe se esta alteração foi salva"},
        {"no answer in time",
         qv::Error::of(QStringLiteral("late"), QStringLiteral("deadline-exceeded"), reasons::kOutcomeUnknown),
         "Não foi possível confirmar se a alteração foi salva.", "não se sabe se esta alteração foi salva"},
    };
    for (const NoticeCase &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget page;
        page.resize(800, 600);
        page.show();
        int retried = 0;
        showWriteFailure(&page, c.error, [&retried] { ++retried; });
        CardDialog *notice = viewtest::waitForDialogNamed(QStringLiteral("writeFailureDialog"));
        ASSERT_TRUE(notice);
        const QStringList texts = viewtest::visibleTexts(notice);
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.title))) << texts.join(" | ").toStdString();
        EXPECT_TRUE(texts.join(QLatin1Char(' ')).contains(QString::fromUtf8(c.says))) << texts.join(" | ").toStdString();
        if (c.error.reason == reasons::kOutcomeUnknown) {
            EXPECT_FALSE(texts.contains(QStringLiteral("Não foi possível salvar."))) << texts.join(" | ").toStdString();
            EXPECT_FALSE(texts.join(QLatin1Char(' ')).contains(QStringLiteral("não foi salva")));
        }
        QPushButton *retry = viewtest::buttonLabelled(notice, QStringLiteral("Tentar novamente"));
        ASSERT_TRUE(retry);
        QTest::mouseClick(retry, Qt::LeftButton);
        EXPECT_TRUE(qvtest::waitUntil([&] { return retried == 1; }));
    }
}

} // namespace
