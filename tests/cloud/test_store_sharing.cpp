// The store shared with other programs while the console works. Whatever this process opens and
// closes meanwhile (the save dialog listing the store's folder among it), the store keeps its
// locks, other programs leave its journal alone, and every write it confirms is in the file. A
// journal removed from outside all the same fails the next write instead of swallowing it. The other
// programs are the admin tool and this test program again, running one of its OtherProcess cases.

#include "cloud/store_fixture.h"
#include "support/other_process.h"

#include "components/system_save_dialog.h"

#include <qv/cloud/failure_reasons.h>
#include <qv/json.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

using qv::RecordMap;
using qv::Value;

namespace {

const QString kStoreVariable = QStringLiteral("QUORVANE_TEST_STORE");
const QString kPathVariable = QStringLiteral("QUORVANE_TEST_PATH");
const QString kCountVariable = QStringLiteral("QUORVANE_TEST_COUNT");

// SQLite's lock layout: readers of the store file hold a shared lock on this range, and every
// connection with the -shm open holds a read lock on its byte 128 while it has it open.
constexpr off_t kSharedFirst = 0x40000002;
constexpr off_t kSharedSize = 510;
constexpr off_t kShmAliveByte = 128;

// The lock another process finds when it asks for a write lock on the range.
QString lockFound(const QString &file, off_t start, off_t length)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("no file");
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    const int rc = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (rc != 0)
        return QStringLiteral("error");
    return lock.l_type == F_UNLCK ? QStringLiteral("none")
           : lock.l_type == F_RDLCK ? QStringLiteral("shared")
                                    : QStringLiteral("exclusive");
}

// The line "name: text" of a child's output.
QString reported(const qvtest::ProcessRun &run, const QString &name)
{
    const QString prefix = name + QStringLiteral(": ");
    for (const QString &line : run.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    ADD_FAILURE() << "no " << name.toStdString() << " in\n" << run.out.toStdString() << run.err.toStdString();
    return QString();
}

class SharedStore : public StoreTest
{
protected:
    QString wal() const { return storePath() + QStringLiteral("-wal"); }
    QString shm() const { return storePath() + QStringLiteral("-shm"); }

    qvtest::ProcessRun admin(const QStringList &arguments)
    {
        return qvtest::runProgram(qvtest::binDir() + QStringLiteral("/quorvane-admin"),
                                  QStringList{QStringLiteral("--store"), storePath()} + arguments);
    }

    // What a third process finds below path of the tree, as JSON, and the file's integrity check.
    std::pair<RecordMap, QString> readElsewhere(const QString &path)
    {
        const qvtest::ProcessRun run =
            qvtest::runCase(QStringLiteral("OtherProcess.DISABLED_Reads"), {{kStoreVariable, storePath()}, {kPathVariable, path}});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        const std::optional<Value> value = qv::fromJson(reported(run, QStringLiteral("value")).toUtf8());
        EXPECT_TRUE(value.has_value());
        return {value ? value->toMap() : RecordMap(), reported(run, QStringLiteral("integrity"))};
    }

    // The locks another process sees: on the store file's shared range and on the -shm.
    std::string locksSeenElsewhere()
    {
        const qvtest::ProcessRun run =
            qvtest::runCase(QStringLiteral("OtherProcess.DISABLED_LooksAtTheLocks"), {{kStoreVariable, storePath()}});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        return QStringLiteral("store %1, shm %2")
            .arg(reported(run, QStringLiteral("store")), reported(run, QStringLiteral("shm")))
            .toStdString();
    }

    // Opens, reads and closes the store file and its journal files, as a file dialog telling file
    // types apart, a preview or a picture import of that folder does.
    static void openAndCloseFiles(const QStringList &files)
    {
        for (const QString &name : files) {
            QFile f(name);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
            f.read(512);
            f.close();
        }
    }

    // The application's save dialog, shown over the store's folder as a user gets there: the
    // folder typed into the name field and confirmed. Returns once the dialog lists the folder's
    // files with their types.
    QFileDialog *saveDialogOnStoreFolder()
    {
        SaveFileDialog::install(std::make_shared<SystemSaveFileDialog>());
        m_answer = SaveFileDialog::current()->askSavePath(QStringLiteral("Escolha o local para salvar o arquivo Excel"),
                                                          QStringLiteral("Equipamentos.xlsx"));
        QFileDialog *dialog = nullptr;
        qvtest::waitUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QStringLiteral("saveFileDialog") && w->isVisible())
                    dialog = qobject_cast<QFileDialog *>(w);
            }
            return dialog != nullptr;
        });
        if (!dialog)
            return nullptr;
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            return nullptr;
        name->clear();
        QTest::keyClicks(name, m_dir.path());
        QTest::keyClick(name, Qt::Key_Return);
        auto *model = dialog->findChild<QFileSystemModel *>();
        const bool listed = model && qvtest::waitUntil(
                                         [&] {
                                             for (const QString &f : {storePath(), wal(), shm()}) {
                                                 const QModelIndex i = model->index(f);
                                                 if (!i.isValid() || model->type(i).isEmpty())
                                                     return false;
                                             }
                                             return true;
                                         },
                                         10000);
        EXPECT_TRUE(listed) << "the dialog did not list the store's folder";
        // Whatever the dialog still looks at in the background has its moment. Fixed on purpose:
        // the dialog's own threads tell nobody when they are done, and the store must stay whole
        // whatever they touch.
        qvtest::pump(300);
        return dialog;
    }

    void closeDialog(QFileDialog *dialog)
    {
        dialog->reject();
        EXPECT_FALSE(qvtest::await(m_answer).has_value());
        SaveFileDialog::install(nullptr);
    }

    qv::Future<std::optional<QString>> m_answer;
};

TEST_F(SharedStore, FilesOpenedAndClosedHereLeaveTheLocksThatOthersSee)
{
    write(QStringLiteral("n/w0"), 0);
    openAndCloseFiles({storePath(), wal(), shm()});
    EXPECT_EQ(locksSeenElsewhere(), "store shared, shm shared");
}

// Each admin command ends by closing the store; were it the last user, it would fold the journal
// into the file and remove it, and every later write of this process would go nowhere.
TEST_F(SharedStore, ConfirmedWritesOutliveOtherProgramsAfterTheFilesWereOpenedHere)
{
    write(QStringLiteral("n/w0"), 0);
    const QList<QStringList> commands{{QStringLiteral("list-users")},
                                      {QStringLiteral("create-customer"), QStringLiteral("c1")},
                                      {QStringLiteral("list-indexes")}};
    int written = 1;
    for (const QStringList &command : commands) {
        openAndCloseFiles({storePath(), wal(), shm()});
        const qvtest::ProcessRun run = admin(command);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(QFile::exists(wal())) << command.join(' ').toStdString() << " removed the journal";
        write(QStringLiteral("n/w%1").arg(written), written);
        ++written;
    }
    const auto [found, integrity] = readElsewhere(QStringLiteral("n"));
    EXPECT_EQ(found.size(), written);
    for (int i = 0; i < written; ++i)
        EXPECT_EQ(found.value(QStringLiteral("w%1").arg(i)), Value(i)) << i;
    EXPECT_EQ(integrity, QStringLiteral("ok"));
}

// A journal removed behind the store's back (by hand, or by an older build that took itself for
// the last user): what this process would write there is lost, so the write fails; and closing
// the store later must not fold that orphaned journal into a file others have written since.
TEST_F(SharedStore, AJournalRemovedFromOutsideFailsTheNextWrite)
{
    write(QStringLiteral("n/a"), 1);
    ASSERT_TRUE(QFile::remove(wal()));
    ASSERT_TRUE(QFile::remove(shm()));

    const qv::Error removed = qvtest::awaitError(m_tree->ref(QStringLiteral("n/b")).set(Value(2)));
    EXPECT_EQ(removed.code, QStringLiteral("unavailable"));
    EXPECT_EQ(removed.reason, qv::cloud::reasons::kJournalReplaced);
    EXPECT_TRUE(removed.message.contains(wal())) << removed.message.toStdString();
    EXPECT_TRUE(removed.message.contains(QStringLiteral("not saved"))) << removed.message.toStdString();
    EXPECT_TRUE(read(QStringLiteral("n/b")).isNull());

    // Another program opens the store anew (new journal files) and writes.
    const qvtest::ProcessRun writer = qvtest::runCase(
        QStringLiteral("OtherProcess.DISABLED_Writes"),
        {{kStoreVariable, storePath()}, {kPathVariable, QStringLiteral("theirs")}, {kCountVariable, QStringLiteral("5")}});
    ASSERT_EQ(writer.code, 0) << writer.err.toStdString();
    EXPECT_EQ(reported(writer, QStringLiteral("written")), QStringLiteral("5"));
    EXPECT_EQ(qvtest::awaitError(m_tree->ref(QStringLiteral("n/c")).set(Value(3))).code, QStringLiteral("unavailable"));
    EXPECT_EQ(qvtest::awaitError(m_docs->doc(QStringLiteral("customerData/b1/logData/x")).set(RecordMap{{"DT", 1}})).code,
              QStringLiteral("unavailable"));

    m_store->close();
    const auto [theirs, integrity] = readElsewhere(QStringLiteral("theirs"));
    EXPECT_EQ(theirs.size(), 5);
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    const auto [mine, ignored] = readElsewhere(QStringLiteral("n"));
    EXPECT_FALSE(mine.contains(QStringLiteral("b")));
    EXPECT_FALSE(mine.contains(QStringLiteral("c")));
}

TEST_F(SharedStore, TheSaveDialogOnTheStoreFolderLeavesTheLocksThatOthersSee)
{
    write(QStringLiteral("n/w0"), 0);
    ASSERT_EQ(locksSeenElsewhere(), "store shared, shm shared");
    QFileDialog *dialog = saveDialogOnStoreFolder();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(locksSeenElsewhere(), "store shared, shm shared");
    closeDialog(dialog);
}

TEST_F(SharedStore, WritesMadeWhileTheSaveDialogShowsTheStoreFolderAreKept)
{
    write(QStringLiteral("mine/w0"), 0);
    QFileDialog *dialog = saveDialogOnStoreFolder();
    ASSERT_TRUE(dialog);

    constexpr int kTheirs = 150;
    QProcess other;
    qvtest::startCase(other, QStringLiteral("OtherProcess.DISABLED_Writes"),
                      {{kStoreVariable, storePath()},
                       {kPathVariable, QStringLiteral("theirs")},
                       {kCountVariable, QString::number(kTheirs)}});
    ASSERT_TRUE(other.waitForStarted());
    int mine = 1;
    QElapsedTimer started;
    started.start();
    // Its end is noticed by the event loop that the writes spin, or by the look here.
    while (other.state() != QProcess::NotRunning && !other.waitForFinished(0) && started.elapsed() < 60000) {
        write(QStringLiteral("mine/w%1").arg(mine), mine);
        ++mine;
    }
    ASSERT_EQ(other.state(), QProcess::NotRunning);
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    // The other program has closed the store; writes after that are the ones that went astray.
    for (int i = 0; i < 5; ++i, ++mine)
        write(QStringLiteral("mine/w%1").arg(mine), mine);
    closeDialog(dialog);

    const auto [found, integrity] = readElsewhere(QStringLiteral("mine"));
    EXPECT_EQ(found.size(), mine);
    EXPECT_EQ(readElsewhere(QStringLiteral("theirs")).first.size(), kTheirs);
    EXPECT_EQ(integrity, QStringLiteral("ok"));
}

// The cases below run only in the child processes the tests above start.

QString variable(const QString &name)
{
    return qEnvironmentVariable(name.toLatin1().constData());
}

TEST(OtherProcess, DISABLED_Reads)
{
    auto store = qv::cloud::embedded::EmbeddedStore::open(variable(kStoreVariable));
    qvtest::await(store->ready());
    const Value value = qvtest::await(store->adminRealtimeDatabase()->ref(variable(kPathVariable)).get()).value;
    const QString integrity = qvtest::await(store->run<QString>([](qv::cloud::embedded::StoreContext &ctx) {
        QStringList lines;
        auto st = ctx.db().prepare(QStringLiteral("PRAGMA integrity_check"));
        while (st.step())
            lines << st.textAt(0);
        return lines.join(QLatin1Char(' '));
    }));
    std::cout << "value: " << qv::toJson(value.isNull() ? Value(RecordMap()) : value).toStdString() << "\n"
              << "integrity: " << integrity.toStdString() << std::endl;
}

TEST(OtherProcess, DISABLED_Writes)
{
    auto store = qv::cloud::embedded::EmbeddedStore::open(variable(kStoreVariable));
    auto tree = store->adminRealtimeDatabase();
    const int count = variable(kCountVariable).toInt();
    for (int i = 0; i < count; ++i)
        qvtest::await(tree->ref(variable(kPathVariable) + QStringLiteral("/w%1").arg(i)).set(Value(i)));
    std::cout << "written: " << count << std::endl;
}

TEST(OtherProcess, DISABLED_LooksAtTheLocks)
{
    const QString store = variable(kStoreVariable);
    std::cout << "store: " << lockFound(store, kSharedFirst, kSharedSize).toStdString() << "\n"
              << "shm: " << lockFound(store + QStringLiteral("-shm"), kShmAliveByte, 1).toStdString() << std::endl;
}

} // namespace
