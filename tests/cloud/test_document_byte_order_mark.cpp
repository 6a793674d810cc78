// Ids and tree texts that start with U+FEFF keep it (documents on both back ends:
// test_document_contract.cpp).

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
};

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
