/*
 * Exercises generated linked lists, one holding texts that own memory and one holding plain
 * pointers. The lists take their memory from a counting test allocator, which can also be told to
 * fail at a chosen allocation. The tests read a list back as a vector and compare contents, and
 * the counts of live blocks and bad frees show whether nodes and texts were given back properly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KemContainerTestTypes.h"
#include "Os/KemList.h"

KEM_LIST_DEFINE_IN(TestText, TestText, TestTextOps, "KemTest");

namespace
{

std::vector<std::string> Contents(const KemList_TestText* l)
{
    std::vector<std::string> out;
    for (KemListNode_TestText* n = KemList_TestTextBegin(l); n != KemList_TestTextEnd(l); n = KemList_TestTextNext(n))
        out.emplace_back(n->value.data);
    // The backward links must tell the same story.
    std::vector<std::string> back;
    // End has a previous node, the last element, and walking back from the first element reaches
    // End again, so the links form a ring through End.
    for (KemListNode_TestText* n = KemList_TestTextPrev(KemList_TestTextEnd(l)); n != KemList_TestTextEnd(l);
         n = KemList_TestTextPrev(n))
        back.insert(back.begin(), n->value.data);
    EXPECT_EQ(out, back);
    return out;
}

std::vector<void*> Contents(const KemList_KemVoidPtr* l)
{
    std::vector<void*> out;
    for (auto* n = KemList_KemVoidPtrBegin(l); n != KemList_KemVoidPtrEnd(l); n = KemList_KemVoidPtrNext(n))
        out.push_back(n->value);
    return out;
}

class TextList : public ::testing::Test
{
protected:
    // Constructs l before filling it, so the caller passes raw storage and must destruct the list
    // before TearDown counts blocks.
    void Fill(KemList_TestText* l, std::initializer_list<const char*> texts, KemTestAllocator& a)
    {
        KemList_TestTextConstructDefault(l, a.get());
        for (const char* s : texts)
        {
            // The holder dies at the end of each round, so the list has to keep its own copy of
            // the text.
            TextHolder h(s, a.get());
            ASSERT_TRUE(KemList_TestTextPushBack(l, &h.t));
        }
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, ta.LiveBlocks());
        EXPECT_EQ(0u, ta.BadFrees());
    }
    KemTestAllocator ta;
};

TEST_F(TextList, InsertEraseAndNodeSize)
{
    KemList_TestText l;
    Fill(&l, {"b", "d"}, ta);
    TextHolder a("a", ta.get()), c("c", ta.get());
    KemListNode_TestText* n = KemList_TestTextInsert(&l, KemList_TestTextBegin(&l), &a.t);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(n, KemList_TestTextBegin(&l));
    // Insert puts the new node ahead of the one given: the node before End is d, so c lands
    // between b and d.
    ASSERT_TRUE(KemList_TestTextInsert(&l, KemList_TestTextPrev(KemList_TestTextEnd(&l)), &c.t));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Contents(&l));
    EXPECT_EQ(4u, KemList_TestTextSize(&l));
    // Erase returns the node after the erased one; here b goes and c comes back.
    KemListNode_TestText* next = KemList_TestTextErase(&l, KemList_TestTextNext(KemList_TestTextBegin(&l)));
    EXPECT_STREQ("c", next->value.data);
    KemList_TestTextPopFront(&l);
    KemList_TestTextPopBack(&l);
    EXPECT_EQ((std::vector<std::string>{"c"}), Contents(&l));
    KemList_TestTextClear(&l);
    EXPECT_TRUE(KemList_TestTextEmpty(&l));
    EXPECT_EQ(KemList_TestTextEnd(&l), KemList_TestTextBegin(&l));
    KemList_TestTextDestruct(&l);

    // Nodes are taken with their exact size: links plus element.
    KemList_KemVoidPtr p;
    KemList_KemVoidPtrConstructDefault(&p, ta.get());
    void* value = &p;
    uint64_t bytes = ta.LiveBytes();
    ASSERT_TRUE(KemList_KemVoidPtrPushFront(&p, &value));
    // One node is two links and one stored pointer, three pointers in all, which is 24 bytes where
    // a pointer takes 8.
    EXPECT_EQ(bytes + 3 * sizeof(void*), ta.LiveBytes());
    KemList_KemVoidPtrClear(&p);
    EXPECT_EQ(bytes, ta.LiveBytes());
}

TEST_F(TextList, FailuresLeaveTheListUsable)
{
    KemList_TestText src;
    Fill(&src, {"x", "y", "z"}, ta);
    // Copy: every failure gives back what was made and leaves the copy empty.
    for (uint64_t n = 1;; ++n)
    {
        KemList_TestText copy;
        size_t blocks = ta.LiveBlocks();
        // Makes the n-th allocation from here fail; FailAt(0) turns this off again. The loop
        // raises n until the copy gets through, so each allocation in it fails once.
        ta.FailAt(n);
        bool ok = KemList_TestTextConstructCopy(&copy, &src) != nullptr;
        ta.FailAt(0);
        if (ok)
        {
            EXPECT_EQ(Contents(&src), Contents(&copy));
            KemList_TestTextDestruct(&copy);
            break;
        }
        EXPECT_TRUE(KemList_TestTextEmpty(&copy));
        EXPECT_EQ(blocks, ta.LiveBlocks());
        ASSERT_LT(n, 20u);
    }
    // Insert: null and no change, whether the node or the element copy fails.
    TextHolder w("w", ta.get());
    for (uint64_t n = 1; n <= 2; ++n)
    {
        size_t blocks = ta.LiveBlocks();
        ta.FailAt(n);
        EXPECT_EQ(nullptr, KemList_TestTextInsert(&src, KemList_TestTextBegin(&src), &w.t));
        ta.FailAt(0);
        EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), Contents(&src));
        EXPECT_EQ(blocks, ta.LiveBlocks());
    }
    // InsertRange: the nodes inserted before the failure stay.
    KemList_TestText dst;
    Fill(&dst, {"end"}, ta);
    // Each insert takes two allocations, so the third falls in the insert of y, when x is already
    // in.
    ta.FailAt(3);
    EXPECT_FALSE(KemList_TestTextInsertRange(&dst, KemList_TestTextBegin(&dst), KemList_TestTextBegin(&src),
                                             KemList_TestTextEnd(&src)));
    ta.FailAt(0);
    EXPECT_EQ((std::vector<std::string>{"x", "end"}), Contents(&dst));
    KemList_TestTextDestruct(&dst);
    KemList_TestTextDestruct(&src);
}

TEST_F(TextList, SwapAndSplice)
{
    KemList_TestText a, b, e;
    Fill(&a, {"a1", "a2"}, ta);
    Fill(&b, {"b1"}, ta);
    KemList_TestTextConstructDefault(&e, ta.get());
    KemListSwap(&a, &b);
    EXPECT_EQ((std::vector<std::string>{"b1"}), Contents(&a));
    EXPECT_EQ((std::vector<std::string>{"a1", "a2"}), Contents(&b));
    KemListSwap(&a, &e);
    EXPECT_TRUE(KemList_TestTextEmpty(&a));
    EXPECT_EQ((std::vector<std::string>{"b1"}), Contents(&e));
    KemListSwap(&a, &e);
    EXPECT_EQ((std::vector<std::string>{"b1"}), Contents(&a));
    EXPECT_TRUE(KemList_TestTextEmpty(&e));

    // Allocators travel with the chains.
    KemTestAllocator other;
    KemList_TestText o;
    KemList_TestTextConstructDefault(&o, other.get());
    KemListSwap(&a, &o);
    EXPECT_EQ(other.get(), a.allocator);
    EXPECT_EQ(ta.get(), o.allocator);
    // Puts the chain of ta back into a, since the splices below need both lists on the same
    // allocator.
    KemListSwap(&a, &o);

    // Splice moves nodes without copying.
    uint64_t calls = ta.Allocations();
    KemList_TestTextSplice(&a, KemList_TestTextBegin(&a), &b, KemList_TestTextBegin(&b), KemList_TestTextEnd(&b));
    EXPECT_EQ(calls, ta.Allocations());
    EXPECT_EQ((std::vector<std::string>{"a1", "a2", "b1"}), Contents(&a));
    EXPECT_TRUE(KemList_TestTextEmpty(&b));
    // Source and target may be one list: the first node, a1, moves to the end.
    KemList_TestTextSplice(&a, KemList_TestTextEnd(&a), &a, KemList_TestTextBegin(&a),
                           KemList_TestTextNext(KemList_TestTextBegin(&a)));
    EXPECT_EQ((std::vector<std::string>{"a2", "b1", "a1"}), Contents(&a));

    // The assertion fires in a child process, so a and o are unchanged here and can be destructed
    // as usual.
    EXPECT_DEATH(KemList_TestTextSplice(&o, KemList_TestTextEnd(&o), &a, KemList_TestTextBegin(&a),
                                        KemList_TestTextEnd(&a)),
                 "Assertion failed: \\(l_->allocator == src_->allocator\\), function KemList_TestTextSplice");
    KemList_TestTextDestruct(&a);
    KemList_TestTextDestruct(&b);
    KemList_TestTextDestruct(&e);
    KemList_TestTextDestruct(&o);
}

TEST(KemListPointers, ClearLeavesPointeesAlone)
{
    KemTestAllocator ta;
    KemList_KemVoidPtr l;
    KemList_KemVoidPtrConstructDefault(&l, ta.get());
    int values[3];
    for (int& v : values)
    {
        void* p = &v;
        ASSERT_TRUE(KemList_KemVoidPtrPushBack(&l, &p));
    }
    EXPECT_EQ((std::vector<void*>{&values[0], &values[1], &values[2]}), Contents(&l));
    KemList_KemVoidPtr copy;
    ASSERT_TRUE(KemList_KemVoidPtrConstructCopy(&copy, &l));
    // The values are ints on the stack, so freeing them would be an error; the copy has nodes of
    // its own and still holds all three.
    KemList_KemVoidPtrClear(&l);
    EXPECT_TRUE(KemList_KemVoidPtrEmpty(&l));
    EXPECT_EQ(3u, KemList_KemVoidPtrSize(&copy));
    KemList_KemVoidPtrDestruct(&copy);
    EXPECT_EQ(0u, ta.LiveBlocks());
    EXPECT_EQ(0u, ta.BadFrees());
}

} // namespace
