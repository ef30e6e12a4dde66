// A search answer of 32 entities (about 35 KB, as the portal sends it with its own prefixes)
// decoded into the portal records, tokenized by expat and read into a tree by libxml2's
// xmlReadMemory, in the same run. Items processed = answers.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <string>

#include "app/Portal/AppZcsoapResponse.h"

namespace
{

const std::string& SearchAnswer()
{
    static const std::string text = []
    {
        std::string t = "<?xml version='1.0' encoding='UTF-8'?>\n<soap11env:Envelope "
                        "xmlns:soap11env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                        "xmlns:tns=\"http://portal.zivra.example/user\"><soap11env:Body><tns:SearchResponse>"
                        "<tns:total>32</tns:total>";
        for (int i = 0; i < 32; ++i)
        {
            const std::string n = std::to_string(i);
            t += "<tns:Entity><tns:entityID>" + n + "</tns:entityID><tns:participantID>p" + n +
                 "</tns:participantID><tns:EntityType>" + (i % 4 ? "Member" : "Room") +
                 "</tns:EntityType><tns:ownerID>1</tns:ownerID><tns:displayName>Member Number " + n +
                 " &amp; Partner</tns:displayName><tns:extension>10" + n + "</tns:extension><tns:emailAddress>member" +
                 n +
                 "@zivra.example</tns:emailAddress><tns:tenant>Default</tns:tenant><tns:description>A long "
                 "description of directory entry " +
                 n +
                 " as the portal keeps it for its users and rooms</tns:description>"
                 "<tns:Language>en</tns:Language><tns:MemberStatus>Online</tns:MemberStatus>"
                 "<tns:MemberMode>Available</tns:MemberMode><tns:canCallDirect>true</tns:canCallDirect>"
                 "<tns:canJoinMeeting>true</tns:canJoinMeeting><tns:canRecordMeeting>false</tns:canRecordMeeting>"
                 "<tns:isInMyContacts>false</tns:isInMyContacts><tns:RoomStatus>Empty</tns:RoomStatus>"
                 "<tns:RoomMode><tns:roomURL>https://portal.zivra.example/flex.html?roomdirect.html&amp;key="
                 "AbCdEfGhIj" +
                 n +
                 "</tns:roomURL><tns:isLocked>false</tns:isLocked><tns:hasPIN>false</tns:hasPIN>"
                 "<tns:hasModeratorPIN>false</tns:hasModeratorPIN></tns:RoomMode>"
                 "<tns:canControl>false</tns:canControl><tns:audio>true</tns:audio><tns:video>true</tns:video>"
                 "<tns:appshare>true</tns:appshare></tns:Entity>";
        }
        return t + "</tns:SearchResponse></soap11env:Body></soap11env:Envelope>";
    }();
    return text;
}

void BM_PortalDecodeSearch(benchmark::State& state)
{
    const std::string& text = SearchAnswer();
    for (auto _ : state)
    {
        ZcsoapResponseBody* body = ZcsoapResponseBodyCreateFromXml(text.c_str(), KemAllocatorGetDefault());
        if (!body)
            state.SkipWithError("the answer was refused");
        benchmark::DoNotOptimize(body);
        ZcsoapResponseBodyDelete(body);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_PortalDecodeSearch);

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

void BM_ExpatTokenizeSearch(benchmark::State& state)
{
    const std::string& text = SearchAnswer();
    XML_Parser parser = XML_ParserCreate(nullptr);
    int events = 0;
    for (auto _ : state)
    {
        XML_ParserReset(parser, nullptr);
        XML_SetUserData(parser, &events);
        XML_SetElementHandler(parser, &Start, &End);
        XML_SetCharacterDataHandler(parser, &Chars);
        if (XML_Parse(parser, text.data(), (int)text.size(), 1) != XML_STATUS_OK)
            state.SkipWithError("expat refused the answer");
    }
    benchmark::DoNotOptimize(events);
    XML_ParserFree(parser);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ExpatTokenizeSearch);

void BM_LibXml2ReadSearch(benchmark::State& state)
{
    const std::string& text = SearchAnswer();
    for (auto _ : state)
    {
        xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), "answer.xml", nullptr, XML_PARSE_NONET);
        if (!doc)
            state.SkipWithError("libxml2 refused the answer");
        xmlFreeDoc(doc);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_LibXml2ReadSearch);

} // namespace
