// Test support for the generated XML message families: a fixture with a counting allocator
// and an output string, the libxml2 and xmllint checks of a document, and the
// allocation-failure walks that every family's reader, copier and assignment go through.
// Header-only; link GoogleTest and LibXml2::LibXml2; the xmllint check needs libxml2-utils.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Os/KemString.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "Xml/testing/KemLibXml2.h"

// The string's text, or "<null>" for none.
inline std::string KemXsdTestText(const KemString* s)
{
    return s ? std::string(KemStringGetCStr(s), s->length) : std::string("<null>");
}

// Expects libxml2 to accept the text as well-formed, namespace-well-formed XML.
inline void KemXsdExpectConforms(const std::string& text)
{
    std::string error;
    EXPECT_TRUE(KemLibXmlRead(text, &error)) << error << " in " << text;
}

// Expects the xmllint tool to find every text well-formed (one run over all of them).
inline void KemXsdExpectXmllintAccepts(const std::vector<std::string>& texts)
{
    KemTestTempDir folder("kem-xmllint");
    ASSERT_TRUE(folder.Ok());
    std::vector<std::string> paths;
    std::string command = "xmllint --noout";
    for (const std::string& text : texts)
    {
        paths.push_back(folder.path + "/" + std::to_string(paths.size()) + ".xml");
        FILE* file = fopen(paths.back().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
        fclose(file);
        command += " " + paths.back();
    }
    command += " 2>&1";
    std::string said;
    FILE* lint = popen(command.c_str(), "r");
    EXPECT_NE(lint, nullptr);
    if (lint)
    {
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), lint))
            said += buffer;
        EXPECT_EQ(pclose(lint), 0) << said;
    }
    for (const std::string& path : paths)
        unlink(path.c_str());
}

// Fixture: `alloc` must have nothing live and no bad frees at the end of each test; `out`
// is the string the writers fill.
class KemXsdTestFixture : public ::testing::Test
{
  protected:
    void SetUp() override { KemStringConstructDefault(&out, alloc.get()); }
    void TearDown() override
    {
        KemStringDestruct(&out);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    static void Conforms(const std::string& text) { KemXsdExpectConforms(text); }

    // Reads the text with a generated (bytes, length, allocator) reader.
    template <typename Parse>
    auto ParseWith(Parse parse, const std::string& text) -> decltype(parse(nullptr, 0u, nullptr))
    {
        return parse(text.data(), (uint32_t)text.size(), alloc.get());
    }

    // Clears `out`, runs a generated (document, namespace, compact, output) writer into it,
    // expects success and gives the text.
    template <typename Write, typename Doc>
    std::string WriteWith(Write write, const Doc* doc, bool ns, bool compact)
    {
        KemStringClear(&out);
        EXPECT_TRUE(write(doc, ns, compact, &out));
        return KemXsdTestText(&out);
    }

    // The same, and the text must also conform for libxml2.
    template <typename Write, typename Doc>
    std::string WriteConformingWith(Write write, const Doc* doc, bool ns, bool compact)
    {
        const std::string text = WriteWith(write, doc, ns, compact);
        Conforms(text);
        return text;
    }

    KemTestAllocator alloc;
    KemString out;
};

// Fails each allocation of parse() in turn. A document that still comes back must give
// `expected` through write(doc); nothing may stay allocated. Wrap the call in
// ASSERT_NO_FATAL_FAILURE.
template <typename Parse, typename Delete, typename Write>
void KemXsdWalkParseFailures(KemTestAllocator& alloc, Parse parse, Delete del, Write write,
                             const std::string& expected)
{
    const size_t live = alloc.LiveBlocks();
    const uint64_t before = alloc.Allocations();
    del(parse());
    const uint64_t total = alloc.Allocations() - before;
    for (uint64_t n = 1; n <= total; ++n)
    {
        alloc.FailAt(n);
        auto* doc = parse();
        alloc.FailAt(0);
        if (doc)
        {
            EXPECT_EQ(write(doc), expected) << "allocation " << n;
        }
        del(doc);
        ASSERT_EQ(alloc.LiveBlocks(), live) << "allocation " << n;
    }
}

// Fails each allocation of a copy construction of `reference` in turn: every one must
// report failure and leave nothing allocated. Wrap the call in ASSERT_NO_FATAL_FAILURE.
template <typename Doc, typename Copy, typename Destruct>
void KemXsdWalkCopyFailures(KemTestAllocator& alloc, const Doc* reference, Copy copy, Destruct destruct)
{
    const size_t live = alloc.LiveBlocks();
    const uint64_t before = alloc.Allocations();
    {
        Doc done;
        ASSERT_NE(copy(&done, reference), nullptr);
        destruct(&done);
    }
    const uint64_t total = alloc.Allocations() - before;
    for (uint64_t n = 1; n <= total; ++n)
    {
        alloc.FailAt(n);
        Doc failed;
        EXPECT_EQ(copy(&failed, reference), nullptr);
        alloc.FailAt(0);
        ASSERT_EQ(alloc.LiveBlocks(), live) << "allocation " << n;
    }
}

// Fails each allocation of assign(target, reference) in turn: every failure must report it
// and leave target as it was (write(target) unchanged, nothing allocated or lost); then the
// assignment works and a self-assignment changes nothing. Wrap the call in
// ASSERT_NO_FATAL_FAILURE.
template <typename Doc, typename Assign, typename Write>
void KemXsdWalkAssignFailures(KemTestAllocator& alloc, Doc* target, const Doc* reference, Assign assign, Write write)
{
    const std::string before = write(target);
    const std::string expected = write(reference);
    ASSERT_NE(before, expected);
    const size_t live = alloc.LiveBlocks();
    for (uint64_t n = 1;; ++n)
    {
        ASSERT_LT(n, 1000000u);
        alloc.FailAt(n);
        Doc* assigned = assign(target, reference);
        alloc.FailAt(0);
        if (assigned)
        {
            EXPECT_EQ(assigned, target);
            break;
        }
        ASSERT_EQ(write(target), before) << "allocation " << n;
        ASSERT_EQ(alloc.LiveBlocks(), live) << "allocation " << n;
    }
    EXPECT_EQ(write(target), expected);
    EXPECT_EQ(assign(target, target), target);
    EXPECT_EQ(write(target), expected);
}
