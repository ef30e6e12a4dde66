// Test support: reads a document with libxml2, an independent conforming XML reader, so
// that tests can prove that what the writers produce is well-formed XML 1.0 (namespaces
// included) and that its decoded values are the ones written. Header-only; link
// LibXml2::LibXml2.
#pragma once

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

struct KemLibXmlDocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
typedef std::unique_ptr<xmlDoc, KemLibXmlDocFree> KemLibXmlDoc;

// The document, or null with the reason in *error when libxml2 does not accept it as
// well-formed and namespace-well-formed.
inline KemLibXmlDoc KemLibXmlRead(const std::string& text, std::string* error)
{
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text.data(), (int)text.size());
    if (!ctxt)
    {
        *error = "no parser context";
        return nullptr;
    }
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt);
    KemLibXmlDoc doc(ctxt->myDoc);
    const bool ok = ctxt->wellFormed && ctxt->nsWellFormed && doc;
    if (!ok)
    {
        const xmlError* e = xmlCtxtGetLastError(ctxt);
        *error = e && e->message ? e->message : "not well-formed";
        doc.reset();
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

// The decoded text content of a node (its character data and that of its descendants).
inline std::string KemLibXmlText(xmlNode* node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string s = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return s;
}

// The decoded value of an attribute, and whether it exists.
inline bool KemLibXmlAttribute(xmlNode* node, const char* name, std::string* value)
{
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!v)
        return false;
    *value = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return true;
}

// The first child element with the given local name, or null.
inline xmlNode* KemLibXmlChild(xmlNode* node, const char* name)
{
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            return c;
    return nullptr;
}
