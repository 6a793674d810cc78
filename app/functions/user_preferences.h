#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <memory>

class QThreadPool;

// The local key-value store: texts, whole numbers and booleans under text keys. One in-memory copy
// is shared by the whole run; every change is visible to the next read at once and reaches the file
// in the background (nobody waits for the disk). The file is replaced atomically, so a crash in the
// middle of a write leaves the previous complete file behind.
class UserPreferences
{
public:
    // The store of this run, opened on the default file the first time it is needed.
    static UserPreferences &instance();
    // Points the store at another file and reads it (tests; a restart is simulated by opening again).
    static UserPreferences &openAt(const QString &path);
    // Opens the default file, reporting a folder that cannot be created or a file that cannot be
    // read (the start-up guard prints it).
    static void open();
    // shared_preferences.json in the user's application-data folder.
    static QString defaultPath();

    QString path() const;

    bool containsKey(const QString &key) const;
    // The stored value; null when absent.
    qv::Value value(const QString &key) const;
    QStringList keys() const;

    // A value of another kind than asked for reads as the fallback.
    qint64 getInt(const QString &key, qint64 fallback = 0) const;
    bool getBool(const QString &key, bool fallback = false) const;
    QString getString(const QString &key, const QString &fallback = {}) const;

    void setInt(const QString &key, qint64 value);
    void setBool(const QString &key, bool value);
    void setString(const QString &key, const QString &value);
    void remove(const QString &key);
    void clear();

    // Blocks until the file holds what memory holds (shut-down and tests only).
    void flush();

    ~UserPreferences();

private:
    UserPreferences();
    void load(const QString &path);
    void put(const QString &key, const qv::Value &value);
    void scheduleWrite();
    void writeLoop();

    mutable QMutex m_mutex;
    QWaitCondition m_idle;
    QString m_path;
    qv::RecordMap m_values;
    bool m_dirty = false;
    bool m_writing = false;
    std::unique_ptr<QThreadPool> m_writer;
};

// The customer key of the signed-in user's context; "0" when there is none.
QString prefCustomerKey();
// Whether the signed-in user is administrative (type 0): only such users change the registries and
// parameters (the store refuses the others' writes). False without a context.
bool prefIsAdministrative();

// The user's context after a sign-in, or at start with a user still signed in: the account entry's
// bid, type and usrGp, then the customer's three threshold pairs. All six keys are written together
// once everything has been read and checked; on a failure none of them is, the user context (bid,
// type, usrGp) is removed so that no stale or partial context remains, and the future fails with a
// message the screen can show (a refused read keeps the store's own message).
qv::VoidFuture savePref();

qv::Future<qv::ValueList> loadEfFormat();
qv::Future<qv::ValueList> loadMaintPrevFormat();
qv::Future<qv::ValueList> loadGestHoriFormat();
qv::Future<qint64> loadEvDisp();
// [latitude, longitude, zoom, flag] of the full-screen map's camera.
qv::Future<qv::ValueList> loadCustomPosZoomFullScreen();
qv::VoidFuture saveCustomPosZoomFullScreen(const QString &json);

// Also serves the saved period bounds of the filters (milliseconds).
qv::Future<qint64> loadSortIndex(const QString &key);
qv::Future<bool> loadSortAsc(const QString &key);
qv::VoidFuture saveSortIndex(const QString &key, qint64 index);
qv::VoidFuture saveSortAsc(const QString &key, bool ascending);

qv::Future<QString> loadListFilter(const QString &key);
// Stores the number when the text is empty, otherwise the text.
qv::VoidFuture saveFilter(const QString &key, const QString &text, qint64 number);
qv::VoidFuture removeFilter(const QString &key);
