// The generic list: order, walking and removing, copying, moving, detaching,
// comparing, and what happens when memory runs out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/list_ptr.h"
#include "foundation/platform.h"
#include "wbemuldari/list.h"
#include "wbemuldari/status.h"

namespace {

using wsi::ListPtr;
using wsi::makeList;

// Shared elements whose value equals their index. They are static, so lists built on them need no
// free function, and tests can compare addresses as well as values.
int gValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
int *val(int i) { return &gValues[i]; }

// Follows the next links from the first element until null, so an empty list gives an empty
// vector.
std::vector<int> forward(const WSIList *list) {
    std::vector<int> out;
    for (WSIList *p = WSIList_getFirst(list); p; p = WSIList_getNext(p))
        out.push_back(*static_cast<int *>(WSIList_getElement(p)));
    return out;
}

// Follows the previous links from the end. Checked together with forward, it catches a node that
// is linked properly in one direction only.
std::vector<int> backward(const WSIList *list) {
    std::vector<int> out;
    for (WSIList *p = WSIList_getLast(list); p; p = WSIList_getPrev(p))
        out.push_back(*static_cast<int *>(WSIList_getElement(p)));
    return out;
}

// The list does not own these elements unless a free function is passed. A failed append is
// reported but does not stop the building.
ListPtr listOf(std::initializer_list<int> items, WSIListFreeFunc f = nullptr) {
    ListPtr l = makeList(f);
    for (int i : items) EXPECT_EQ(WSIList_append(l.get(), val(i)), 1);
    return l;
}

// Heap ints whose frees are recorded, for the operations that release elements.
std::vector<int> gFreed;
// The value is recorded before the delete, since the int cannot be read afterwards.
void freeInt(void *p) {
    gFreed.push_back(*static_cast<int *>(p));
    delete static_cast<int *>(p);
}
void *copyInt(const void *p) { return new int(*static_cast<const int *>(p)); }
// Fails on the value 3, so a copy can be made to break off after some elements have already been
// copied.
void *copyIntFailingOn3(const void *p) {
    return *static_cast<const int *>(p) == 3 ? nullptr : copyInt(p);
}

class OwnedInts : public ::testing::Test {
protected:
    void SetUp() override { gFreed.clear(); }
    // Switches the forced failure off even when an assertion left the test early, so it cannot
    // leak into the next one.
    void TearDown() override { wsi::failAllocationAt(0); }
    // The list owns these ints: its deleter releases them through freeInt, which also logs them.
    static ListPtr heapListOf(std::initializer_list<int> items) {
        ListPtr l = makeList(freeInt);
        for (int i : items) WSIList_append(l.get(), new int(i));
        return l;
    }
};

TEST(List, EmptyAndNullLists) {
    ListPtr l = makeList();
    ASSERT_TRUE(l);
    // The pointer held by l is the head, which carries no element. On an empty list there is no
    // first or last position, so both calls give null.
    EXPECT_EQ(WSIList_getFirst(l.get()), nullptr);
    EXPECT_EQ(WSIList_getLast(l.get()), nullptr);
    EXPECT_EQ(WSIList_getLength(l.get()), 0);
    EXPECT_EQ(WSIList_isEmpty(l.get()), 1);
    EXPECT_EQ(WSIList_hasNext(l.get()), 0);
    // The head may be passed where a position is expected; it simply has no element.
    EXPECT_EQ(WSIList_getElement(l.get()), nullptr);
    EXPECT_EQ(WSIList_getFirstElement(l.get(), 0, nullptr), nullptr);
    EXPECT_EQ(WSIList_remove(l.get(), val(1)), nullptr);

    // A null list counts as empty. Insertions report 0, lookups and removals give null, and
    // freeing or moving does nothing.
    EXPECT_EQ(WSIList_isEmpty(nullptr), 1);
    EXPECT_EQ(WSIList_getLength(nullptr), 0);
    EXPECT_EQ(WSIList_append(nullptr, val(1)), 0);
    EXPECT_EQ(WSIList_prepend(nullptr, val(1)), 0);
    EXPECT_EQ(WSIList_getNext(nullptr), nullptr);
    EXPECT_EQ(WSIList_getPrev(nullptr), nullptr);
    EXPECT_EQ(WSIList_hasPrev(nullptr), 0);
    EXPECT_EQ(WSIList_remove(nullptr, val(1)), nullptr);
    EXPECT_EQ(WSIList_removeIter(nullptr), nullptr);
    WSIList_free(nullptr, freeInt);
    WSIList_moveToFirst(nullptr);
}

TEST(List, AppendPrependAndWalkBothWays) {
    ListPtr l = listOf({1, 2, 3});
    ASSERT_EQ(WSIList_prepend(l.get(), val(0)), 1);
    EXPECT_EQ(forward(l.get()), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(backward(l.get()), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(WSIList_isEmpty(l.get()), 0);
    EXPECT_EQ(*static_cast<int *>(WSIList_getFirstElement(l.get(), 0, nullptr)), 0);

    WSIList *second = WSIList_getNext(WSIList_getFirst(l.get()));
    EXPECT_EQ(WSIList_getLength(l.get()), 4);
    // From a position the length runs from that element to the end: the second of four gives 3.
    EXPECT_EQ(WSIList_getLength(second), 3);
    EXPECT_EQ(WSIList_isEmpty(second), 0);
    EXPECT_EQ(WSIList_hasPrev(WSIList_getFirst(l.get())), 0);
    EXPECT_EQ(WSIList_hasNext(WSIList_getLast(l.get())), 0);

    // At a position: append goes before it, prepend after it.
    ASSERT_EQ(WSIList_append(second, val(8)), 1);
    // With second on the 1 in 0, 1, 2, 3, the append puts 8 before it and this call puts 9 after
    // it. The position itself still stands for the 1.
    ASSERT_EQ(WSIList_prepend(second, val(9)), 1);
    EXPECT_EQ(forward(l.get()), (std::vector<int>{0, 8, 1, 9, 2, 3}));
}

TEST(List, FailedInsertionLeavesListUnchanged) {
    ListPtr l = listOf({1, 2});
    // The count starts anew with this call, so 1 means the very next allocation. It is armed again
    // before each operation that has to fail.
    wsi::failAllocationAt(1);
    EXPECT_EQ(WSIList_append(l.get(), val(3)), 0);
    wsi::failAllocationAt(1);
    EXPECT_EQ(WSIList_prepend(l.get(), val(0)), 0);
    wsi::failAllocationAt(1);
    EXPECT_EQ(WSIList_new(), nullptr);
    wsi::failAllocationAt(0);
    EXPECT_EQ(forward(l.get()), (std::vector<int>{1, 2}));
    // Both directions are walked because a half-finished insertion could leave one chain of links
    // intact and the other broken.
    EXPECT_EQ(backward(l.get()), (std::vector<int>{2, 1}));
}

TEST(List, GetFirstElementStoresOnlyWhenAskedAndPrimed) {
    ListPtr l = listOf({4, 5});
    WSIList *dummy = l.get();
    // The slot is written only if the flag is set and the slot already holds something. The first
    // row lacks the flag, the second starts from null, and the third meets both conditions.
    struct Case {
        int store;
        WSIList *primed;
        bool stored;
    } cases[] = {{0, dummy, false}, {1, nullptr, false}, {1, dummy, true}};
    for (const Case &c : cases) {
        WSIList *slot = c.primed;
        EXPECT_EQ(WSIList_getFirstElement(l.get(), c.store, &slot), val(4));
        // A stored slot holds the position of the first element; otherwise it keeps its old value.
        // The returned element is the same either way.
        EXPECT_EQ(slot, c.stored ? WSIList_getFirst(l.get()) : c.primed);
    }
    WSIList *slot = dummy;
    EXPECT_EQ(WSIList_getFirstElement(l.get(), 1, nullptr), val(4));
    EXPECT_EQ(WSIList_getFirstElement(WSIList_getFirst(l.get()), 0, &slot), nullptr)
        << "a position is not a list";
}

TEST(List, RemoveIterWhileWalking) {
    ListPtr l = listOf({1, 2, 3, 4, 5, 6});
    WSIList *p = WSIList_getFirst(l.get());
    // Removal moves p back to the place before the removed element, so the next step forward
    // reaches the one that followed it.
    EXPECT_EQ(WSIList_removeIter(&p), val(1));
    EXPECT_EQ(p, l.get()) << "removing the first element leaves the position on the head";
    p = WSIList_getNext(p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WSIList_getElement(p), val(2));

    // Drop the even ones in one walk, the last element included.
    for (; p; p = WSIList_getNext(p))
        if (*static_cast<int *>(WSIList_getElement(p)) % 2 == 0) WSIList_removeIter(&p);
    // The walk skips nothing: dropping 4 puts p back on 3, and the step goes to 5. Dropping 6 puts
    // p on 5, whose next is null, so the loop ends.
    EXPECT_EQ(forward(l.get()), (std::vector<int>{3, 5}));
    EXPECT_EQ(backward(l.get()), (std::vector<int>{5, 3}));

    // A copy of the head pointer, so the check below can see that the call left it as it was.
    WSIList *head = l.get();
    EXPECT_EQ(WSIList_removeIter(&head), nullptr) << "the head is not a position";
    EXPECT_EQ(head, l.get());
    EXPECT_EQ(WSIList_getLength(l.get()), 2);
}

TEST(List, RemoveIsByIdentityNotValue) {
    // Equal to an element in value but stored elsewhere, so a comparison by value would wrongly
    // find it.
    int twin = 2;
    ListPtr l = listOf({1, 2, 3, 2});
    EXPECT_EQ(WSIList_remove(l.get(), &twin), nullptr);
    EXPECT_EQ(forward(l.get()), (std::vector<int>{1, 2, 3, 2}));
    // Both 2s in the list are the same address, so either would match; the search from the front
    // takes the earlier one.
    EXPECT_EQ(WSIList_remove(l.get(), val(2)), val(2));
    EXPECT_EQ(forward(l.get()), (std::vector<int>{1, 3, 2})) << "only the first one goes";
    EXPECT_EQ(WSIList_remove(l.get(), l.get()), nullptr) << "the head is never an element";
}

TEST(List, Merge) {
    struct Case {
        std::initializer_list<int> a, b;
        std::vector<int> want;
    } cases[] = {
        {{1, 2}, {}, {1, 2}},
        {{}, {1, 2}, {1, 2}},
        {{1, 2}, {3, 4}, {1, 2, 3, 4}},
        {{}, {}, {}},
    };
    for (const Case &c : cases) {
        ListPtr a = listOf(c.a);
        ListPtr b = listOf(c.b);
        // Ownership passes to merge here. Without release, b's deleter would free the list a
        // second time.
        WSIList_merge(a.get(), b.release());  // merge frees b
        EXPECT_EQ(forward(a.get()), c.want);
        // The backward walk checks the seam, where the first node taken from b must point back to
        // the last one of a.
        EXPECT_EQ(backward(a.get()), std::vector<int>(c.want.rbegin(), c.want.rend()));
    }
    ListPtr a = listOf({1});
    WSIList_merge(a.get(), nullptr);
    // Merging a list into itself has to be a no-op, since the second argument is normally freed.
    WSIList_merge(a.get(), a.get());
    EXPECT_EQ(forward(a.get()), (std::vector<int>{1}));
}

TEST_F(OwnedInts, FreeReleasesElementsFirstToLast) {
    ListPtr l = heapListOf({3, 1, 2});
    l.reset();
    // The log holds the list's own order, not the sorted one: 3 was appended first and is released
    // first.
    EXPECT_EQ(gFreed, (std::vector<int>{3, 1, 2}));
}

TEST_F(OwnedInts, CopyMakesNewElements) {
    ListPtr src = listOf({1, 2, 3});
    // The source holds static ints and the copy holds heap ints, so the copy alone needs a deleter
    // with freeInt.
    ListPtr copy(WSIList_copy(src.get(), copyInt, freeInt), wsi::ListDeleter{freeInt});
    ASSERT_TRUE(copy);
    EXPECT_EQ(forward(copy.get()), (std::vector<int>{1, 2, 3}));
    // The values are equal but the address differs, which shows that copyInt made the element.
    EXPECT_NE(WSIList_getFirstElement(copy.get(), 0, nullptr), val(1));
    EXPECT_EQ(WSIList_copy(src.get(), nullptr, freeInt), nullptr);
    // A position is refused as a source; copying starts from a head.
    EXPECT_EQ(WSIList_copy(WSIList_getFirst(src.get()), copyInt, freeInt), nullptr);
    ListPtr empty = makeList();
    ListPtr emptyCopy(WSIList_copy(empty.get(), copyInt, freeInt), wsi::ListDeleter{freeInt});
    // An empty source gives an empty list, so null from the copy function can be taken as failure.
    ASSERT_TRUE(emptyCopy);
    EXPECT_EQ(WSIList_isEmpty(emptyCopy.get()), 1);
}

TEST_F(OwnedInts, FailedCopyFreesWhatItMade) {
    ListPtr src = listOf({1, 2, 3, 4});
    EXPECT_EQ(WSIList_copy(src.get(), copyIntFailingOn3, freeInt), nullptr);
    // The copies of 1 and 2 already stood in the new list when copyIntFailingOn3 returned null,
    // and they are released in order.
    EXPECT_EQ(gFreed, (std::vector<int>{1, 2}));

    // The third allocation is the second element's node: its copy has no home.
    gFreed.clear();
    // The new list takes one allocation for its head and one for each node: the head is the first,
    // the node for 1 the second, the node for 2 the third. The ints come from new and are not in
    // this count.
    wsi::failAllocationAt(3);
    EXPECT_EQ(WSIList_copy(src.get(), copyInt, freeInt), nullptr);
    // The copy of 2 never got a node and is released first; then the unfinished list goes, and the
    // copy of 1 with it.
    EXPECT_EQ(gFreed, (std::vector<int>{2, 1}));
    EXPECT_EQ(forward(src.get()), (std::vector<int>{1, 2, 3, 4}));
}

TEST(List, MovesKeepTheOthersInOrder) {
    enum Op { kFirst, kLast };
    // index is the starting place of the element to move. Moving index 2 to the front turns 0, 1,
    // 2, 3 into 2, 0, 1, 3. Index 0 to the front and index 3 to the back are already in place and
    // change nothing.
    struct Case {
        Op op;
        int index;
        std::vector<int> want;
    } cases[] = {
        {kFirst, 2, {2, 0, 1, 3}}, {kFirst, 0, {0, 1, 2, 3}}, {kFirst, 3, {3, 0, 1, 2}},
        {kLast, 1, {0, 2, 3, 1}},  {kLast, 3, {0, 1, 2, 3}},  {kLast, 0, {1, 2, 3, 0}},
    };
    for (const Case &c : cases) {
        ListPtr l = listOf({0, 1, 2, 3});
        WSIList *p = WSIList_getFirst(l.get());
        for (int i = 0; i < c.index; ++i) p = WSIList_getNext(p);
        (c.op == kFirst ? WSIList_moveToFirst : WSIList_moveToLast)(p);
        EXPECT_EQ(forward(l.get()), c.want) << c.op << "/" << c.index;
        EXPECT_EQ(backward(l.get()), std::vector<int>(c.want.rbegin(), c.want.rend()));
    }
}

TEST(List, SwapDataLeavesTheHeadAlone) {
    ListPtr l = listOf({1, 2});
    WSIList *first = WSIList_getFirst(l.get()), *last = WSIList_getLast(l.get());
    // The elements change places while the nodes stay put, so first is still the first position
    // afterwards and now holds the 2.
    EXPECT_EQ(WSIList_swapData(first, last), first);
    EXPECT_EQ(forward(l.get()), (std::vector<int>{2, 1}));
    // With the head on either side nothing is swapped, and the first argument comes back as usual.
    EXPECT_EQ(WSIList_swapData(first, l.get()), first);
    EXPECT_EQ(WSIList_swapData(l.get(), first), l.get());
    EXPECT_EQ(forward(l.get()), (std::vector<int>{2, 1}));
}

// Keyed elements for detaching.
struct Keyed {
    const char *key;
    int id;
};
// May return null, as it does for the third item in the detach test; such an item matches no key.
const char *keyOf(const void *e) { return static_cast<const Keyed *>(e)->key; }
std::vector<int> gFreedKeyed;
// Only logs the id. The items live on the test's stack and must not be deleted.
void freeKeyed(void *e) { gFreedKeyed.push_back(static_cast<Keyed *>(e)->id); }

std::vector<int> ids(const WSIList *l) {
    std::vector<int> out;
    for (WSIList *p = WSIList_getFirst(l); p; p = WSIList_getNext(p))
        out.push_back(static_cast<Keyed *>(WSIList_getElement(p))->id);
    return out;
}

TEST(List, DetachMatchedMovesExactMatchesInOrder) {
    // Two exact matches with others between them, one that differs in case, and one without a key.
    // The result has to be 1 and 4, leaving 2, 3 and 5 in their old order.
    Keyed items[] = {{"ig1", 1}, {"IG1", 2}, {nullptr, 3}, {"ig1", 4}, {"ig2", 5}};
    ListPtr l = makeList();
    for (Keyed &k : items) WSIList_append(l.get(), &k);

    ListPtr got(detachMatchedObjectsFromList(l.get(), "ig1", keyOf, freeKeyed));
    ASSERT_TRUE(got);
    EXPECT_EQ(ids(got.get()), (std::vector<int>{1, 4}));
    EXPECT_EQ(ids(l.get()), (std::vector<int>{2, 3, 5}));

    // No match gives an empty list, unlike the refused calls below, which give null.
    ListPtr none(detachMatchedObjectsFromList(l.get(), "nothing", keyOf, freeKeyed));
    ASSERT_TRUE(none);
    EXPECT_EQ(WSIList_isEmpty(none.get()), 1);

    gFreedKeyed.clear();
    EXPECT_EQ(detachMatchedObjectsFromList(l.get(), nullptr, keyOf, freeKeyed), nullptr);
    EXPECT_EQ(detachMatchedObjectsFromList(l.get(), "IG1", nullptr, freeKeyed), nullptr);
    EXPECT_EQ(detachMatchedObjectsFromList(l.get(), "IG1", keyOf, nullptr), nullptr);
    wsi::failAllocationAt(1);
    EXPECT_EQ(detachMatchedObjectsFromList(l.get(), "IG1", keyOf, freeKeyed), nullptr);
    wsi::failAllocationAt(0);
    EXPECT_EQ(ids(l.get()), (std::vector<int>{2, 3, 5}));
    // The refused calls neither detached nor released an item.
    EXPECT_TRUE(gFreedKeyed.empty());
}

TEST(List, AreListsEqual) {
    // The unordered comparison wants equal lengths and looks for each element of a somewhere in b,
    // without pairing them off. So {1, 1} against {1, 2} gives 1, while {1, 2} against {1, 1}
    // gives 0 because the 2 is not found.
    struct Case {
        std::initializer_list<int> a, b;
        int ordered, unordered;
    } cases[] = {
        {{1, 2}, {2, 1}, 0, 1}, {{1, 2}, {1, 2, 3}, 0, 0}, {{1, 2}, {1, 2}, 1, 1},
        {{}, {}, 1, 1},         {{1, 1}, {1, 2}, 0, 1},    {{1, 2}, {1, 1}, 0, 0},
    };
    for (const Case &c : cases) {
        ListPtr a = listOf(c.a), b = listOf(c.b);
        EXPECT_EQ(areListsEqual(a.get(), b.get(), 1, compareInts), c.ordered);
        EXPECT_EQ(areListsEqual(a.get(), b.get(), 0, compareInts), c.unordered);
    }
    ListPtr a = listOf({1});
    // Without a comparison function the answer is 0, even for a list against itself.
    EXPECT_EQ(areListsEqual(a.get(), a.get(), 1, nullptr), 0);
}

TEST(List, EqualityFunctions) {
    int16_t s1 = -3, s2 = -3, s3 = 4;
    int32_t i1 = 70000, i2 = 70000, i3 = 70001;
    int64_t l1 = int64_t(1) << 40, l2 = l1, l3 = l1 + 1;
    // These functions return 1 for equal and 0 for different, the reverse of strcmp. Two nulls are
    // equal for compareInts and compareNoCaseStrings but not for compareCaseStrings. An empty
    // string never equals null in the case shown.
    struct Case {
        int (*fn)(const void *, const void *);
        const void *a, *b;
        int want;
    } cases[] = {
        {compareShorts, &s1, &s2, 1},          {compareUShorts, &s1, &s3, 0},
        {compareInts, &i1, &i2, 1},            {compareUInts, &i1, &i3, 0},
        {compareInt64s, &l1, &l2, 1},          {compareUInt64s, &l1, &l3, 0},
        {compareInts, nullptr, nullptr, 1},    {compareInts, &i1, nullptr, 0},
        {compareNoCaseStrings, "E0a", "e0A", 1}, {compareNoCaseStrings, nullptr, nullptr, 1},
        {compareNoCaseStrings, "", nullptr, 0},  {compareCaseStrings, "e0a", "e0a", 1},
        {compareCaseStrings, "E0a", "e0a", 0},   {compareCaseStrings, nullptr, nullptr, 0},
        {compareCaseStrings, "x", nullptr, 0},
    };
    int row = 0;
    for (const Case &c : cases) EXPECT_EQ(c.fn(c.a, c.b), c.want) << "row " << row++;
}

}  // namespace
