/*
 * Builds a list from five nodes on the stack by adding at both ends and in the middle, then takes
 * nodes out again and compares the order. The order is read as a string of node names, walked once
 * forwards and once backwards, so a link broken in one direction shows as two different strings.
 */
#include <string>

#include <gtest/gtest.h>

#include "exec_support.h"

namespace {

std::string Names(struct List *list)
{
    std::string s;
    // The walk stops at the end marker, whose ln_Succ is null, before reading its name, so an
    // empty list gives an empty string.
    for (struct Node *n = list->lh_Head; n->ln_Succ != nullptr; n = n->ln_Succ)
        s += n->ln_Name;
    std::string back;
    for (struct Node *n = list->lh_TailPred; n->ln_Pred != nullptr; n = n->ln_Pred)
        back.insert(0, n->ln_Name);
    EXPECT_EQ(s, back) << "the backward links disagree";
    return s;
}

TEST(Lists, InsertAndRemoveKeepBothDirectionsLinked)
{
    static char names[5][2] = {"a", "b", "c", "d", "e"};
    struct List list;
    struct Node n[5] = {};
    for (int i = 0; i < 5; i++)
        n[i].ln_Name = names[i];
    NewList(&list);
    EXPECT_TRUE(IsListEmpty(&list));
    EXPECT_EQ(RemHead(&list), nullptr);
    EXPECT_EQ(RemTail(&list), nullptr);

    AddTail(&list, &n[1]);
    AddHead(&list, &n[0]);
    AddTail(&list, &n[3]);
    Insert(&list, &n[2], &n[1]);
    // Inserting after the last node acts as AddTail; the list grew as b, ab, abd, abcd, abcde.
    Insert(&list, &n[4], list.lh_TailPred);
    EXPECT_EQ(Names(&list), "abcde");
    EXPECT_EQ(FindName(&list, "c"), &n[2]);
    EXPECT_EQ(FindName(&list, "x"), nullptr);

    Remove(&n[2]);
    EXPECT_EQ(n[2].ln_Succ, nullptr); // an unlinked node shows it
    EXPECT_EQ(n[2].ln_Pred, nullptr);
    EXPECT_EQ(RemHead(&list), &n[0]);
    EXPECT_EQ(RemTail(&list), &n[4]);
    EXPECT_EQ(n[4].ln_Succ, nullptr);
    EXPECT_EQ(Names(&list), "bd");
    // A null predecessor means the head of the list.
    Insert(&list, &n[0], nullptr);
    EXPECT_EQ(Names(&list), "abd");
}

} // namespace
