// Fuzz target of the XML tokenizer. Each input is parsed three ways - whole, in pieces whose
// sizes come from the input itself, and one byte per source call with a suspension after
// every byte - and the three event streams, results, error texts and positions must agree.
// A handler fails on an element named "fail" so that handler failures are explored too, and
// the parser is reused for a second document after the first, as a stream connection does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Xml/KemXmlParser.h"

namespace
{

struct Run
{
    std::string events;
};

void Add(KemXmlParser* p, char kind, const KemString* a, const KemString* b = nullptr)
{
    std::string& e = static_cast<Run*>(KemXmlParserGetUserData(p))->events;
    e += kind;
    e.append(KemStringGetCStr(a), a->length);
    if (b)
    {
        e += '=';
        e.append(KemStringGetCStr(b), b->length);
    }
    e += '\n';
}

bool Start(KemXmlParser* p, const KemString* n)
{
    Add(p, '<', n);
    return !KemStringEqualCStr(n, "fail");
}
bool EndOfStart(KemXmlParser* p, const KemString* n)
{
    Add(p, '>', n);
    return true;
}
bool End(KemXmlParser* p, const KemString* n)
{
    Add(p, '/', n);
    return true;
}
bool Attribute(KemXmlParser* p, const KemString* n, const KemString* v)
{
    Add(p, '@', n, v);
    return true;
}
bool Text(KemXmlParser* p, const KemString* t)
{
    Add(p, 'T', t);
    return true;
}

struct Outcome
{
    bool ok;
    std::string events;
    std::string error;
    uint32_t line;
    uint32_t column;
};

struct Source
{
    KemXmlCharSource source;
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool waited;
};

int Next(KemXmlCharSource* s, char* out)
{
    Source* src = static_cast<Source*>(s->context);
    if (src->pos == src->size)
        return KemXmlCharSourceEnd;
    if (!src->waited)
    {
        src->waited = true;
        return KemXmlCharSourceWait;
    }
    src->waited = false;
    *out = (char)src->data[src->pos++];
    return KemXmlCharSourceByte;
}

// mode 0: whole; 1: pieces; 2: through the source.
Outcome Parse(KemXmlParser* parser, Run* run, const uint8_t* data, size_t size, int mode, const uint8_t* cuts,
              size_t cutCount)
{
    run->events.clear();
    bool ok;
    if (mode == 0)
        ok = KemXmlParserParseBytes(parser, (const char*)data, (uint32_t)size, true);
    else if (mode == 1)
    {
        ok = true;
        size_t at = 0;
        for (size_t i = 0; ok && at < size; ++i)
        {
            size_t n = cutCount ? 1 + cuts[i % cutCount] % 32 : 1;
            if (n > size - at)
                n = size - at;
            ok = KemXmlParserParseBytes(parser, (const char*)data + at, (uint32_t)n, false);
            at += n;
        }
        if (ok)
            ok = KemXmlParserParseBytes(parser, nullptr, 0, true);
    }
    else
    {
        Source src{{&Next, nullptr}, data, size, 0, false};
        src.source.context = &src;
        do
            ok = KemXmlParserParse(parser, &src.source);
        while (ok && parser->state != KEM_XML_STATE_DONE);
    }
    return {ok, run->events, std::string(KemStringGetCStr(&parser->errorText), parser->errorText.length),
            parser->line, parser->column};
}

bool Same(const Outcome& a, const Outcome& b)
{
    return a.ok == b.ok && a.events == b.events && a.error == b.error && a.line == b.line && a.column == b.column;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Documents beyond the limits only repeat the limit checks; keep runs fast.
    if (size > 64 * 1024)
        return 0;
    Run run;
    KemXmlParser parser;
    if (!KemXmlParserConstruct(&parser, 4, &run, KemAllocatorGetDefault()))
        abort();
    KemXmlParserSetStartElementHandler(&parser, &Start);
    KemXmlParserSetEndOfStartElementHandler(&parser, &EndOfStart);
    KemXmlParserSetEndElementHandler(&parser, &End);
    KemXmlParserSetAttributeHandler(&parser, &Attribute);
    KemXmlParserSetCharacterDataHandler(&parser, &Text);

    // Each run starts with a clean error text so that the three can be compared.
    Outcome whole = Parse(&parser, &run, data, size, 0, nullptr, 0);
    KemStringClear(&parser.errorText);
    Outcome pieces = Parse(&parser, &run, data, size, 1, data, size < 16 ? size : 16);
    KemStringClear(&parser.errorText);
    Outcome bytes = Parse(&parser, &run, data, size, 2, nullptr, 0);
    if (!Same(whole, pieces) || !Same(whole, bytes))
        abort();
    KemXmlParserDestruct(&parser);
    return 0;
}
