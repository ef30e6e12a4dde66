#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "ProtocolStack/KemUri.h"

namespace
{

std::string Str(const KemString* s)
{
    return std::string(KemStringGetCStr(s), s->length);
}

std::string Text(const KemUri* u)
{
    KemString s;
    KemStringConstructDefault(&s, KemAllocatorGetDefault());
    EXPECT_TRUE(KemUriToString(u, &s));
    std::string r = Str(&s);
    KemStringDestruct(&s);
    return r;
}

std::string Params(const KemUri* u)
{
    std::string r;
    for (const KemUriParameter* p = u->parameters.begin; p != u->parameters.end; ++p)
        r += "[" + Str(&p->first) + "=" + Str(&p->second) + "]";
    return r;
}

// A URI that cleans up after itself.
struct Uri
{
    KemUri u;
    bool ok;
    explicit Uri(const char* text, KemAllocator* a = KemAllocatorGetDefault())
        : ok(KemUriConstructCStr(&u, text, a) != nullptr)
    {
    }
    ~Uri()
    {
        if (ok)
            KemUriDestruct(&u);
    }
};

struct ParseCase
{
    const char* text;
    const char* scheme;
    const char* user;
    const char* host;
    uint32_t port;
    const char* params;
    const char* written; // null: the text itself
    const char* hostPort;
};

const ParseCase kParseCases[] = {
    {"scip:ep1@10.0.0.1:5060;transport=tcp", "scip", "ep1", "10.0.0.1", 5060, "[transport=tcp]", nullptr,
     "10.0.0.1:5060"},
    {"cmcp:router.example.com", "cmcp", "", "router.example.com", 0, "", nullptr, "router.example.com:0"},
    {"scip:h:0", "scip", "", "h", 0, "", "scip:h", "h:0"},
    {"scip:[2001:db8::1]:443;transport=tls", "scip", "", "[2001:db8::1]", 443, "[transport=tls]", nullptr,
     "[2001:db8::1]:443"},
    // A bracketed IPv6 host without a port is the whole host, not "[:" with port 1.
    {"scip:[::1]", "scip", "", "[::1]", 0, "", nullptr, "[::1]:0"},
    {"scip:u@[::1];a=b", "scip", "u", "[::1]", 0, "[a=b]", nullptr, "[::1]:0"},
    {":host", "", "", "host", 0, "", nullptr, "host:0"},
    {"s:a@b@c:x", "s", "a", "b@c", 0, "", "s:a@b@c", "b@c:0"},
    {"s:h:12ab", "s", "", "h", 12, "", "s:h:12", "h:12"},
    {"s:h:99999999999", "s", "", "h", 0, "", "s:h", "h:0"},
    {"s:h;;flag;a=1=2;a=3;=v", "s", "", "h", 0, "[a=1=2][a=3][=v]", "s:h;a=1=2;a=3;=v", "h:0"},
    {"S:U@H", "S", "U", "H", 0, "", nullptr, "H:0"},
};

TEST(KemUri, ParseAndWriteTable)
{
    for (const ParseCase& c : kParseCases)
    {
        SCOPED_TRACE(c.text);
        Uri u(c.text);
        ASSERT_TRUE(u.ok);
        EXPECT_EQ(Str(&u.u.scheme), c.scheme);
        EXPECT_EQ(Str(&u.u.user), c.user);
        EXPECT_EQ(Str(&u.u.host), c.host);
        EXPECT_EQ(u.u.port, c.port);
        EXPECT_EQ(Params(&u.u), c.params);
        const std::string written = c.written ? c.written : c.text;
        EXPECT_EQ(Text(&u.u), written);
        char buffer[300];
        EXPECT_EQ(KemUriFormat(&u.u, buffer, sizeof(buffer)), written.size());
        EXPECT_EQ(std::string(buffer), written);
        EXPECT_EQ(Str(KemUriGetHostPort(&u.u)), c.hostPort);
        // The written form parses back to an equal URI.
        Uri again(written.c_str());
        ASSERT_TRUE(again.ok);
        EXPECT_TRUE(KemUriEqual(&u.u, &again.u));
    }
}

TEST(KemUri, RejectedTexts)
{
    const std::string max(KEM_URI_MAX_TEXT_LENGTH - 2, 'h');
    Uri fits(("s:" + max).c_str());
    EXPECT_TRUE(fits.ok);
    Uri tooLong(("s:" + max + "h").c_str());
    EXPECT_FALSE(tooLong.ok);
    Uri noColon("scip-router");
    EXPECT_FALSE(noColon.ok);
    KemUri u;
    EXPECT_EQ(KemUriConstructCStr(&u, nullptr, KemAllocatorGetDefault()), nullptr);
}

TEST(KemUri, ConstructorsAndAddressForms)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemUri scip, cmcp;
    ASSERT_NE(KemUriConstructScip(&scip, "ep", "host", 5060, "tcp", a), nullptr);
    ASSERT_NE(KemUriConstructCmcp(&cmcp, nullptr, "host", 0, "tls", a), nullptr);
    EXPECT_EQ(Text(&scip), "scip:ep@host:5060;transport=tcp");
    EXPECT_EQ(Text(&cmcp), "cmcp:host;transport=tls");
    ASSERT_NE(KemUriGetParameter(&scip, "transport"), nullptr);
    EXPECT_EQ(Str(KemUriGetParameter(&scip, "transport")), "tcp");
    EXPECT_EQ(KemUriGetParameter(&scip, "Transport"), nullptr);

    char buffer[64];
    EXPECT_EQ(KemUriFormatAddress(&scip, buffer, sizeof(buffer)), 12u);
    EXPECT_STREQ(buffer, "ep@host:5060");
    KemString s;
    KemStringConstructCStr(&s, "old", a);
    EXPECT_TRUE(KemUriGetAddressString(&cmcp, &s));
    EXPECT_EQ(Str(&s), "host");
    EXPECT_TRUE(KemUriAppendToString(&cmcp, &s));
    EXPECT_EQ(Str(&s), "hostcmcp:host;transport=tls");
    KemStringDestruct(&s);

    // Bounded writing cuts and terminates, whatever the size.
    const std::string full = "scip:ep@host:5060;transport=tcp";
    for (size_t size = 1; size <= full.size() + 1; ++size)
    {
        std::vector<char> small(size, 'X');
        size_t n = KemUriFormat(&scip, small.data(), size);
        ASSERT_EQ(n, std::min(size - 1, full.size()));
        ASSERT_EQ(std::string(small.data()), full.substr(0, n));
    }
    EXPECT_EQ(KemUriFormat(&scip, nullptr, 0), 0u);

    KemUriDestruct(&scip);
    KemUriDestruct(&cmcp);
}

TEST(KemUri, HostPortIsCachedOnFirstRequest)
{
    Uri u("scip:h:1");
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(Str(KemUriGetHostPort(&u.u)), "h:1");
    u.u.port = 2;
    KemStringAssignCStr(&u.u.host, "other");
    EXPECT_EQ(Str(KemUriGetHostPort(&u.u)), "h:1");
    // Copies carry the cache along.
    KemUri copy;
    ASSERT_NE(KemUriConstructCopy(&copy, &u.u), nullptr);
    EXPECT_EQ(copy.hostPortValid, 1u);
    EXPECT_EQ(Str(KemUriGetHostPort(&copy)), "h:1");
    KemUriDestruct(&copy);
}

TEST(KemUri, EqualityOrderAndHashAgree)
{
    struct Pair
    {
        const char* a;
        const char* b;
        bool equal;
    };
    const Pair pairs[] = {
        {"SCIP:ep@Router.Example:5060;transport=tcp", "scip:ep@router.example:5060;transport=tcp", true},
        {"scip:EP@h", "scip:ep@h", false},
        {"scip:h;a=1;b=2", "scip:h;b=2;a=1", false},
        {"scip:h;a=1", "scip:h;a=1;b=2", false},
        {"scip:h;t=TCP", "scip:h;t=tcp", false},
        {"scip:h:1", "scip:h:2", false},
        {"scip:h", "cmcp:h", false},
    };
    for (const Pair& p : pairs)
    {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        Uri a(p.a), b(p.b);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(KemUriEqual(&a.u, &b.u), p.equal);
        EXPECT_EQ(KemUriEqual(&b.u, &a.u), p.equal);
        if (p.equal)
        {
            EXPECT_EQ(KemUriHash(&a.u), KemUriHash(&b.u));
            EXPECT_FALSE(KemUriLess(&a.u, &b.u));
            EXPECT_FALSE(KemUriLess(&b.u, &a.u));
        }
        else
        {
            EXPECT_NE(KemUriLess(&a.u, &b.u), KemUriLess(&b.u, &a.u));
        }
    }

    // The order is a strict weak order consistent with equality even when case differs,
    // so sorting mixed-case URIs is safe: neither less nor greater exactly when equal.
    const char* texts[] = {"a:h", "B:h", "A:h", "b:h", "a:H", "a:u@h", "a:U@h", "a:h:1", "a:h;p=1", "a:h;p=1;q=2",
                           "a:h;p=0", "[:x", "a:[::1]", "a:[::1]:1", "_:h", "Z:h", "z:h"};
    std::vector<Uri*> uris;
    for (const char* t : texts)
    {
        uris.push_back(new Uri(t));
        ASSERT_TRUE(uris.back()->ok) << t;
    }
    for (Uri* x : uris)
        for (Uri* y : uris)
        {
            bool lt = KemUriLess(&x->u, &y->u);
            bool gt = KemUriLess(&y->u, &x->u);
            EXPECT_FALSE(lt && gt);
            EXPECT_EQ(!lt && !gt, KemUriEqual(&x->u, &y->u)) << Text(&x->u) << " / " << Text(&y->u);
            for (Uri* z : uris)
            {
                if (lt && KemUriLess(&y->u, &z->u))
                {
                    EXPECT_TRUE(KemUriLess(&x->u, &z->u));
                }
            }
        }
    KemVector_KemUri v;
    KemVector_KemUriConstructDefault(&v, KemAllocatorGetDefault());
    for (Uri* x : uris)
        ASSERT_TRUE(KemVector_KemUriPushBack(&v, &x->u));
    KemVector_KemUriSort(&v);
    for (uint32_t i = 1; i < KemVector_KemUriSize(&v); ++i)
        EXPECT_FALSE(KemUriLess(KemVector_KemUriAt(&v, i), KemVector_KemUriAt(&v, i - 1)));
    KemVector_KemUri w;
    ASSERT_NE(KemVector_KemUriConstructCopy(&w, &v), nullptr);
    EXPECT_TRUE(KemVector_KemUriEqual(&w, &v));
    KemVector_KemUriPopBack(&w);
    EXPECT_FALSE(KemVector_KemUriEqual(&w, &v));
    KemVector_KemUriDestruct(&w);
    KemVector_KemUriDestruct(&v);
    for (Uri* x : uris)
        delete x;
}

TEST(KemUri, AllocationFailuresLeaveNothingBehind)
{
    const char* text = "scip:user@host:5060;transport=tcp;x=y";
    // Parse, copy and assign, failing the 1st, 2nd ... allocation until each succeeds.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator t;
        t.FailAt(n);
        KemUri u;
        if (!KemUriConstructCStr(&u, text, t.get()))
        {
            EXPECT_EQ(t.LiveBlocks(), 0u) << n;
            continue;
        }
        EXPECT_EQ(Text(&u), text);
        KemUriDestruct(&u);
        EXPECT_EQ(t.LiveBlocks(), 0u);
        EXPECT_EQ(t.BadFrees(), 0u);
        EXPECT_GT(n, 5u);
        break;
    }
    KemTestAllocator source;
    KemUri original;
    ASSERT_NE(KemUriConstructCStr(&original, text, source.get()), nullptr);
    KemUriGetHostPort(&original);
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator t;
        KemUri target;
        ASSERT_NE(KemUriConstructCStr(&target, "cmcp:old;k=v", t.get()), nullptr);
        t.FailAt(n);
        bool ok = KemUriAssign(&target, &original);
        // A failed assignment leaves the target as it was.
        EXPECT_EQ(Text(&target), ok ? std::string(text) : std::string("cmcp:old;k=v"));
        if (ok)
        {
            EXPECT_TRUE(KemUriEqual(&target, &original));
            EXPECT_EQ(Str(KemUriGetHostPort(&target)), "host:5060");
        }
        KemUriDestruct(&target);
        // Every member of the target came from the target's own allocator.
        EXPECT_EQ(t.LiveBlocks(), 0u);
        EXPECT_EQ(t.BadFrees(), 0u);
        if (ok)
            break;
    }
    uint64_t before = source.LiveBlocks();
    for (uint64_t n = 1;; ++n)
    {
        source.FailAt(n);
        KemUri copy;
        bool ok = KemUriConstructCopy(&copy, &original) != nullptr;
        source.FailAt(0);
        if (ok)
        {
            EXPECT_TRUE(KemUriEqual(&copy, &original));
            KemUriDestruct(&copy);
        }
        EXPECT_EQ(source.LiveBlocks(), before);
        if (ok)
            break;
    }
    KemUriDestruct(&original);
    EXPECT_EQ(source.LiveBlocks(), 0u);
}

} // namespace
