/*
 * Exercises the two ways entries leave the undo stack: Detach strips chosen items out of all
 * entries, Pop takes whole entries from the newest end.
 */
#include "uUndoStack.h"

#include <gtest/gtest.h>

namespace
{
// Entries only point to items; the detach compares the pointers.
TFileInfo* Fake(std::uintptr_t AId)
{
    // Times 64 gives each id its own non-null address, 1 becoming 64 and 3 becoming 192; nothing
    // may dereference it.
    return reinterpret_cast<TFileInfo*>(AId * 64);
}
}

TEST(UndoStack, DetachTakesTheItemsOutAndDropsTheEntriesLeftEmpty)
{
    TUndoStack stack;
    stack.Push({raMoveToTrash, {Fake(1), Fake(2)}});
    stack.Push({raRename, {Fake(3)}});
    stack.Push({raRemoveByFolder, {Fake(4), Fake(3), Fake(5)}});

    // Item 3 sits in two entries: the raRename entry held nothing else and goes, the last keeps 4
    // and 5 in order.
    stack.Detach([](const TFileInfo* AItem) { return AItem == Fake(3) || AItem == Fake(1); });

    ASSERT_EQ(stack.Entries().size(), 2u);
    EXPECT_EQ(stack.Entries()[0].ResolveAction, raMoveToTrash);
    EXPECT_EQ(stack.Entries()[0].ItemsProcessed, (std::vector<TFileInfo*>{Fake(2)}));
    EXPECT_EQ(stack.Entries()[1].ResolveAction, raRemoveByFolder);
    EXPECT_EQ(stack.Entries()[1].ItemsProcessed, (std::vector<TFileInfo*>{Fake(4), Fake(5)}));
}

TEST(UndoStack, PopTakesTheNewestAndAnEmptyStackAnswersAnEmptyEntry)
{
    TUndoStack stack;
    stack.Push({raMoveToTrash, {Fake(1)}});
    stack.Push({raRename, {Fake(2)}});
    EXPECT_EQ(stack.Pop().ResolveAction, raRename);
    EXPECT_EQ(stack.Pop().ResolveAction, raMoveToTrash);
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_TRUE(stack.Pop().ItemsProcessed.empty());
}
