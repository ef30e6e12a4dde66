// EMCP messages: decode plus getters, and build plus encode, of a heartbeat acknowledgement, a
// JoinConf command and an AppMsg command with a 4 KB payload; libxml2 (xmlReadMemory, a tree)
// and expat (events only) parse the same texts. The ratio to watch: our decode at most 2x
// libxml2's time.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <string>

#include "Os/KemAllocator.h"
#include "Cs/emcp/KemCsEmcp.h"

namespace
{

// The content is inserted without escaping, so callers must pass well-formed XML. Only the root
// element carries the namespace prefix; its children are in no namespace.
std::string Envelope(const std::string& content)
{
    return "<KemCsEmcpParser:EmcpMessage xmlns:KemCsEmcpParser=\"http://www.zivra.example/ns/KemCsEmcpParser.xsd\">"
           "<Version>1.6.2</Version><SenderId>zm-1</SenderId><MessageId>4711</MessageId>" +
           content + "</KemCsEmcpParser:EmcpMessage>";
}

// Makes text of Base64 form without encoding anything. The integer division rounds down to whole
// groups: 4096 gives 1365 * 4 = 5460 characters, which stand for 4095 bytes and need no padding.
// As 7 and 64 share no factor, all 64 characters occur in turn, beginning A, H, O, V.
std::string Base64(size_t bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < bytes / 3 * 4; ++i)
        s.push_back(alphabet[(i * 7) % 64]);
    return s;
}

// The texts are built once, at the first call, and live until the program ends, so callers may
// keep the reference. The index is not checked and must be 0 to 2, in the same order as in Name().
const std::string& Text(int which)
{
    static const std::string texts[] = {
        Envelope("<Acknowledgement><Heartbeat><HeartbeatStatus>OK</HeartbeatStatus></Heartbeat></Acknowledgement>"),
        Envelope("<Command><JoinConf><ConferenceId>conf-0042</ConferenceId><DisplayName>Ann Example</DisplayName>"
                 "<Resume>false</Resume><RouterId>router-7</RouterId><RouterAddress>scip:router-7@192.0.2.10:5061;"
                 "transport=TLS</RouterAddress><RouterInfo>region=eu</RouterInfo><AppInfo>AAECAwQFBgc=</AppInfo>"
                 "</JoinConf></Command>"),
        Envelope("<Command><AppMsg><AppMsg>" + Base64(4096) + "</AppMsg></AppMsg></Command>"),
    };
    return texts[which];
}

const char* Name(int which)
{
    static const char* names[] = {"HeartbeatAck", "JoinConf", "AppMsg4K"};
    return names[which];
}

bool Started()
{
    // The benchmark library may call a function several times while it settles the iteration
    // count; the static makes the initialization happen once all the same.
    static const bool started = KemCsEmcpInitialize();
    return started;
}

void BM_EmcpDecode(benchmark::State& state)
{
    Started();
    const std::string& text = Text(int(state.range(0)));
    for (auto _ : state)
    {
        KemCsEmcpMessage m;
        if (!KemCsEmcpMessageConstruct(&m, text.data(), uint32_t(text.size())))
            state.SkipWithError("not decoded");
        uint32_t code;
        const KemString *a, *b, *c, *d, *e;
        const KemDataBuffer* x;
        bool resume;
        // The || stops at the first getter that returns true, so a message matched by the last one
        // also pays for the two calls before it. DoNotOptimize keeps the compiler from dropping
        // the result.
        benchmark::DoNotOptimize(KemCsEmcpMessageGetAcknowledgementHeartbeat(&m, &code) ||
                                 KemCsEmcpMessageGetCommandJoinConf(&m, &a, &b, &resume, &c, &d, &e, &x) ||
                                 KemCsEmcpMessageGetCommandAppMsg(&m, &x));
        // Releasing the message is timed too, as xmlFreeDoc is for libxml2.
        KemCsEmcpMessageDestruct(&m);
    }
    state.SetLabel(Name(int(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_LibXml2Read(benchmark::State& state)
{
    const std::string& text = Text(int(state.range(0)));
    for (auto _ : state)
    {
        // The file name is only a label for the document, and nothing is read from disk under it.
        // XML_PARSE_NONET forbids network access.
        xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "emcp.xml", nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetLabel(Name(int(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ExpatParse(benchmark::State& state)
{
    const std::string& text = Text(int(state.range(0)));
    for (auto _ : state)
    {
        // The NS variant makes expat resolve namespaces as well and join URI and local name with
        // '|'. A parser handles one document, hence a new one for each iteration.
        XML_Parser p = XML_ParserCreateNS(nullptr, '|');
        int elements = 0;
        XML_SetUserData(p, &elements);
        // Lambdas without captures convert to the C function pointers expat expects, so the count
        // travels through the user data. The heartbeat text yields 7 elements.
        XML_SetElementHandler(
            p, [](void* d, const XML_Char*, const XML_Char**) { ++*static_cast<int*>(d); },
            [](void*, const XML_Char*) {});
        benchmark::DoNotOptimize(XML_Parse(p, text.data(), int(text.size()), 1));
        XML_ParserFree(p);
    }
    state.SetLabel(Name(int(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_EmcpBuild(benchmark::State& state)
{
    Started();
    KemString sender;
    KemStringConstructCStr(&sender, "ep-1", KemAllocatorGetDefault());
    KemDataBuffer payload;
    KemDataBufferConstruct(&payload, 4096, KemAllocatorGetDefault());
    // The bytes are written straight into the buffer, so the length is set by hand. The fill keeps
    // the low eight bits of i * 31: i = 9 gives 279, stored as 23.
    payload.length = 4096;
    for (uint32_t i = 0; i < 4096; ++i)
        payload.data[i] = uint8_t(i * 31);
    const int which = int(state.range(0));
    for (auto _ : state)
    {
        KemString out;
        // The inputs are made before the loop, so only building and freeing the message is timed.
        // The payload is used by the third case alone.
        KemString* built = which == 0 ? KemCsEmcpHeartbeatNotificationConstruct(&out, 1, &sender)
                           : which == 1 ? KemCsEmcpJoinConfResponseConstruct(&out, 2, &sender, 0)
                                        : KemCsEmcpAppEventNotificationConstruct(&out, 3, &sender, &payload);
        // A null result means there is no string to release, so only a built one is destructed.
        if (!built)
            state.SkipWithError("not built");
        else
            KemStringDestruct(&out);
    }
    // These kinds differ from the decoded ones, so the labels are kept apart from Name(); their
    // order must follow the choice made in the loop.
    static const char* names[] = {"Heartbeat", "JoinConfResponse", "AppEvent4K"};
    state.SetLabel(names[which]);
    KemDataBufferDestruct(&payload);
    KemStringDestruct(&sender);
}

// DenseRange includes both ends, giving 0, 1 and 2. A wider range would index past the three-entry
// tables.
BENCHMARK(BM_EmcpDecode)->DenseRange(0, 2);
BENCHMARK(BM_LibXml2Read)->DenseRange(0, 2);
BENCHMARK(BM_ExpatParse)->DenseRange(0, 2);
BENCHMARK(BM_EmcpBuild)->DenseRange(0, 2);

} // namespace
