// Test support of the conference-server message families: every written document is read by
// libxml2 and expat, independent conforming readers, and their element trees must agree; the
// data buffers their binary elements carry.
// Header-only; link LibXml2::LibXml2 and EXPAT::EXPAT.
#pragma once

#include <gtest/gtest.h>

#include <expat.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Xml/testing/KemLibXml2.h"

namespace kem_cs_test
{

// A data buffer holding bytes, for the duration of a test.
struct Buffer
{
    KemDataBuffer b;
    explicit Buffer(const std::string& bytes)
    {
        KemDataBufferConstruct(&b, uint32_t(bytes.size()) + 1, KemAllocatorGetDefault());
        memcpy(b.data, bytes.data(), bytes.size());
        b.length = uint32_t(bytes.size());
    }
    ~Buffer() { KemDataBufferDestruct(&b); }
};

// An element tree as a flat text: "<name>" for each start, decoded text, "</>" for each end.
inline std::string LibXmlTree(xmlNode* node)
{
    std::string out;
    for (xmlNode* n = node; n; n = n->next)
    {
        if (n->type == XML_ELEMENT_NODE)
        {
            out += "<" + std::string(reinterpret_cast<const char*>(n->name)) + ">";
            out += LibXmlTree(n->children);
            out += "</>";
        }
        else if (n->type == XML_TEXT_NODE)
            out += KemLibXmlText(n);
    }
    return out;
}

inline std::string ExpatTree(const std::string& text, bool* ok)
{
    struct State
    {
        std::string out;
    } state;
    XML_Parser p = XML_ParserCreateNS(nullptr, '|');
    XML_SetUserData(p, &state);
    XML_SetElementHandler(
        p,
        [](void* d, const XML_Char* name, const XML_Char**) {
            std::string n = name;
            const size_t bar = n.rfind('|');
            static_cast<State*>(d)->out += "<" + (bar == std::string::npos ? n : n.substr(bar + 1)) + ">";
        },
        [](void* d, const XML_Char*) { static_cast<State*>(d)->out += "</>"; });
    XML_SetCharacterDataHandler(
        p, [](void* d, const XML_Char* s, int len) { static_cast<State*>(d)->out.append(s, size_t(len)); });
    *ok = XML_Parse(p, text.data(), int(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return state.out;
}

// Both readers accept the text and see the same tree.
inline void ExpectReadersAgree(const std::string& text)
{
    std::string error;
    KemLibXmlDoc doc = KemLibXmlRead(text, &error);
    ASSERT_TRUE(doc) << error << "\n" << text;
    bool ok = false;
    const std::string expat = ExpatTree(text, &ok);
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(LibXmlTree(xmlDocGetRootElement(doc.get())), expat);
}

// The document as libxml2 writes it back: as read, with the root's namespace taken off, and
// with one more namespace declared on the root. Readers must decode all three alike.
inline std::vector<std::string> LibXmlRewrites(const std::string& original)
{
    std::vector<std::string> out;
    for (int variant = 0; variant < 3; ++variant)
    {
        std::string error;
        KemLibXmlDoc doc = KemLibXmlRead(original, &error);
        EXPECT_TRUE(doc) << error;
        if (!doc)
            return out;
        xmlNode* root = xmlDocGetRootElement(doc.get());
        if (variant == 1)
            xmlSetNs(root, nullptr);
        if (variant == 2)
            xmlNewNs(root, reinterpret_cast<const xmlChar*>("urn:example:other"), reinterpret_cast<const xmlChar*>("o"));
        xmlChar* dumped = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc.get(), &dumped, &size);
        out.emplace_back(reinterpret_cast<const char*>(dumped), size_t(size));
        xmlFree(dumped);
    }
    return out;
}

} // namespace kem_cs_test
