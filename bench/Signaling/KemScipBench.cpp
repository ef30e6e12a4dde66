// A typical SCIP sessionInitiate (compact, as the stack sends it): read into records,
// written back, and tokenized by expat for comparison. Items processed = documents.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <string>

#include "Signaling/KemScip.h"

namespace
{

const char kSessionInitiate[] =
    "<commands version=\"1\"><from>scip:alice@zivra.example</from>"
    "<command><dialogId><local>1042</local></dialogId><auth algorithm=\"hmac-sha1\">dGhpcyBpcyBhIHRva2Vu</auth>"
    "<sInit><dt>Alice Example</dt><conf>scip:room-17@zivra.example</conf>"
    "<caps><media id=\"1\" type=\"audio\"><codec name=\"opus\" pt=\"111\" rate=\"48000\"/>"
    "<codec name=\"speex\" pt=\"98\" rate=\"16000\"/><cand foundation=\"1\" addr=\"192.0.2.10\" port=\"50000\"/></media>"
    "<media id=\"2\" type=\"video\"><codec name=\"H264-SVC\" pt=\"96\"/><res w=\"1280\" h=\"720\" fps=\"30\"/>"
    "<cand foundation=\"1\" addr=\"192.0.2.10\" port=\"50002\"/></media></caps>"
    "<id><n>ZivraDesktop</n><v>5.1.0.42</v></id><id><n>KemSdk</n><v>5.1</v></id>"
    "<exp>3600</exp><ff>false</ff><to>scip:room-17@zivra.example</to><epId>EP-7f3a9c</epId></sInit>"
    "</command></commands>";

void BM_ScipParse(benchmark::State& state)
{
    const uint32_t length = (uint32_t)strlen(kSessionInitiate);
    for (auto _ : state)
    {
        KemScipCommands* doc = KemScipCommandsParse(kSessionInitiate, length, KemAllocatorGetDefault());
        benchmark::DoNotOptimize(doc);
        KemScipCommandsDelete(doc);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_ScipParse);

void BM_ScipWrite(benchmark::State& state)
{
    KemScipCommands* doc = KemScipCommandsParseCStr(kSessionInitiate, KemAllocatorGetDefault());
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    for (auto _ : state)
    {
        KemStringClear(&out);
        if (!KemScipCommandsWriteDocument(doc, false, true, &out))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * out.length);
    KemStringDestruct(&out);
    KemScipCommandsDelete(doc);
}
BENCHMARK(BM_ScipWrite);

void BM_ScipParseAndWrite(benchmark::State& state)
{
    const uint32_t length = (uint32_t)strlen(kSessionInitiate);
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    for (auto _ : state)
    {
        KemScipCommands* doc = KemScipCommandsParse(kSessionInitiate, length, KemAllocatorGetDefault());
        KemStringClear(&out);
        KemScipCommandsWriteDocument(doc, false, true, &out);
        KemScipCommandsDelete(doc);
    }
    state.SetItemsProcessed(state.iterations());
    KemStringDestruct(&out);
}
BENCHMARK(BM_ScipParseAndWrite);

// expat with handlers that only count, so the figure is its tokenizing alone.
void XMLCALL Start(void* data, const XML_Char*, const XML_Char**)
{
    ++*static_cast<int*>(data);
}
void XMLCALL End(void* data, const XML_Char*)
{
    ++*static_cast<int*>(data);
}
void XMLCALL Chars(void* data, const XML_Char*, int)
{
    ++*static_cast<int*>(data);
}

void BM_ExpatParse(benchmark::State& state)
{
    const int length = (int)strlen(kSessionInitiate);
    XML_Parser parser = XML_ParserCreate(nullptr);
    int events = 0;
    for (auto _ : state)
    {
        XML_ParserReset(parser, nullptr);
        XML_SetUserData(parser, &events);
        XML_SetElementHandler(parser, &Start, &End);
        XML_SetCharacterDataHandler(parser, &Chars);
        if (XML_Parse(parser, kSessionInitiate, length, 1) != XML_STATUS_OK)
            state.SkipWithError("expat refused the document");
    }
    benchmark::DoNotOptimize(events);
    XML_ParserFree(parser);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_ExpatParse);

} // namespace
