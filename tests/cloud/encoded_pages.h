#pragma once

// A paged reading as the store service sends it: each page both read and written in the service's
// wire form (DocumentDatabase::readEncodedPage) must be the same bytes and end on the same document.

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

} // namespace qvtest
