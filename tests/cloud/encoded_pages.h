#pragma once

// Reads as the store service sends them: each page of a paged reading, and a query's whole answer,
// both read and written in the service's wire form (DocumentDatabase::readEncodedPage,
// runEncodedQuery) must be the same bytes and end on the same document.

#include "support/test_support.h"

#include <qv/cloud/document_database.h>
#include <qv/cloud/remote/protocol.h>

#include <gtest/gtest.h>

#include <QStringList>

namespace qvtest {

// The ids of every page of the query, in order, each page checked as above; stops at a page that
// differs, or after `maxPages`.
inline QStringList idsOfEncodedPages(qv::cloud::DocumentDatabase &docs, const qv::cloud::DocumentQuery &query,
                                     int pageSize, int maxPages = 50)
{
    QStringList read;
    std::optional<qv::cloud::DocumentSnapshot> last;
    for (int pages = 0; pages < maxPages; ++pages) {
        const qv::cloud::DocumentQuery page = qv::cloud::pageQuery(query, pageSize, last);
        const qv::cloud::QuerySnapshot decoded = await(docs.readPage(page));
        const qv::cloud::EncodedPage encoded = await(docs.readEncodedPage(page));
        QByteArray written;
        for (const qv::cloud::DocumentSnapshot &doc : decoded.docs) {
            written += qv::cloud::remote::writeDocument(doc);
            read << doc.id;
        }
        EXPECT_EQ(encoded.count, decoded.docs.size()) << "page " << pages;
        EXPECT_EQ(encoded.documents.toHex().toStdString(), written.toHex().toStdString()) << "page " << pages;
        EXPECT_EQ(encoded.last.has_value(), !decoded.docs.isEmpty()) << "page " << pages;
        if (decoded.docs.size() < pageSize || encoded.count != decoded.docs.size() || !encoded.last)
            return read;
        EXPECT_EQ(encoded.last->id, decoded.docs.last().id) << "page " << pages;
        EXPECT_EQ(encoded.last->path, decoded.docs.last().path) << "page " << pages;
        EXPECT_EQ(encoded.last->data, decoded.docs.last().data) << "page " << pages;
        if (encoded.last->id != decoded.docs.last().id)
            return read;
        last = encoded.last;
    }
    ADD_FAILURE() << "more than " << maxPages << " pages";
    return read;
}

// The query's answer in the wire form, read before and after the store has read the query's rows
// (and kept those it decoded), is the answer read and written document by document.
inline void expectEncodedAnswer(qv::cloud::DocumentDatabase &docs, const qv::cloud::DocumentQuery &query)
{
    const qv::cloud::EncodedPage first = await(docs.runEncodedQuery(query));
    const qv::cloud::QuerySnapshot decoded = await(docs.runQuery(query));
    const qv::cloud::EncodedPage again = await(docs.runEncodedQuery(query));
    QByteArray written;
    for (const qv::cloud::DocumentSnapshot &doc : decoded.docs)
        written += qv::cloud::remote::writeDocument(doc);
    for (const qv::cloud::EncodedPage *encoded : {&first, &again}) {
        const char *when = encoded == &first ? "before the rows were read" : "after the rows were read";
        EXPECT_EQ(encoded->count, decoded.docs.size()) << when;
        EXPECT_EQ(encoded->documents.toHex().toStdString(), written.toHex().toStdString()) << when;
        ASSERT_EQ(encoded->last.has_value(), !decoded.docs.isEmpty()) << when;
        if (encoded->last) {
            EXPECT_EQ(encoded->last->id, decoded.docs.last().id) << when;
            EXPECT_EQ(encoded->last->data, decoded.docs.last().data) << when;
        }
    }
}

// The pages of a paged reading read several at once (DocumentDatabase::readEncodedPages), as many
// as `atOnce` a time from wherever the pages before ended, are the pages read one by one: the same
// bytes, counts and last documents, and the reading ends where it does page by page (a short page,
// an empty one after full ones included).
inline void expectPagesReadTogether(qv::cloud::DocumentDatabase &docs, const qv::cloud::DocumentQuery &query,
                                    int pageSize, int atOnce)
{
    SCOPED_TRACE(::testing::Message() << "pages of " << pageSize << ", " << atOnce << " at once");
    QList<qv::cloud::EncodedPage> oneByOne;
    std::optional<qv::cloud::DocumentSnapshot> last;
    while (oneByOne.size() < 50) {
        oneByOne << await(docs.readEncodedPage(qv::cloud::pageQuery(query, pageSize, last)));
        if (oneByOne.last().count < pageSize)
            break;
        last = oneByOne.last().last;
    }
    qsizetype next = 0;
    last.reset();
    for (int reads = 0; reads < 50 && next < oneByOne.size(); ++reads) {
        const QList<qv::cloud::EncodedPage> together = await(docs.readEncodedPages(query, pageSize, last, atOnce));
        ASSERT_GE(together.size(), 1);
        ASSERT_LE(together.size(), atOnce);
        for (const qv::cloud::EncodedPage &page : together) {
            ASSERT_LT(next, oneByOne.size()) << "a page after the reading's last";
            const qv::cloud::EncodedPage &expected = oneByOne.at(next);
            EXPECT_EQ(page.count, expected.count) << "page " << next;
            EXPECT_EQ(page.documents.toHex().toStdString(), expected.documents.toHex().toStdString()) << "page " << next;
            ASSERT_EQ(page.last.has_value(), expected.last.has_value()) << "page " << next;
            if (page.last) {
                EXPECT_EQ(page.last->id, expected.last->id) << "page " << next;
                EXPECT_EQ(page.last->data, expected.last->data) << "page " << next;
            }
            ++next;
        }
        last = together.last().last;
    }
    EXPECT_EQ(next, oneByOne.size());
}

} // namespace qvtest
