// Tokenizer events per second on a SCIP-sized document (a commands packet with a
// capability description, about 4 KB), next to expat on the same bytes. Both count the
// same kinds of events: start and end of elements, attributes and character data.
#include <benchmark/benchmark.h>

#include <expat.h>

#include <cstdio>
#include <string>

#include "Xml/KemXmlParser.h"

namespace
{

std::string ScipDocument()
{
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<packet src=\"scip:ep-4711@192.0.2.10:5060;transport=tls\" "
                    "dst=\"scip:router@198.51.100.7:443;transport=tls\" seq=\"182\">\n"
                    " <commands version=\"1\" from=\"scip:ep-4711@192.0.2.10\">\n"
                    "  <initiate>\n"
                    "   <dialogId><local>17</local><remote>4</remote></dialogId>\n"
                    "   <auth algorithm=\"hmac-sha1\">bWVzc2FnZSBhdXRoZW50aWNhdGlvbiB0b2tlbg==</auth>\n"
                    "   <scel version=\"1\">\n";
    for (int m = 0; m < 3; ++m)
    {
        char buf[512];
        snprintf(buf, sizeof(buf),
                 "    <media id=\"%d\" type=\"%s\" dir=\"sendrecv\">\n"
                 "     <srtp suite=\"AES_CM_128_HMAC_SHA1_80\" key=\"d0RmdHZ3cjZjL3RLN2x6bWFXZ0x3Q0JRa2pMTQ==\"/>\n",
                 m, m == 0 ? "audio" : "video");
        d += buf;
        for (int c = 0; c < 4; ++c)
        {
            snprintf(buf, sizeof(buf),
                     "     <candidate foundation=\"%d\" component=\"1\" transport=\"udp\" priority=\"%u\" "
                     "address=\"192.0.2.%d\" port=\"%d\" type=\"host\"/>\n",
                     c, 2130706431u - (unsigned)c, 10 + c, 50000 + m * 10 + c);
            d += buf;
        }
        for (int s = 0; s < 3; ++s)
        {
            snprintf(buf, sizeof(buf),
                     "     <source id=\"%d\" ssrc=\"%u\"><show><ws>%d</ws><fps>30</fps><pr>27648000</pr>"
                     "<res><w>1280</w><h>720</h></res></show><name>Camera &amp; mic %d</name></source>\n",
                     s, 305419896u + (unsigned)s, 8 + s, s);
            d += buf;
        }
        d += "    </media>\n";
    }
    d += "   </scel>\n  </initiate>\n </commands>\n</packet>\n";
    return d;
}

const std::string& Document()
{
    static const std::string d = ScipDocument();
    return d;
}

struct Counts
{
    int64_t events = 0;
};

bool KemStart(KemXmlParser* p, const KemString*)
{
    ++static_cast<Counts*>(KemXmlParserGetUserData(p))->events;
    return true;
}
bool KemAttr(KemXmlParser* p, const KemString*, const KemString*)
{
    ++static_cast<Counts*>(KemXmlParserGetUserData(p))->events;
    return true;
}
bool KemText(KemXmlParser* p, const KemString* t)
{
    if (t->length)
        ++static_cast<Counts*>(KemXmlParserGetUserData(p))->events;
    return true;
}

void InstallKemHandlers(KemXmlParser* p)
{
    KemXmlParserSetStartElementHandler(p, &KemStart);
    KemXmlParserSetEndElementHandler(p, &KemStart);
    KemXmlParserSetAttributeHandler(p, &KemAttr);
    KemXmlParserSetCharacterDataHandler(p, &KemText);
}

void Finish(benchmark::State& state, const Counts& counts)
{
    state.SetItemsProcessed(counts.events);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)Document().size());
}

// Whole text in one call.
void BM_KemXmlTokenizerWhole(benchmark::State& state)
{
    const std::string& d = Document();
    Counts counts;
    KemXmlParser parser;
    KemXmlParserConstruct(&parser, 4, &counts, KemAllocatorGetDefault());
    InstallKemHandlers(&parser);
    for (auto _ : state)
    {
        if (!KemXmlParserParseBytes(&parser, d.data(), (uint32_t)d.size(), true))
            state.SkipWithError("parse failed");
    }
    KemXmlParserDestruct(&parser);
    Finish(state, counts);
}
BENCHMARK(BM_KemXmlTokenizerWhole);

struct TextSource
{
    KemXmlCharSource source;
    const std::string* text;
    size_t pos;
};

int NextByte(KemXmlCharSource* s, char* out)
{
    TextSource* t = static_cast<TextSource*>(s->context);
    if (t->pos == t->text->size())
        return KemXmlCharSourceEnd;
    *out = (*t->text)[t->pos++];
    return KemXmlCharSourceByte;
}

// Through a character source, one call per byte (the path of a whole-text reader).
void BM_KemXmlTokenizerSource(benchmark::State& state)
{
    const std::string& d = Document();
    Counts counts;
    KemXmlParser parser;
    KemXmlParserConstruct(&parser, 4, &counts, KemAllocatorGetDefault());
    InstallKemHandlers(&parser);
    for (auto _ : state)
    {
        TextSource src{{&NextByte, nullptr}, &d, 0};
        src.source.context = &src;
        if (!KemXmlParserParse(&parser, &src.source))
            state.SkipWithError("parse failed");
    }
    KemXmlParserDestruct(&parser);
    Finish(state, counts);
}
BENCHMARK(BM_KemXmlTokenizerSource);

void XMLCALL ExpatStart(void* user, const XML_Char*, const XML_Char** attrs)
{
    Counts* c = static_cast<Counts*>(user);
    ++c->events;
    for (int i = 0; attrs[i]; i += 2)
        ++c->events;
}
void XMLCALL ExpatEnd(void* user, const XML_Char*)
{
    ++static_cast<Counts*>(user)->events;
}
void XMLCALL ExpatText(void* user, const XML_Char*, int)
{
    ++static_cast<Counts*>(user)->events;
}

void BM_ExpatWhole(benchmark::State& state)
{
    const std::string& d = Document();
    Counts counts;
    XML_Parser p = XML_ParserCreate("UTF-8");
    for (auto _ : state)
    {
        XML_ParserReset(p, "UTF-8");
        XML_SetUserData(p, &counts);
        XML_SetElementHandler(p, &ExpatStart, &ExpatEnd);
        XML_SetCharacterDataHandler(p, &ExpatText);
        if (XML_Parse(p, d.data(), (int)d.size(), 1) != XML_STATUS_OK)
            state.SkipWithError("parse failed");
    }
    XML_ParserFree(p);
    Finish(state, counts);
}
BENCHMARK(BM_ExpatWhole);

} // namespace
