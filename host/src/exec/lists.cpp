// Doubly linked lists with the platform's header trick: the List header is
// both the predecessor of the first node (lh_Head, lh_Tail as a Node) and the
// successor of the last (lh_Tail, lh_TailPred as a Node).
#include <cstring>

#include "internal.h"

namespace {

// The header is read and written as nodes, so the links are accessed through
// a type that may alias the List record (and any node).
#if EXEC_PACK2
#pragma pack(push, 2)
#endif
struct __attribute__((may_alias)) ANode {
    ANode *ln_Succ;
    ANode *ln_Pred;
};
#if EXEC_PACK2
#pragma pack(pop)
#endif
static_assert(offsetof(struct Node, ln_Succ) == offsetof(ANode, ln_Succ) &&
              offsetof(struct Node, ln_Pred) == offsetof(ANode, ln_Pred));
static_assert(offsetof(struct List, lh_Head) == offsetof(ANode, ln_Succ) &&
              offsetof(struct List, lh_TailPred) - offsetof(struct List, lh_Tail) == offsetof(ANode, ln_Pred));

ANode *AsNode(void *node)
{
    return static_cast<ANode *>(node);
}

struct Node *AsPlain(ANode *node)
{
    return reinterpret_cast<struct Node *>(node);
}

ANode *HeadNode(struct List *list)
{
    return AsNode(list);
}

ANode *TailNode(struct List *list)
{
    return AsNode(reinterpret_cast<UBYTE *>(list) + offsetof(struct List, lh_Tail));
}

// Links `node` between `pred` and `succ`.
void Link(ANode *pred, ANode *node, ANode *succ)
{
    node->ln_Succ = succ;
    node->ln_Pred = pred;
    pred->ln_Succ = node;
    succ->ln_Pred = node;
}

} // namespace

VOID NewList(struct List *list)
{
    HeadNode(list)->ln_Succ = TailNode(list);
    TailNode(list)->ln_Succ = nullptr;
    TailNode(list)->ln_Pred = HeadNode(list);
}

VOID AddHead(struct List *list, struct Node *node)
{
    ANode *head = HeadNode(list);
    Link(head, AsNode(node), head->ln_Succ);
}

VOID AddTail(struct List *list, struct Node *node)
{
    ANode *tail = TailNode(list);
    Link(tail->ln_Pred, AsNode(node), tail);
}

VOID Insert(struct List *list, struct Node *node, struct Node *pred)
{
    if (pred == nullptr) {
        AddHead(list, node);
        return;
    }
    ANode *p = AsNode(pred);
    if (p->ln_Succ == nullptr) // `pred` is the list's tail node: append
        Link(p->ln_Pred, AsNode(node), p);
    else
        Link(p, AsNode(node), p->ln_Succ);
}

// Unlinks the node and clears its links, so that a node that is on no list
// can be told from one that is (PutMsg and SendIO rely on it).
VOID Remove(struct Node *node)
{
    ANode *n = AsNode(node);
    if (n->ln_Succ == nullptr || n->ln_Pred == nullptr)
        host::Fatal("Remove of a node that is on no list (%p)", static_cast<void *>(node));
    n->ln_Pred->ln_Succ = n->ln_Succ;
    n->ln_Succ->ln_Pred = n->ln_Pred;
    n->ln_Succ = nullptr;
    n->ln_Pred = nullptr;
}

struct Node *RemHead(struct List *list)
{
    ANode *first = HeadNode(list)->ln_Succ;
    if (first->ln_Succ == nullptr) // only the tail node: empty
        return nullptr;
    Remove(AsPlain(first));
    return AsPlain(first);
}

struct Node *RemTail(struct List *list)
{
    ANode *last = TailNode(list)->ln_Pred;
    if (last->ln_Pred == nullptr) // only the header: empty
        return nullptr;
    Remove(AsPlain(last));
    return AsPlain(last);
}

// Searches from the list header or from a node: the search starts after it,
// so a caller can go on from the last match.
struct Node *FindName(struct List *list, CONST_STRPTR name)
{
    for (ANode *n = HeadNode(list)->ln_Succ; n->ln_Succ != nullptr; n = n->ln_Succ) {
        const char *nodeName = AsPlain(n)->ln_Name;
        if (nodeName != nullptr && std::strcmp(nodeName, name) == 0)
            return AsPlain(n);
    }
    return nullptr;
}
