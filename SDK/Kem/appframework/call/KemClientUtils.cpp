#include "appframework/call/KemClientUtils.h"

#include <cstring>

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAppFrameworkGetLogCategory, "KemAppFramework", "Application framework")

namespace
{
void WriteEmpty(char* buffer, size_t size)
{
    if (buffer && size)
        buffer[0] = '\0';
}

// Nothing to make log-safe: "" and false.
bool Refuse(char* buffer, size_t size)
{
    KEM_LOG_WARNING(KemAppFrameworkGetLogCategory(), "No valid string to convert to unreadable");
    WriteEmpty(buffer, size);
    return false;
}

bool Unreadable(const KemString* text, char* buffer, size_t size, KemAllocator* allocator)
{
    KemString out;
    if (!KemStringConstructDefault(&out, allocator))
    {
        KEM_LOG_WARNING(KemAppFrameworkGetLogCategory(), "KemStringConstructDefault failed");
        WriteEmpty(buffer, size);
        return false;
    }
    bool ok = KemLogObfuscate(text, &out) != nullptr;
    if (!ok)
    {
        KEM_LOG_WARNING(KemAppFrameworkGetLogCategory(), "KemLogObfuscate failed");
        WriteEmpty(buffer, size);
    }
    else if (buffer && size)
        KemCStrLCopy(buffer, KemStringGetCStr(&out), size);
    // The result is the clear text when obfuscation is off.
    KemStringDestructWiped(&out);
    return ok;
}

typedef KemMapNode_KemString_KemString Node;

int32_t H(const Node* n)
{
    return n ? n->height : 0;
}

void Fix(Node* n)
{
    int32_t l = H(n->left), r = H(n->right);
    n->height = 1 + (l > r ? l : r);
}

void SetChild(Node* parent, Node** slot, Node* child)
{
    *slot = child;
    if (child)
    {
        child->parent = parent;
        child->link = slot;
    }
}

// Rotates n's left child up into n's place; returns the new subtree root.
Node* RotateRight(Node* n)
{
    Node* l = n->left;
    Node** link = n->link;
    Node* parent = n->parent;
    SetChild(n, &n->left, l->right);
    SetChild(l, &l->right, n);
    SetChild(parent, link, l);
    Fix(n);
    Fix(l);
    return l;
}

Node* RotateLeft(Node* n)
{
    Node* r = n->right;
    Node** link = n->link;
    Node* parent = n->parent;
    SetChild(n, &n->right, r->left);
    SetChild(r, &r->left, n);
    SetChild(parent, link, r);
    Fix(n);
    Fix(r);
    return r;
}

// Walks up from n restoring heights and balance; an insertion stops after the first
// rotation (the subtree is back at its old height), an erase goes on to the root.
void Rebalance(Node* n, bool afterInsert)
{
    while (n)
    {
        int32_t before = n->height;
        Fix(n);
        int32_t balance = H(n->left) - H(n->right);
        bool rotated = false;
        if (balance > 1)
        {
            if (H(n->left->left) < H(n->left->right))
                RotateLeft(n->left);
            n = RotateRight(n);
            rotated = true;
        }
        else if (balance < -1)
        {
            if (H(n->right->right) < H(n->right->left))
                RotateRight(n->right);
            n = RotateLeft(n);
            rotated = true;
        }
        if (afterInsert && (rotated || n->height == before))
            return;
        n = n->parent;
    }
}

void FreeNode(Node* n, KemAllocator* a)
{
    KemStringDestruct(&n->key);
    KemStringDestruct(&n->value);
    KemAllocatorDeallocate(a, n, (uint32_t)sizeof(Node));
}

void FreeTree(Node* n, KemAllocator* a)
{
    // Iterative, depth first: a tree of any shape costs no stack.
    while (n)
    {
        if (n->left)
            n = n->left;
        else if (n->right)
            n = n->right;
        else
        {
            Node* parent = n->parent;
            *n->link = nullptr;
            FreeNode(n, a);
            n = parent;
        }
    }
}

Node* Leftmost(Node* n)
{
    while (n && n->left)
        n = n->left;
    return n;
}

Node* Rightmost(Node* n)
{
    while (n && n->right)
        n = n->right;
    return n;
}
} // namespace

bool KemClientUtilsGetUnreadableCharInCharOut(const char* text, char* buffer, size_t size, KemAllocator* allocator)
{
    if (!text || !*text)
        return Refuse(buffer, size);
    KemString in;
    if (!KemStringConstructCStr(&in, text, allocator))
    {
        KEM_LOG_WARNING(KemAppFrameworkGetLogCategory(), "KemStringConstructDefault failed");
        WriteEmpty(buffer, size);
        return false;
    }
    bool ok = Unreadable(&in, buffer, size, allocator);
    KemStringDestructWiped(&in);
    return ok;
}

bool KemClientUtilsGetUnreadableStringInCharOut(const KemString* text, char* buffer, size_t size,
                                                KemAllocator* allocator)
{
    if (!text || KemStringGetLength(text) == 0)
        return Refuse(buffer, size);
    return Unreadable(text, buffer, size, allocator);
}

KemMap_KemString_KemString* KemMap_KemString_KemStringConstruct(KemMap_KemString_KemString* m,
                                                                KemAllocator* allocator)
{
    m->root = nullptr;
    m->size = 0;
    m->allocator = allocator;
    return m;
}

void KemMap_KemString_KemStringDestruct(KemMap_KemString_KemString* m)
{
    KemMap_KemString_KemStringClear(m);
}

void KemMap_KemString_KemStringClear(KemMap_KemString_KemString* m)
{
    FreeTree(m->root, m->allocator);
    m->root = nullptr;
    m->size = 0;
}

uint32_t KemMap_KemString_KemStringSize(const KemMap_KemString_KemString* m)
{
    return m->size;
}

KemMapNode_KemString_KemString* KemMap_KemString_KemStringFind(const KemMap_KemString_KemString* m,
                                                               const KemString* key)
{
    Node* n = m->root;
    while (n)
    {
        int c = KemStringCompare(key, &n->key);
        if (c == 0)
            return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

KemMapNode_KemString_KemString* KemMap_KemString_KemStringFindCStr(const KemMap_KemString_KemString* m,
                                                                   const char* key)
{
    Node* n = m->root;
    while (n)
    {
        // The node's key is the first operand: invert the sign.
        int c = -KemStringCompareCStr(&n->key, key);
        if (c == 0)
            return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

KemMapNode_KemString_KemString* KemMap_KemString_KemStringInsert(KemMap_KemString_KemString* m, const KemString* key,
                                                                 const KemString* value, bool* inserted)
{
    if (inserted)
        *inserted = false;
    Node* parent = nullptr;
    Node** slot = &m->root;
    while (*slot)
    {
        int c = KemStringCompare(key, &(*slot)->key);
        if (c == 0)
            return *slot;
        parent = *slot;
        slot = c < 0 ? &parent->left : &parent->right;
    }
    Node* n = static_cast<Node*>(KemAllocatorAllocate(m->allocator, (uint32_t)sizeof(Node)));
    if (!n)
        return nullptr;
    if (!KemStringConstructCStrLen(&n->key, KemStringGetCStr(key), KemStringGetLength(key), m->allocator))
    {
        KemAllocatorDeallocate(m->allocator, n, (uint32_t)sizeof(Node));
        return nullptr;
    }
    if (!KemStringConstructCStrLen(&n->value, KemStringGetCStr(value), KemStringGetLength(value), m->allocator))
    {
        KemStringDestruct(&n->key);
        KemAllocatorDeallocate(m->allocator, n, (uint32_t)sizeof(Node));
        return nullptr;
    }
    n->left = n->right = nullptr;
    n->height = 1;
    SetChild(parent, slot, n);
    if (!parent)
        n->parent = nullptr;
    ++m->size;
    Rebalance(parent, true);
    if (inserted)
        *inserted = true;
    return n;
}

KemMapNode_KemString_KemString* KemMap_KemString_KemStringErase(KemMap_KemString_KemString* m,
                                                                KemMapNode_KemString_KemString* n)
{
    Node* next = KemMap_KemString_KemStringNext(n);
    Node* from; // where rebalancing starts
    Node* r = n->left ? Rightmost(n->left) : Leftmost(n->right);
    if (!r)
    {
        from = n->parent;
        *n->link = nullptr;
    }
    else
    {
        // Unhook the replacement (it has at most one child, on the side away from n).
        Node* child = r->left ? r->left : r->right;
        from = r->parent == n ? r : r->parent;
        Node* rParent = r->parent;
        Node** rLink = r->link;
        if (rParent != n)
            SetChild(rParent, rLink, child);
        // Put r where n was, taking over n's children (minus r itself).
        Node* left = n->left == r ? child : n->left;
        Node* right = n->right == r ? child : n->right;
        if (rParent == n)
        {
            // r was n's direct child: its own other subtree stays on its side.
            if (n->left == r)
            {
                left = r->left;
                right = n->right;
            }
            else
            {
                left = n->left;
                right = r->right;
            }
        }
        SetChild(n->parent, n->link, r);
        if (!n->parent)
            r->parent = nullptr;
        SetChild(r, &r->left, left);
        SetChild(r, &r->right, right);
        Fix(r);
    }
    FreeNode(n, m->allocator);
    --m->size;
    Rebalance(from, false);
    return next;
}

KemMapNode_KemString_KemString* KemMap_KemString_KemStringFirst(const KemMap_KemString_KemString* m)
{
    return Leftmost(m->root);
}

KemMapNode_KemString_KemString* KemMap_KemString_KemStringLast(const KemMap_KemString_KemString* m)
{
    return Rightmost(m->root);
}

KemMapNode_KemString_KemString* KemMap_KemString_KemStringNext(const KemMapNode_KemString_KemString* n)
{
    if (n->right)
        return Leftmost(n->right);
    const Node* c = n;
    Node* p = n->parent;
    while (p && c == p->right)
    {
        c = p;
        p = p->parent;
    }
    return p;
}

int32_t KemMap_KemString_KemStringHeight(const KemMap_KemString_KemString* m)
{
    return H(m->root);
}
