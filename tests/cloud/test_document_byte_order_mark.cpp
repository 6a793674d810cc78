// A document whose texts and field names start with U+FEFF is stored and read back with it, also by
// a store opened afresh on the same file.

#include "cloud/store_fixture.h"

#include <qv/json.h>

using qv::RecordMap;
using qv::Value;
using qv::ValueList;

namespace {

const QString kFeff(QChar(0xFEFF));
const QString kFleet = QStringLiteral("customerData/b1/fleet");

class DocumentByteOrderMark : public StoreTest
{
protected:
    RecordMap readBack(qv::cloud::DocumentDatabase &docs)
    {
        const auto snapshot = qvtest::await(docs.collection(kFleet).doc("m1").get());
        EXPECT_TRUE(snapshot.exists);
        return snapshot.data;
    }
};

TEST_F(DocumentByteOrderMark, StoredTextsKeepIt)
{
    const RecordMap data{
        {"name", kFeff + "Ana"},
        {"only", kFeff},
        {kFeff + "k", 1},
        {"k", 2},
        {"nested", RecordMap{{kFeff, ValueList{kFeff + "x", qv::GeoPoint{-23.5, -46.0}}}}},
    };
    qvtest::await(m_docs->collection(kFleet).doc("m1").set(data, false));

    const auto show = [](const RecordMap &m) { return qv::toJson(Value(m)).toStdString(); };
    const RecordMap read = readBack(*m_docs);
    EXPECT_EQ(read, data) << show(read);

    const QString path = storePath();
    m_docs.reset();
    m_tree.reset();
    m_store.reset();
    auto reopened = qv::cloud::embedded::EmbeddedStore::open(path);
    qvtest::await(reopened->ready());
    const RecordMap again = readBack(*reopened->adminDocumentDatabase());
    EXPECT_EQ(again, data) << show(again);
}

// Ids, tree texts and tree keys read from their own columns keep it too.
TEST_F(DocumentByteOrderMark, IdsAndTreeTextsKeepIt)
{
    qvtest::await(m_docs->collection(kFleet).doc(kFeff + "m2").set(RecordMap{{"n", 1}}));
    const auto listed = qvtest::await(m_docs->collection(kFleet).get());
    ASSERT_EQ(listed.docs.size(), 1);
    EXPECT_EQ(listed.docs.at(0).id, kFeff + "m2");

    write("customer/b1/info/name", Value(kFeff + "Frota"));
    write("customer/b1/sector/" + kFeff + "s", Value(kFeff));
    EXPECT_EQ(read("customer/b1/info/name"), Value(kFeff + "Frota"));
    EXPECT_EQ(read("customer/b1/sector"), Value(RecordMap{{kFeff + "s", kFeff}}));
}

} // namespace
