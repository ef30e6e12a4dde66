// Test helper: a tokenizer whose handlers record every event as a short text, and the
// ways of feeding it a document (whole, through a per-byte source, in chunks).
#pragma once

#include <string>
#include <vector>

#include "Xml/KemXmlParser.h"

struct XmlRecorder
{
    std::vector<std::string> events;
    KemXmlParser parser;
    // Handler that fails (returns false) on this event text, with an optional message.
    std::string failOn;
    std::string failMessage;

    explicit XmlRecorder(KemAllocator* allocator = KemAllocatorGetDefault())
    {
        KemXmlParserConstruct(&parser, 4, this, allocator);
        KemXmlParserSetStartElementHandler(&parser, &Start);
        KemXmlParserSetEndOfStartElementHandler(&parser, &EndOfStart);
        KemXmlParserSetEndElementHandler(&parser, &End);
        KemXmlParserSetAttributeHandler(&parser, &Attribute);
        KemXmlParserSetCharacterDataHandler(&parser, &Text);
    }
    ~XmlRecorder() { KemXmlParserDestruct(&parser); }
    XmlRecorder(const XmlRecorder&) = delete;
    XmlRecorder& operator=(const XmlRecorder&) = delete;

    std::string Error() const { return std::string(parser.errorText.data ? KemStringGetCStr(&parser.errorText) : ""); }

    static std::string Str(const KemString* s) { return std::string(KemStringGetCStr(s), s->length); }
    static bool Record(KemXmlParser* p, std::string event)
    {
        auto* self = static_cast<XmlRecorder*>(KemXmlParserGetUserData(p));
        bool fail = event == self->failOn;
        self->events.push_back(std::move(event));
        if (fail && !self->failMessage.empty())
        {
            KemString m;
            KemStringConstructCStr(&m, self->failMessage.c_str(), KemAllocatorGetDefault());
            KemXmlParserSetError(p, &m);
            KemStringDestruct(&m);
        }
        return !fail;
    }
    static bool Start(KemXmlParser* p, const KemString* n) { return Record(p, "<" + Str(n)); }
    static bool EndOfStart(KemXmlParser* p, const KemString* n) { return Record(p, ">" + Str(n)); }
    static bool End(KemXmlParser* p, const KemString* n) { return Record(p, "/" + Str(n)); }
    static bool Attribute(KemXmlParser* p, const KemString* n, const KemString* v)
    {
        return Record(p, "@" + Str(n) + "=" + Str(v));
    }
    static bool Text(KemXmlParser* p, const KemString* t) { return Record(p, "T" + Str(t)); }
};

// A source over a string that hands out at most `chunk` bytes before reporting Wait once,
// then End after the last byte (or Wait when `last` is false).
struct ChunkSource
{
    KemXmlCharSource source;
    std::string data;
    size_t pos = 0;
    size_t chunk;
    size_t sinceWait = 0;
    bool last;

    ChunkSource(std::string d, size_t c, bool l = true) : data(std::move(d)), chunk(c), last(l)
    {
        source.next = &Next;
        source.context = this;
    }
    static int Next(KemXmlCharSource* s, char* out)
    {
        auto* self = static_cast<ChunkSource*>(s->context);
        if (self->pos == self->data.size())
            return self->last ? KemXmlCharSourceEnd : KemXmlCharSourceWait;
        if (self->chunk && self->sinceWait == self->chunk)
        {
            self->sinceWait = 0;
            return KemXmlCharSourceWait;
        }
        ++self->sinceWait;
        *out = self->data[self->pos++];
        return KemXmlCharSourceByte;
    }
};

// Parses the whole document through a source; returns Parse's final result. With chunk
// set, Parse is called again after every Wait until the source is used up.
inline bool ParseThroughSource(XmlRecorder& r, const std::string& doc, size_t chunk = 0)
{
    ChunkSource cs(doc, chunk);
    for (;;)
    {
        bool ok = KemXmlParserParse(&r.parser, &cs.source);
        if (!ok || r.parser.state == KEM_XML_STATE_DONE)
            return ok;
    }
}

// Parses through ParseBytes in pieces of `chunk` bytes (0: whole).
inline bool ParseInPieces(XmlRecorder& r, const std::string& doc, size_t chunk = 0)
{
    if (chunk == 0)
        return KemXmlParserParseBytes(&r.parser, doc.data(), (uint32_t)doc.size(), true);
    for (size_t i = 0; i < doc.size(); i += chunk)
    {
        size_t n = std::min(chunk, doc.size() - i);
        if (!KemXmlParserParseBytes(&r.parser, doc.data() + i, (uint32_t)n, false))
            return false;
    }
    return KemXmlParserParseBytes(&r.parser, nullptr, 0, true);
}
