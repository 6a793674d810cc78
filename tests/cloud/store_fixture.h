#pragma once

// A fresh store file per test, opened with the administrator's access.

#include "support/test_support.h"

#include <qv/cloud/document_database.h>
#include <qv/cloud/embedded/embedded_store.h>
#include <qv/cloud/realtime_database.h>

#include <QTemporaryDir>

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
