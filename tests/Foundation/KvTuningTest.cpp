/*
 * Pins the binary format of TuningParamsTree and TuningTable with golden byte vectors. It also
 * checks that a load undoes a save, that the last of duplicate names wins, and that short,
 * oversized or too deeply nested input fails. Save writes a value into a memory output stream and
 * copies the bytes out. Load opens a memory input stream over bytes and reads from it, and Tree
 * builds a shared child node. Counts are four-byte little-endian. Each child slot is a presence
 * byte followed by a tree only when present, and table entries follow their count as name length,
 * name bytes and then a tree.
 */
#include "Foundation/KvTuning.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kova {
namespace KvTuning {
namespace kv_tuning_test {

using Bytes = std::vector<unsigned char>;

Bytes Written(const KvStream::SequentialOutputMem& out) {
    // Copies exactly GetSize bytes starting at GetData, so the vector holds only what SaveBin
    // wrote.
    const unsigned char* p = static_cast<const unsigned char*>(out.GetData());
    return Bytes(p, p + out.GetSize());
}

template<typename T>
Bytes Save(const T& value) {
    KvStream::SequentialOutputMem out;
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; on failure the bytes written so far are still returned.
    EXPECT_TRUE(value.SaveBin(out));
    return Written(out);
}

template<typename T>
bool Load(T& value, const Bytes& bytes) {
    KvStream::SequentialInputMem in;
    // A memory stream cannot open on zero bytes; every case here has some.
    EXPECT_TRUE(in.Open(bytes.data(), bytes.size()));
    // The LoadBin result is returned so that callers can expect either success or failure.
    return value.LoadBin(in);
}

KvSmartPointer::SharedPtr<TuningParamsTree> Tree(Bytes params) {
    auto tree = KvSmartPointer::MakeShared<TuningParamsTree>();
    tree->params.assign(params.begin(), params.end());
    return tree;
}

TEST(KvTuning, GoldenBytesOfTrees) {
    // Four zero bytes of parameter count plus four zero bytes of child count.
    EXPECT_EQ(Save(TuningParamsTree()), Bytes(8, 0));
    TuningParamsTree tree;
    tree.params = {1, 2};
    tree.children.emplace_back(); // a null entry
    // Traced: count 2, bytes 1 2, child count 1, then presence byte 0 for the null child with
    // nothing after it.
    EXPECT_EQ(Save(tree), (Bytes{2, 0, 0, 0, 1, 2, 1, 0, 0, 0, 0}));
    tree.children.push_back(Tree({0xAB}));
    // The added child is presence 1 followed by its own tree: count 1, byte 0xAB, child count 0.
    EXPECT_EQ(Save(tree), (Bytes{2, 0, 0, 0, 1, 2, 2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0xAB, 0, 0, 0, 0}));
}

TEST(KvTuning, GoldenBytesOfTables) {
    TuningTable table;
    // An empty table is only a zero entry count.
    EXPECT_EQ(Save(table), Bytes(4, 0));
    table.table["ab"];
    // Count 1, name length 2, 'a' 'b', then the default tree as eight zero bytes.
    EXPECT_EQ(Save(table), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0}));
    // Entries come out in byte-wise name order whatever the insertion order.
    TuningTable sorted;
    sorted.table["b"].params = {2};
    sorted.table["B"].params = {1};
    sorted.table["a"];
    const Bytes expected = {3, 0, 0, 0,                                  // three entries
                            1, 0, 0, 0, 'B', 1, 0, 0, 0, 1, 0, 0, 0, 0,  // "B": bytes {1}, no children
                            1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0,     // "a": empty tree
                            1, 0, 0, 0, 'b', 1, 0, 0, 0, 2, 0, 0, 0, 0}; // "b": bytes {2}
    // 'B' is 0x42 and 'a' is 0x61, so "B" sorts first under byte-wise order.
    EXPECT_EQ(Save(sorted), expected);
}

TEST(KvTuning, RoundTrip) {
    TuningTable table;
    // Covers non-empty parameters, a null child, and a present child with no bytes of its own but
    // a grandchild.
    TuningParamsTree& conv = table.table["Conv2D3x3s1p1"];
    conv.params = {1, 2, 3, 4};
    conv.children.push_back(Tree({5}));
    conv.children.emplace_back();
    conv.children.push_back(Tree({}));
    conv.children.back()->children.push_back(Tree({6, 7}));
    table.table["Gemm"].params = {9};
    const Bytes bytes = Save(table);
    TuningTable back;
    back.table["stale"]; // loading replaces the content
    ASSERT_TRUE(Load(back, bytes));
    EXPECT_EQ(back, table);
    ASSERT_EQ(back.table["Conv2D3x3s1p1"].children.size(), 3u);
    // A null child stays null after the round trip instead of coming back as an empty tree.
    EXPECT_FALSE(back.table["Conv2D3x3s1p1"].children[1]);
}

TEST(KvTuning, DuplicateNamesKeepTheLastValue) {
    const Bytes bytes = {2, 0, 0, 0,                                  //
                         1, 0, 0, 0, 'k', 1, 0, 0, 0, 1, 0, 0, 0, 0,  // "k": {1}
                         1, 0, 0, 0, 'k', 1, 0, 0, 0, 2, 0, 0, 0, 0}; // "k": {2}
    TuningTable table;
    ASSERT_TRUE(Load(table, bytes));
    ASSERT_EQ(table.table.size(), 1u);
    EXPECT_EQ(table.table["k"].params, (std::vector<uint8_t>{2}));
}

TEST(KvTuning, DamagedDataFails) {
    // Any presence byte other than 0 means present.
    TuningParamsTree tree;
    // Traced: no parameters, one child, presence byte 7, then the child as an empty tree of eight
    // zero bytes.
    ASSERT_TRUE(Load(tree, Bytes{0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(tree.children.size(), 1u);
    EXPECT_TRUE(tree.children[0]);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each case runs out or overflows at a different read: the count, the bytes, the child count,
    // inside a child, or the second of two presence bytes.
    const Case cases[] = {
        {"short byte count", {2, 0}},
        {"short bytes", {3, 0, 0, 0, 1, 2}},
        {"no child count", {0, 0, 0, 0}},
        {"ends inside a child", {0, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0, 0, 1}},
        {"missing presence byte", {0, 0, 0, 0, 2, 0, 0, 0, 0}},
        // A count the stream cannot hold must fail before it sizes anything.
        {"huge child count", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        {"huge byte count", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0}},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, so that nothing left over from an earlier failed load
        // affects the next one.
        TuningParamsTree t;
        EXPECT_FALSE(Load(t, c.bytes)) << c.what;
    }
    TuningTable table;
    // The name length says 5, but only one name byte follows.
    EXPECT_FALSE(Load(table, Bytes{1, 0, 0, 0, 5, 0, 0, 0, 'a'})) << "short name";
    // The count claims two entries; only one (empty name, empty tree) follows.
    EXPECT_FALSE(Load(table, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "missing second entry";
}

TEST(KvTuning, DeeplyNestedTreesAreRefusedNotRecursedInto) {
    // Each level is 9 bytes: no parameter bytes, one child, present. A file of
    // a few megabytes nests deep enough to exhaust the stack of a reader that
    // follows every level; far fewer levels show the refusal.
    const size_t levels = 10000;
    Bytes bytes;
    // Nine bytes per level, plus eight zero bytes that end the innermost level as an empty tree.
    bytes.reserve(levels * 9 + 8);
    for (size_t i = 0; i < levels; ++i) {
        const Bytes level = {0, 0, 0, 0, 1, 0, 0, 0, 1};
        bytes.insert(bytes.end(), level.begin(), level.end());
    }
    bytes.insert(bytes.end(), 8, 0);
    TuningParamsTree tree;
    EXPECT_FALSE(Load(tree, bytes));

    // Nesting within the limit still loads.
    TuningParamsTree shallow;
    TuningParamsTree* p = &shallow;
    // 100 nested levels, each a single child whose one parameter byte is its depth.
    for (int i = 0; i < 100; ++i) {
        p->children.push_back(Tree({static_cast<unsigned char>(i)}));
        // The raw pointer stays valid because the parent's vector owns the node and receives no
        // more elements.
        p = p->children.back().Get();
    }
    TuningParamsTree back;
    ASSERT_TRUE(Load(back, Save(shallow)));
    EXPECT_EQ(back, shallow);
}

TEST(KvTuning, StreamsThatAreNotOpenAndPaths) {
    KvStream::SequentialInputMem closedIn;
    TuningParamsTree tree;
    // A default-constructed input stream was never opened, so both loads must fail.
    EXPECT_FALSE(tree.LoadBin(closedIn));
    TuningTable table;
    EXPECT_FALSE(table.LoadBin(closedIn));
    EXPECT_FALSE(table.SaveBin(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(table.LoadBin(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(table.LoadBin("/nonexistent/kova/tuning.bin"));
    EXPECT_FALSE(table.SaveBin("/nonexistent/kova/tuning.bin"));
    EXPECT_FALSE(tree.LoadBin("/nonexistent/kova/tuning.bin"));

    // The process id keeps concurrent runs from sharing one file.
    const std::string path = std::string(KOVA_TEST_BINARY_DIR) + "/tuning." + std::to_string(getpid());
    table.table["Pool"].params = {3, 1};
    ASSERT_TRUE(table.SaveBin(path.c_str()));
    TuningTable back;
    ASSERT_TRUE(back.LoadBin(path.c_str()));
    EXPECT_EQ(back, table);
    tree.params = {4};
    // Writing the tree to the same path replaces the table saved there.
    ASSERT_TRUE(tree.SaveBin(path.c_str()));
    TuningParamsTree treeBack;
    ASSERT_TRUE(treeBack.LoadBin(path.c_str()));
    EXPECT_EQ(treeBack, tree);
    std::remove(path.c_str());
}

TEST(KvTuning, DummyTreeIsSharedAndEmpty) {
    const TuningParamsTree& dummy = TuningParamsTree::DummyTree();
    // The same address on two calls shows that one instance is shared.
    EXPECT_EQ(&dummy, &TuningParamsTree::DummyTree());
    EXPECT_TRUE(dummy.params.empty());
    EXPECT_TRUE(dummy.children.empty());
}

} // namespace kv_tuning_test
} // namespace KvTuning
} // namespace kova
