#pragma once

// A fresh store file per test, opened with the administrator's access.

#include "support/test_support.h"

#include <qv/cloud/document_database.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/embedded/sqlite_db.h>
#include <qv/cloud/realtime_database.h>

#include <QStringList>
#include <QTemporaryDir>

// Sets an up-to-date store file back to the document layout of an earlier version: the rows without
// their keys in the table's former name, none of the declared indexes. `then` (SQL) finishes the
// earlier layout in the same transaction.
inline void toUnkeyedDocuments(const QString &path, const QString &then)
{
    qv::cloud::embedded::SqliteDb db;
    db.open(path);
    db.transaction([&] {
        QStringList drops;
        auto st = db.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'dx%'"));
        while (st.step())
            drops << QStringLiteral("DROP INDEX %1;").arg(st.textAt(0));
        st.reset();
        db.exec(drops.join(QString()));
        db.exec(QStringLiteral("DELETE FROM doc_indexes; ALTER TABLE doc_rows DROP COLUMN keys; "
                               "ALTER TABLE doc_rows RENAME TO documents"));
        db.exec(then);
    });
}

class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_store = qv::cloud::embedded::EmbeddedStore::open(storePath());
        qvtest::await(m_store->ready());
        m_tree = m_store->adminRealtimeDatabase();
        m_docs = m_store->adminDocumentDatabase();
    }

    void TearDown() override
    {
        m_tree.reset();
        m_docs.reset();
        m_store.reset();
    }

    QString storePath() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }

    qv::Value read(const QString &path) { return qvtest::await(m_tree->ref(path).get()).value; }
    void write(const QString &path, const qv::Value &value) { qvtest::await(m_tree->ref(path).set(value)); }

    QTemporaryDir m_dir;
    std::shared_ptr<qv::cloud::embedded::EmbeddedStore> m_store;
    std::shared_ptr<qv::cloud::RealtimeDatabase> m_tree;
    std::shared_ptr<qv::cloud::DocumentDatabase> m_docs;
};
