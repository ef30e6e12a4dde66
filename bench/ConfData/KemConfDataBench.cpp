// Conference data: decode plus apply of a full Notify of 500 participants, 50 cameras and 10
// routers into the tables, and of a 10-item change to them; libxml2's xmlReadMemory parses the
// same texts (a tree, nothing applied). The ratios to watch: the full decode and apply within
// 3x libxml2's parse of the full text, and the change within 1/20 of the full apply.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "Cs/confdata/KemCsConfData.h"
#include "Os/KemAllocator.h"

namespace
{

// Wraps table elements in the same message envelope each time: version, MessageId 1 and type
// Notify are fixed, so the full and the change text differ only in the tables passed in. The text
// is joined as it stands, without escaping, so callers must hand over well-formed XML.
std::string Doc(const std::string& tables)
{
    return "<KemCsConfDataParser:ConfDataMessage xmlns:KemCsConfDataParser=\"http://www.zivra.example/ns/"
           "KemCsConfDataParser.xsd\"><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify"
           "</MessageType>" +
           tables + "</KemCsConfDataParser:ConfDataMessage>";
}

// kind becomes the InfoType and i makes the row's identity: 7 gives AltId user7, the id that
// cameras and later changes refer to. AudioBlocked follows the parity of i, so user7 starts
// blocked and user8 does not.
std::string Participant(const char* kind, int i)
{
    const std::string n = std::to_string(i);
    return std::string("<Participants><InfoType>") + kind + "</InfoType><AltId>user" + n + "</AltId><EndpointId>ep-" +
           n + "-0a1b2c3d4e5f</EndpointId><ParticipantUri>scip:user" + n +
           "@192.0.2.10:5061;transport=TLS</ParticipantUri><UserId>user" + n +
           "@example.com</UserId><ClientType>None</ClientType><Clearance>None</Clearance><Job>None</Job>"
           "<VideoBlocked>false</VideoBlocked><AudioBlocked>" +
           (i % 2 ? "true" : "false") + "</AudioBlocked><ShareBlocked>false</ShareBlocked></Participants>";
}

// Every camera has the same CameraId, so the AltId is what tells the rows apart. With i below 50,
// each one belongs to a participant that Full also adds.
std::string Camera(int i)
{
    const std::string n = std::to_string(i);
    return "<Cameras><InfoType>Add</InfoType><AltId>user" + n + "</AltId><CameraId>camera</CameraId><CameraName>"
           "Front camera " + n + "</CameraName><CameraType>PTZ</CameraType><CameraControl>Camera Visca"
           "</CameraControl><CameraSource>1</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>scip:user" +
           n + "@192.0.2.10:5061;transport=TLS</ParticipantUri></Cameras>";
}

// Five policies share one shape, so a loop writes them, each with an Age of i * 1000: router-3
// gets 3000 in all five.
std::string Router(int i)
{
    std::string s = "<Routers><InfoType>Add</InfoType><RouterId>router-" + std::to_string(i) + "</RouterId>";
    for (const char* p : {"VideoBlockOnJoin", "AudioBlockOnJoin", "ShareBlockOnJoin", "VideoOffOnJoin", "AudioOffOnJoin"})
        s += std::string("<") + p + "><Indication>Active</Indication><Age>" + std::to_string(i * 1000) +
             "</Age></" + p + ">";
    return s + "</Routers>";
}

// The text is built on the first call and kept for the rest of the process, so the benchmarks that
// use it all read the same bytes and the returned reference stays valid.
const std::string& Full()
{
    static const std::string text = [] {
        std::string cameras, participants, routers;
        for (int i = 0; i < 50; ++i)
            cameras += Camera(i);
        for (int i = 0; i < 500; ++i)
            participants += Participant("Add", i);
        for (int i = 0; i < 10; ++i)
            routers += Router(i);
        return Doc("<CameraTable><Full>true</Full><Updates>" + cameras + "</Updates></CameraTable>"
                   "<ParticipantTable><Full>true</Full><Updates>" + participants + "</Updates></ParticipantTable>"
                   "<RouterTable><Full>true</Full><Updates>" + routers + "</Updates></RouterTable>");
    }();
    return text;
}

// Ten changes: eight participants muted or unmuted, a camera's status and a router's policy.
const std::string& Change()
{
    // Each id named here must exist in Full, or the change would address a row that was never
    // added.
    static const std::string text = [] {
        std::string participants;
        // The step of 37 spreads the eight rows over the table: user0, user37 and so on up to
        // user259, inside the 500 that Full adds.
        for (int i = 0; i < 8; ++i)
            participants += "<Participants><InfoType>Change</InfoType><AltId>user" + std::to_string(i * 37) +
                            "</AltId><AudioBlocked>true</AudioBlocked></Participants>";
        // Full is false in each table here, where the full text has true, and each row carries
        // only its ids and the fields that change. user7 lies within the 50 cameras and router-3
        // within the 10 routers.
        return Doc("<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Change</InfoType><AltId>user7</AltId>"
                   "<CameraId>camera</CameraId><CameraStatus>Privacy</CameraStatus></Cameras></Updates></CameraTable>"
                   "<ParticipantTable><Full>false</Full><Updates>" + participants + "</Updates></ParticipantTable>"
                   "<RouterTable><Full>false</Full><Updates><Routers><InfoType>Change</InfoType><RouterId>router-3"
                   "</RouterId><VideoOffOnJoin><Indication>Cleared</Indication><Age>0</Age></VideoOffOnJoin>"
                   "</Routers></Updates></RouterTable>");
    }();
    return text;
}

// One complete round as the benchmarks time it: decode, apply, release. The decoded message is
// deleted only after the notify has used it, and the result, which lives on the stack, is
// constructed before the call and destructed after it, so a round leaves neither behind.
void Apply(KemCsConfData* data, const std::string& text)
{
    KemCsConfDataParserMessage* m = KemCsConfDataMessageDecode(text.data(), uint32_t(text.size()));
    KemCsConfDataParserMessage result;
    KemCsConfDataMessageConstruct(&result, 0, KEMCSCONFDATAPARSERMESSAGETYPES_Notify);
    bool changed = false;
    KemCsConfDataRecvdNotify(data, m, nullptr, &result, &changed);
    KemCsConfDataParserMessageDestruct(&result);
    KemCsConfDataMessageDelete(m);
}

// Ties the tables' lifetime to a scope. Don't copy it: both copies would destruct the same data
// and uninitialize the library twice.
struct Tables
{
    KemCsConfData data;
    Tables()
    {
        KemCsConfDataInitialize();
        KemCsConfDataConstruct(&data);
    }
    // Reverse order of the constructor: the data goes before the library it was constructed under.
    ~Tables()
    {
        KemCsConfDataDestruct(&data);
        KemCsConfDataUninitialize();
    }
};

// The tables outlive the loop, so only the first iteration meets newly constructed ones; later
// iterations apply the same text to tables that have already taken it.
void BM_ConfDataFullApply(benchmark::State& state)
{
    Tables t;
    for (auto _ : state)
        Apply(&t.data, Full());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Full().size()));
}
BENCHMARK(BM_ConfDataFullApply);

// The decode alone, for where the time of the full apply goes.
void BM_ConfDataFullDecode(benchmark::State& state)
{
    // The loop never touches these tables; their constructor runs KemCsConfDataInitialize before
    // the first decode.
    Tables t;
    // Each message is deleted in the iteration that decoded it, so the time covers the release too
    // and memory does not grow with the iteration count.
    for (auto _ : state)
        KemCsConfDataMessageDelete(KemCsConfDataMessageDecode(Full().data(), uint32_t(Full().size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Full().size()));
}
BENCHMARK(BM_ConfDataFullDecode);

void BM_ConfDataChangeApply(benchmark::State& state)
{
    Tables t;
    // Runs before the timed loop, so the rows the change names are there and the cost of filling
    // the tables is not counted.
    Apply(&t.data, Full());
    for (auto _ : state)
        Apply(&t.data, Change());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Change().size()));
}
BENCHMARK(BM_ConfDataChangeApply);

void LibXml2(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
    {
        // The file name only labels the document, nothing is read from disk, and XML_PARSE_NONET
        // forbids network access. Freeing the tree is timed, as the message's deletion is in the
        // decode benchmark.
        xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "confdata.xml", nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
void BM_LibXml2ParseFull(benchmark::State& state)
{
    LibXml2(state, Full());
}
BENCHMARK(BM_LibXml2ParseFull);
void BM_LibXml2ParseChange(benchmark::State& state)
{
    LibXml2(state, Change());
}
BENCHMARK(BM_LibXml2ParseChange);

} // namespace
