/*
 * Holds the preferences in memory, copies them to a JSON file on a background thread, and stores
 * the signed-in account's context. Getters and setters work on m_values under m_mutex; a setter
 * marks the store dirty and returns, and writeLoop later saves the latest state, so flush has to
 * run before the process ends. savePref reads the account and then its customer, and stores their
 * values only once all have passed the checks. The load functions give a default for an absent key
 * but fail on a value of the wrong type.
 */
#include "user_preferences.h"

#include "auth_windows.h"

#include "app_plugins.h"
#include "cloud_access.h"
#include "database_read_win.h"

#include <qv/console.h>
#include <qv/json.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <stdexcept>

namespace {

const QString kBid = QStringLiteral("bid");
const QString kType = QStringLiteral("type");
const QString kUsrGp = QStringLiteral("usrGp");
const QString kEfFormat = QStringLiteral("efFormat");
const QString kMaintPrevFormat = QStringLiteral("maintPrevFormat");
const QString kGestHoriFormat = QStringLiteral("gestHoriFormat");
const QString kEvDisp = QStringLiteral("evDisp");
const QString kCustomPosZoom = QStringLiteral("customPosZoomFullScreen");

// The defaults are kept as the texts the store would hold, blanks included; they decode like the
// compact texts the saves write.
const QByteArray kEfFormatDefault = "[70, 60]";
const QByteArray kMaintPrevFormatDefault = "[10, 5]";
const QByteArray kGestHoriFormatDefault = "[3, 8]";
const QByteArray kCustomPosZoomDefault = "[-14.2350, -51.9253, 4.5, true]";

std::unique_ptr<UserPreferences> &storeSlot()
{
    // A function-local static is built on first use, so the slot does not depend on the order in
    // which source files set up their globals.
    static std::unique_ptr<UserPreferences> store;
    return store;
}

QMutex &storeSlotMutex()
{
    static QMutex m;
    return m;
}

qv::Error typeError(const QString &key, const QString &expected)
{
    return qv::Error::of(QStringLiteral("The preference \"%1\" is not %2.").arg(key, expected),
                         QStringLiteral("type-error"));
}

// The decoded JSON list under key, or the default when the key is absent.
qv::Future<qv::ValueList> loadJsonList(const QString &key, const QByteArray &fallback)
{
    // The list is stored as JSON text. Only an absent key takes the fallback; a value of another
    // type, broken JSON or JSON that is no list fails, so a damaged setting does not pass for the
    // default.
    const qv::Value stored = UserPreferences::instance().value(key);
    QByteArray text;
    if (stored.isNull())
        text = fallback;
    else if (stored.isString())
        text = stored.toString().toUtf8();
    else
        return qv::Future<qv::ValueList>::failed(typeError(key, QStringLiteral("a text")));

    qv::JsonError error;
    const auto decoded = qv::fromJson(text, &error);
    if (!decoded)
        return qv::Future<qv::ValueList>::failed(qv::Error::of(
            QStringLiteral("The preference \"%1\" holds malformed JSON: %2").arg(key, error.describe()),
            QStringLiteral("format-error")));
    if (!decoded->isList())
        return qv::Future<qv::ValueList>::failed(typeError(key, QStringLiteral("a JSON list")));
    return qv::Future<qv::ValueList>::resolved(decoded->toList());
}

qv::VoidFuture done()
{
    return qv::VoidFuture::resolved({});
}

// The variable exists for its initialiser, which hands the callback over while this file's globals
// are set up. The store is opened only when that callback is called.
const bool g_registered = [] {
    setAppPluginRegistration(QStringLiteral("preferences store"), [] { UserPreferences::open(); });
    return true;
}();

} // namespace

UserPreferences::UserPreferences() : m_writer(std::make_unique<QThreadPool>())
{
    // A single thread keeps the writes in order: a loop started while the previous one is just
    // returning has to queue, so an older snapshot cannot land on top of a newer one.
    m_writer->setMaxThreadCount(1);
}

UserPreferences::~UserPreferences()
{
    // The writer loop uses this object's members, so its work has to be finished before they are
    // destroyed.
    flush();
}

QString UserPreferences::defaultPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.quorvane");
    return QDir(dir).filePath(QStringLiteral("shared_preferences.json"));
}

// The slot mutex lets only one thread create and load the store. The slot is not refilled
// afterwards, so the returned reference stays valid until static destruction.
UserPreferences &UserPreferences::instance()
{
    QMutexLocker lock(&storeSlotMutex());
    auto &slot = storeSlot();
    if (!slot) {
        slot.reset(new UserPreferences);
        // Runs with the slot mutex held, so load must not call instance(): the mutex is not
        // recursive and the thread would block itself.
        slot->load(defaultPath());
        // Whatever is still on its way to the disk is written before the process ends: when the
        // event loop ends, and again while the application object goes (a change made by a window
        // closing after the loop), not in the static destructors after Qt has gone.
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { UserPreferences::instance().flush(); });
        // Looks at the slot directly, so that shutting down cannot create a store.
        qAddPostRoutine([] {
            if (auto &store = storeSlot())
                store->flush();
        });
    }
    return *slot;
}

UserPreferences &UserPreferences::openAt(const QString &path)
{
    UserPreferences &store = instance();
    // Pending changes must reach the old file first, because load replaces the values and the path
    // and clears the dirty mark. The object stays the same, so references to it remain valid.
    store.flush();
    store.load(path);
    return store;
}

// instance() has already loaded the file, and load only prints its problems; this is where an
// unusable folder or file becomes an exception for the caller. A missing file is fine, as the
// first write creates it.
void UserPreferences::open()
{
    UserPreferences &store = instance();
    const QFileInfo info(store.path());
    if (!QDir().mkpath(info.absolutePath()))
        throw std::runtime_error("the folder of the preferences file cannot be created");
    if (info.exists() && !info.isReadable())
        throw std::runtime_error("the preferences file cannot be read");
}

void UserPreferences::load(const QString &path)
{
    // Reading and decoding fill a local map without the lock, so other threads wait only for the
    // swap at the end. Without a file the store starts empty.
    qv::RecordMap values;
    QFile file(path);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            file.close();
            qv::JsonError error;
            const auto decoded = qv::fromJson(text, &error);
            if (decoded && decoded->isMap()) {
                values = decoded->toMap();
            } else {
                // Never written by us (writes are atomic): keep the file for inspection and start
                // from an empty store rather than fail every read.
                const QString aside = path + QStringLiteral(".unreadable");
                // QFile::rename does not replace an existing file, so the one set aside earlier
                // has to go first; only the latest is kept.
                QFile::remove(aside);
                QFile::rename(path, aside);
                qv::consolePrint(QStringLiteral("Preferences file %1 is not valid and was moved to %2")
                                     .arg(path, aside));
            }
        } else {
            qv::consolePrint(QStringLiteral("Preferences file %1 cannot be read: %2").arg(path, file.errorString()));
        }
    }
    QMutexLocker lock(&m_mutex);
    m_path = path;
    m_values = std::move(values);
    // No write is due until a setter changes something.
    m_dirty = false;
}

QString UserPreferences::path() const
{
    QMutexLocker lock(&m_mutex);
    return m_path;
}

bool UserPreferences::containsKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

qv::Value UserPreferences::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // The result is taken under the lock, so callers can test its type and then read it without
    // another thread changing it in between.
    return m_values.value(key);
}

QStringList UserPreferences::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

// Nothing is converted: a stored text "5" gives the fallback. A wrong type goes unnoticed here,
// whereas loadSortIndex fails on it.
qint64 UserPreferences::getInt(const QString &key, qint64 fallback) const
{
    const qv::Value v = value(key);
    return v.isInt() ? v.toInt() : fallback;
}

bool UserPreferences::getBool(const QString &key, bool fallback) const
{
    const qv::Value v = value(key);
    return v.isBool() ? v.toBool() : fallback;
}

QString UserPreferences::getString(const QString &key, const QString &fallback) const
{
    const qv::Value v = value(key);
    return v.isString() ? v.toString() : fallback;
}

void UserPreferences::setInt(const QString &key, qint64 value)
{
    put(key, qv::Value(qlonglong(value)));
}

void UserPreferences::setBool(const QString &key, bool value)
{
    put(key, qv::Value(value));
}

void UserPreferences::setString(const QString &key, const QString &value)
{
    put(key, qv::Value(value));
}

void UserPreferences::put(const QString &key, const qv::Value &value)
{
    // The change and its dirty mark belong in one locked block. The writer clears the mark and
    // takes its snapshot under the same lock, so a change is either in the snapshot or leaves the
    // mark set for another round.
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, value);
    m_dirty = true;
    // scheduleWrite takes the same mutex, which is not recursive, so it has to be released first.
    lock.unlock();
    scheduleWrite();
}

void UserPreferences::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    // Removing an absent key changes nothing and causes no write.
    if (!m_values.remove(key))
        return;
    m_dirty = true;
    lock.unlock();
    scheduleWrite();
}

void UserPreferences::clear()
{
    QMutexLocker lock(&m_mutex);
    m_values.clear();
    m_dirty = true;
    lock.unlock();
    scheduleWrite();
}

void UserPreferences::scheduleWrite()
{
    QMutexLocker lock(&m_mutex);
    if (m_writing)
        return; // the running writer picks the change up before it stops
    // Set here rather than on the writer thread, so that a flush right after a setter already
    // waits, and a second setter does not queue another loop.
    m_writing = true;
    lock.unlock();
    m_writer->start([this] { writeLoop(); });
}

// Writes until memory and file agree; changes made meanwhile are folded into the next write.
void UserPreferences::writeLoop()
{
    for (;;) {
        QMutexLocker lock(&m_mutex);
        // The test and the reset of m_writing share one lock. A setter that comes before them is
        // seen here; one that comes after finds m_writing false and starts a new loop.
        if (!m_dirty) {
            m_writing = false;
            m_idle.wakeAll();
            return;
        }
        // Cleared before the lock is released, so a change made during the write sets it again.
        // Three setters called during one write lead to a single further write.
        m_dirty = false;
        const qv::RecordMap snapshot = m_values;
        const QString path = m_path;
        // The slow disk work uses the snapshot, so getters and setters do not wait for it.
        lock.unlock();

        const QByteArray text = qv::toJson(qv::Value(snapshot));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QSaveFile writes a temporary file beside the target, syncs it and renames it over the
        // target: a crash leaves either the old or the new file, never a torn one.
        QSaveFile file(path);
        // When opening, writing or committing fails, the file on disk stays as it was and the
        // values stay in memory; the next change writes the whole map again.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            qv::consolePrint(QStringLiteral("Preferences file %1 could not be written: %2").arg(path, file.errorString()));
    }
}

// Starts no write itself; it relies on each change having called scheduleWrite. Waiting releases
// m_mutex so that the writer can finish, and the loop checks again after a wake-up because a new
// write may have begun. Calling it from the writer thread would wait for ever.
void UserPreferences::flush()
{
    QMutexLocker lock(&m_mutex);
    while (m_writing)
        m_idle.wait(&m_mutex);
}

QString prefCustomerKey()
{
    // "0" stands for no stored customer, as after forgetUserContext.
    return UserPreferences::instance().getString(kBid, QStringLiteral("0"));
}

bool prefIsAdministrative()
{
    // The value's type is tested because 0 is the administrative type: getInt with a fallback of 0
    // would make an empty store administrative.
    const qv::Value type = UserPreferences::instance().value(kType);
    return type.isInt() && type.toInt() == 0;
}

namespace {

struct AccountContext
{
    QString bid;
    qint64 type = 0;
    QString usrGp;
};

qv::Error accountError(const QString &field)
{
    return qv::Error::of(
        QStringLiteral("Cadastro do usuário incompleto: o campo \"%1\" está ausente ou inválido.").arg(field),
        QStringLiteral("invalid-account"));
}

// Reads every field the context needs before anything is stored, so that a failure leaves no
// half-filled context behind.
std::optional<qv::Error> checkAccount(const qv::RecordMap &account, AccountContext *out)
{
    const qv::Value &bid = account.value(kBid);
    if (!bid.isString())
        return accountError(kBid);
    // The value becomes a step in database paths, so it has to be usable as a single key.
    if (!CloudAccess::isTreeKey(bid.toString()))
        return accountError(kBid);
    const qv::Value &type = account.value(kType);
    if (!type.isInt())
        return accountError(kType);
    const qv::Value &usrGp = account.value(kUsrGp);
    if (!usrGp.isString())
        return accountError(kUsrGp);
    out->bid = bid.toString();
    out->type = type.toInt();
    out->usrGp = usrGp.toString();
    return std::nullopt;
}

// Takes away only what identifies the account; thresholds, filters and sort settings stay.
// Afterwards prefCustomerKey gives "0" and prefIsAdministrative gives false.
void forgetUserContext()
{
    UserPreferences &store = UserPreferences::instance();
    store.remove(kBid);
    store.remove(kType);
    store.remove(kUsrGp);
}

} // namespace

// Runs in two reads, the second needing the bid found by the first. Every failure ends in the same
// handler, so the result is either a complete new context or none, not the previous account's.
qv::VoidFuture savePref()
{
    qv::VoidPromise result;
    UserPreferences::instance();

    // The old context is removed before the rejection, so whoever reacts to the error no longer
    // finds it.
    auto fail = [result](const qv::Error &error) {
        forgetUserContext();
        result.reject(error);
    };

    QString uid;
    try {
        // Throws when there is no user; the catch turns that into a failed future, so callers have
        // one way to handle errors. Only the message for a missing user is replaced, its code
        // stays.
        uid = getCurrentUIDWin();
    } catch (const qv::Error &error) {
        fail(error.code == QLatin1String("no-current-user")
                 ? qv::Error::of(QStringLiteral("Nenhum usuário conectado."), error.code)
                 : error);
        return result.future();
    }

    userDataWin(uid).then(
        nullptr,
        [result, fail](const qv::RecordMap &account) {
            // Shared because the inner handler needs it after this one has returned.
            auto context = std::make_shared<AccountContext>();
            if (auto error = checkAccount(account, context.get())) {
                fail(*error);
                return;
            }
            customerDataWin(context->bid)
                .then(
                    nullptr,
                    [result, fail, context](const qv::RecordMap &info) {
                        // The same pairs as the default texts at the top, which apply when nothing
                        // is stored; a change here belongs there too.
                        const std::pair<QString, qv::Value> thresholds[] = {
                            {kEfFormat, qv::Value{70, 60}},
                            {kMaintPrevFormat, qv::Value{10, 5}},
                            {kGestHoriFormat, qv::Value{3, 8}},
                        };
                        // All three texts are collected before the first value is stored, so an
                        // invalid threshold cannot leave half of them saved. A customer with only
                        // efFormat [80, 50] gets that pair and the fallbacks [10, 5] and [3, 8].
                        QList<std::pair<QString, QString>> encoded;
                        for (const auto &[key, fallback] : thresholds) {
                            const qv::Value &stored = info.value(key);
                            if (!stored.isNull() && !stored.isList()) {
                                fail(qv::Error::of(
                                    QStringLiteral("Parâmetros do cliente inválidos: \"%1\" não é uma lista.").arg(key),
                                    QStringLiteral("type-error")));
                                return;
                            }
                            const qv::Value &pair = stored.isNull() ? fallback : stored;
                            encoded.append({key, QString::fromUtf8(qv::toJson(pair))});
                        }
                        UserPreferences &store = UserPreferences::instance();
                        store.setString(kBid, context->bid);
                        store.setInt(kType, context->type);
                        store.setString(kUsrGp, context->usrGp);
                        for (const auto &[key, text] : encoded)
                            store.setString(key, text);
                        // Resolves once the values are in memory; the file follows in the
                        // background.
                        result.resolve({});
                    },
                    fail);
        },
        fail);
    return result.future();
}

qv::Future<qv::ValueList> loadEfFormat()
{
    return loadJsonList(kEfFormat, kEfFormatDefault);
}

qv::Future<qv::ValueList> loadMaintPrevFormat()
{
    return loadJsonList(kMaintPrevFormat, kMaintPrevFormatDefault);
}

qv::Future<qv::ValueList> loadGestHoriFormat()
{
    return loadJsonList(kGestHoriFormat, kGestHoriFormatDefault);
}

qv::Future<qint64> loadEvDisp()
{
    return loadSortIndex(kEvDisp);
}

qv::Future<qv::ValueList> loadCustomPosZoomFullScreen()
{
    return loadJsonList(kCustomPosZoom, kCustomPosZoomDefault);
}

qv::VoidFuture saveCustomPosZoomFullScreen(const QString &json)
{
    // The text is stored unchecked; malformed JSON shows up as a format-error at the next
    // loadCustomPosZoomFullScreen.
    UserPreferences::instance().setString(kCustomPosZoom, json);
    return done();
}

qv::Future<qint64> loadSortIndex(const QString &key)
{
    const qv::Value stored = UserPreferences::instance().value(key);
    if (stored.isNull())
        return qv::Future<qint64>::resolved(0);
    if (!stored.isInt())
        return qv::Future<qint64>::failed(typeError(key, QStringLiteral("a whole number")));
    return qv::Future<qint64>::resolved(stored.toInt());
}

qv::Future<bool> loadSortAsc(const QString &key)
{
    const qv::Value stored = UserPreferences::instance().value(key);
    // Without a stored choice the order is ascending.
    if (stored.isNull())
        return qv::Future<bool>::resolved(true);
    if (!stored.isBool())
        return qv::Future<bool>::failed(typeError(key, QStringLiteral("a boolean")));
    return qv::Future<bool>::resolved(stored.toBool());
}

qv::VoidFuture saveSortIndex(const QString &key, qint64 index)
{
    UserPreferences::instance().setInt(key, index);
    return done();
}

qv::VoidFuture saveSortAsc(const QString &key, bool ascending)
{
    UserPreferences::instance().setBool(key, ascending);
    return done();
}

qv::Future<QString> loadListFilter(const QString &key)
{
    const qv::Value stored = UserPreferences::instance().value(key);
    // The default is the text of an empty JSON list, so a caller can decode it like a saved
    // filter.
    if (stored.isNull())
        return qv::Future<QString>::resolved(QStringLiteral("[]"));
    if (!stored.isString())
        return qv::Future<QString>::failed(typeError(key, QStringLiteral("a text")));
    return qv::Future<QString>::resolved(stored.toString());
}

// An empty text means the filter is the number: saveFilter(key, "", 3) stores the integer 3. Such
// a key has to be read with loadSortIndex, as loadListFilter accepts only texts.
qv::VoidFuture saveFilter(const QString &key, const QString &text, qint64 number)
{
    if (text.isEmpty())
        UserPreferences::instance().setInt(key, number);
    else
        UserPreferences::instance().setString(key, text);
    return done();
}

qv::VoidFuture removeFilter(const QString &key)
{
    // After this the load functions return their defaults for the key; removing an absent one also
    // succeeds.
    UserPreferences::instance().remove(key);
    return done();
}
