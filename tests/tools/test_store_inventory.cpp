// The counts and checksums migrate compares: the same rows give the same sums in any order, and
// any change of a row's path, kind, value or body gives another.

#include "support/test_support.h"

#include "store_inventory.h"

using admin::inventory::InventoryBuilder;
using qv::RecordMap;
using qv::Value;

namespace {

// One row of the tree. The path takes part twice: its leading segments pick the group the row
// falls in, and the whole of it goes into that group's checksum.
struct Leaf
{
    QString path;
    Value value;
};

// Each call fills a builder of its own, so two inventories can differ only through the leaves
// given and their order.
admin::inventory::Inventory treeOf(const QList<Leaf> &leaves)
{
    InventoryBuilder b;
    for (const Leaf &l : leaves)
        b.addTreeLeaf(l.path, l.value);
    return b.finish();
}

// The Change cases below name these leaves by position (0, 1 and 4), so a leaf inserted before
// those would make them replace the wrong one.
const QList<Leaf> kTree{{"customer/b1/info/evDisp", Value(0)},
                        {"customer/b1/equipament/E1/hourmLast", Value(12.5)},
                        {"customer/b2/info/evDisp", Value(1)},
                        {"usr/u1/type", Value(0)},
                        {"usr/u1/bid", Value("b1")}};

TEST(StoreInventory, GroupsTheTreeByCustomerAndTopLevelNodeWhateverTheOrder)
{
    const auto inventory = treeOf(kTree);
    // QStringList compares in order, so the keys must also come out sorted. The customer node
    // splits by its second segment, while usr stays one group.
    EXPECT_EQ(inventory.keys(), (QStringList{"tree customer/b1", "tree customer/b2", "tree usr"}));
    EXPECT_EQ(inventory.value("tree customer/b1").count, 2);
    // Both leaves of customer/b1 change places here, hourmLast now arriving before evDisp.
    QList<Leaf> reversed(kTree.rbegin(), kTree.rend());
    EXPECT_EQ(treeOf(reversed).value("tree customer/b1").sha256, inventory.value("tree customer/b1").sha256);
    EXPECT_EQ(inventory.value("tree customer/b1").sha256.size(), 64);
}

struct Change
{
    const char *name;
    Leaf leaf; // replaces the leaf of the same index
    // Position in kTree of the leaf replaced. The new leaf must stay in the same group, or the
    // counts compared below would differ.
    int index;
};

// Each case replaces a single leaf, so its group keeps the count and gets another checksum, and
// the other groups keep theirs. The first three cases all stand for zero and differ only in the
// value's kind, which a sum over loosely converted values would miss.
TEST(StoreInventory, AnyChangeOfALeafChangesItsGroupsChecksumOnly)
{
    const auto before = treeOf(kTree);
    const QList<Change> changes{
        {"an integer read as a double", {"customer/b1/info/evDisp", Value(0.0)}, 0},
        {"a number read as its text", {"customer/b1/info/evDisp", Value("0")}, 0},
        {"a boolean for a number", {"customer/b1/info/evDisp", Value(false)}, 0},
        {"the last bit of a double", {"customer/b1/equipament/E1/hourmLast", Value(std::nextafter(12.5, 13.0))}, 1},
        {"another path", {"customer/b1/info/evDisq", Value(0)}, 0},
        {"a text with a character more", {"usr/u1/bid", Value("b1 ")}, 4},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that changes don't pile up.
        QList<Leaf> leaves = kTree;
        leaves[c.index] = c.leaf;
        const auto after = treeOf(leaves);
        const QString group = "tree " + admin::inventory::treeGroupOf(c.leaf.path);
        EXPECT_EQ(after.value(group).count, before.value(group).count);
        EXPECT_NE(after.value(group).sha256, before.value(group).sha256);
        for (const QString &other : before.keys()) {
            if (other != group) {
                EXPECT_EQ(after.value(other).sha256, before.value(other).sha256) << other.toStdString();
            }
        }
    }
}

TEST(StoreInventory, DocumentsCountBySubCollectionKindAndSumTheirBodies)
{
    // Only the E2 document's body varies between calls, so any difference in the hourmHist
    // checksum comes from it.
    const auto inventoryOf = [](const RecordMap &body) {
        InventoryBuilder b;
        b.addDocument("customerData/b1/equipament/E1/hourmHist", "h1", RecordMap{{"HM", 10}});
        b.addDocument("customerData/b1/equipament/E2/hourmHist", "h1", body);
        b.addDocument("customerData/b1/logData", "1_TS1", RecordMap{{"DT", 1}});
        b.addAccount("u1", "ana@acme.com", "Ana", false);
        return b.finish();
    };
    const auto inventory = inventoryOf(RecordMap{{"HM", 11}});
    // The equipment's id becomes * and the customer's stays: E1 and E2 share one key, whose count
    // is 2 although both documents have the id h1.
    EXPECT_EQ(inventory.keys(), (QStringList{"accounts", "documents customerData/b1/equipament/*/hourmHist",
                                             "documents customerData/b1/logData"}));
    EXPECT_EQ(inventory.value("documents customerData/b1/equipament/*/hourmHist").count, 2);
    EXPECT_NE(inventoryOf(RecordMap{{"HM", 11.0}}).value("documents customerData/b1/equipament/*/hourmHist").sha256,
              inventory.value("documents customerData/b1/equipament/*/hourmHist").sha256);
    // The same body built again gives the same sum, so the difference above is due to 11 against
    // 11.0 and not to the run.
    EXPECT_EQ(inventoryOf(RecordMap{{"HM", 11}}).value("documents customerData/b1/equipament/*/hourmHist").sha256,
              inventory.value("documents customerData/b1/equipament/*/hourmHist").sha256);
}

TEST(StoreInventory, AnAccountsStateCounts)
{
    InventoryBuilder a;
    a.addAccount("u1", "ana@acme.com", "Ana", false);
    InventoryBuilder b;
    b.addAccount("u1", "ana@acme.com", "Ana", true);
    EXPECT_NE(a.finish().value("accounts").sha256, b.finish().value("accounts").sha256);
}

} // namespace

namespace {

// The sums take the rows as a multiset: the same rows in any order sum alike, and a row given
// twice for another leaves the count as it was but not the checksum.
TEST(StoreInventory, ARowTwiceInPlaceOfAnotherChangesTheChecksum)
{
    const Leaf a{"usr/u1/type", Value(0)};
    const Leaf b{"usr/u1/bid", Value("b1")};
    // A checksum over distinct rows would reduce {a, b, b} and {a, a, b} alike to {a, b}. Both
    // have count 3, so only the checksum can tell them apart.
    const auto sums = treeOf({a, b, b});
    EXPECT_EQ(treeOf({b, a, b}).value("tree usr").sha256, sums.value("tree usr").sha256);
    EXPECT_EQ(treeOf({a, a, b}).value("tree usr").count, sums.value("tree usr").count);
    EXPECT_NE(treeOf({a, a, b}).value("tree usr").sha256, sums.value("tree usr").sha256);
    EXPECT_NE(treeOf({a, b}).value("tree usr").sha256, sums.value("tree usr").sha256);
}

} // namespace
