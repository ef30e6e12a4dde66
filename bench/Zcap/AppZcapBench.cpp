// ZCAP: decode plus accessors of a BindUser, a MediaControl of three channels and an
// EventNotify of 30 URIs; libxml2 (xmlReadMemory, a tree) parses the same texts. The ratio to
// watch: our decode at most 2x libxml2's time. ZcapRoundTrip runs a received request through
// the client's worker to the owner, which answers it, until the answer is sent: its rate is
// the requests and responses one client carries per second.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "Os/KemAllocator.h"
#include "app/Zcap/AppZcapClient.h"
#include "app/Zcap/AppZcapTransaction.h"

namespace
{

std::string Doc(const std::string& body)
{
    return "<ZCAP20:Root xmlns:ZCAP20=\"http://www.zivra.example/ZCAP20.xsd\"><Request><RequestID>7</RequestID>" + body +
           "</Request></ZCAP20:Root>";
}

const std::string& Text(int which)
{
    static const std::string texts[] = {
        Doc("<BindUser><Username>ann@example.com</Username><Challenge>0123456789abcdef0123456789abcdef</Challenge>"
            "<UserProfile><DisplayName>Ann Example</DisplayName><Language>en</Language><BitrateLimits><BitrateLimit>"
            "<MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel><Bitrate>1024"
            "</Bitrate></BitrateLimit><BitrateLimit><MediaChannel><MediaType>Video</MediaType><MediaSource>Remote"
            "</MediaSource></MediaChannel><Bitrate>2048</Bitrate></BitrateLimit></BitrateLimits><DSCPValues>"
            "<Signaling>24</Signaling><MediaVideo>34</MediaVideo><MediaAudio>46</MediaAudio><MediaData>10</MediaData>"
            "<OAM>16</OAM></DSCPValues></UserProfile></BindUser>"),
        Doc("<MediaControl><Command>Mute</Command><MediaChannel><MediaType>Audio</MediaType><MediaSource>Local"
            "</MediaSource></MediaChannel><MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource>"
            "</MediaChannel><MediaChannel><MediaType>Application</MediaType><MediaSource>Local</MediaSource>"
            "</MediaChannel></MediaControl>"),
        [] {
            std::string uris;
            for (int i = 0; i < 30; ++i)
                uris += "<FeccEndpointUri>sip:endpoint-" + std::to_string(i) + "@conference.example.com</FeccEndpointUri>";
            return Doc("<EventNotify><FeccEndpointUpdate>" + uris + "</FeccEndpointUpdate></EventNotify>");
        }(),
    };
    return texts[which];
}

const char* Name(int which)
{
    static const char* names[] = {"BindUser", "MediaControl3", "EventNotify30"};
    return names[which];
}

void Read(AppZcapTransaction* t)
{
    uint32_t dscp[5];
    benchmark::DoNotOptimize(AppZcapBindUserGetChallenge(t));
    benchmark::DoNotOptimize(AppZcapBindUserGetBitrateLimit(t, 1, 1));
    benchmark::DoNotOptimize(AppZcapBindUserGetDscpValues(t, dscp));
    for (uint32_t i = 0; i < AppZcapMediaControlTransactionGetChannelCount(t); ++i)
        benchmark::DoNotOptimize(AppZcapMediaControlTransactionGetMediaType(t, i));
    benchmark::DoNotOptimize(AppZcapEventNotifyTransactionGetFeccEndpointList(t));
}

void BM_ZcapDecode(benchmark::State& state)
{
    const std::string& text = Text(int(state.range(0)));
    for (auto _ : state)
    {
        AppZcapTransaction t{};
        t.message = ZCAP20MessageDecodeBuffer(text.data(), uint32_t(text.size()), KemAllocatorGetDefault());
        if (!t.message)
            state.SkipWithError("not decoded");
        Read(&t);
        ZCAP20MessageDestroy(t.message);
    }
    state.SetLabel(Name(int(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_LibXml2Read(benchmark::State& state)
{
    const std::string& text = Text(int(state.range(0)));
    for (auto _ : state)
    {
        xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "zcap.xml", nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetLabel(Name(int(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The owner answers every request at once on the worker; the test thread waits for the answer.
struct Owner
{
    std::mutex m;
    std::condition_variable cv;
    uint64_t answered = 0;
    static bool OnEvent(uint32_t event, AppZcapTransaction* t, void*)
    {
        Read(t);
        if (event == APPZCAP_EVENT_REQUEST_BINDUSER)
            AppZcapBindUserTransactionRespond(t, AppZcapResultOk, nullptr, "response");
        else if (event == APPZCAP_EVENT_REQUEST_MEDIACONTROL)
            AppZcapMediaControlTransactionRespond(t, AppZcapResultOk, nullptr);
        else if (event == APPZCAP_EVENT_REQUEST_EVENTNOTIFY)
            AppZcapEventNotifyTransactionRespond(t, AppZcapResultOk, nullptr);
        else
            AppZcapClientTransactionClose(t);
        return true;
    }
    static bool OnSend(const char*, uint32_t, void* data, AppZcapTransaction*)
    {
        Owner* o = static_cast<Owner*>(data);
        {
            std::lock_guard<std::mutex> g(o->m);
            ++o->answered;
        }
        o->cv.notify_one();
        return true;
    }
};

void BM_ZcapRoundTrip(benchmark::State& state)
{
    const std::string& text = Text(int(state.range(0)));
    KemTimerManager tm;
    KemTimerManagerConstruct(&tm, 4, 1, KemAllocatorGetDefault());
    Owner owner;
    AppZcapClient* c = AppZcapClientCreate("EMCP", Owner::OnEvent, Owner::OnSend, &owner, &tm, KemAllocatorGetDefault());
    AppZcapClientStart(c);
    uint64_t expected = 0;
    for (auto _ : state)
    {
        AppZcapClientReceiveData(c, text.data(), uint32_t(text.size()));
        ++expected;
        std::unique_lock<std::mutex> g(owner.m);
        owner.cv.wait(g, [&] { return owner.answered == expected; });
    }
    AppZcapClientDestroy(c);
    KemTimerManagerDestruct(&tm);
    state.SetLabel(Name(int(state.range(0))));
    state.counters["requests_and_responses_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ZcapDecode)->DenseRange(0, 2);
BENCHMARK(BM_LibXml2Read)->DenseRange(0, 2);
BENCHMARK(BM_ZcapRoundTrip)->DenseRange(0, 2)->UseRealTime();

} // namespace
