// The conference-client test peer: one endpoint (KemParticipantNode) whose local participant's
// conference generic data goes to a KemCsConfClient, in a process of its own.
//
//   kem-conf-client-peer --transport UDP|TCP [--user NAME]
//
// Prints the port as the first line, then the node's lines and the conference client's:
//   cc-cameras|cc-recorders|cc-routers|cc-participants FULL ITEM;ITEM...   a table changed
//   cc-start SOURCE CAMERA PTZF TIMEOUT      cc-stop SOURCE CAMERA      cc-continue SOURCE CAMERA
//   cc-visca-command|cc-visca-response SOURCE CAMERA HEX                cc-text SOURCE TEXT BROADCAST
//   cc-media-off SOURCE STREAM OFF
// (items as the table tests write them; texts escaped as the conference peer does, "-" for none).
// Commands on stdin: "run TAG COMMAND..." answered "done TAG RESULT"; the node's commands and
//   cc-text DEST|- TEXT          a text to one participant or to all: 1/0
//   cc-camera DEST CAMERA TIMEOUT  a camera Start (pan left, zoom in): 1/0
//   cc-visca DEST CAMERA HEX      a VISCA command: 1/0
//   cc-publish CAMERA BITS STATUS  publishes a camera: 1/0
//   cc-count                      cameras and participants in the client's tables: "C P"
//   quit
//
// With --fecc the local participant carries the application's far-end camera control instead
// (AppFeccConference: its own conference client and ZCAP client), in call state joined, with
// the configuration in memory. Its OUT events are lines:
//   out 2100 COUNT    out 2101 URI CODE ID DATA    out 2102 URI MODE SUCCESS    out 2103 KIND STATE
//   out 2104 REASON URI    out 2600|2601|4000|4001 SENDER NAME TEXT    out 1202|200600 COUNT
// (texts escaped, "-" when empty). Its commands:
//   fecc-option endpoint|controller 0|1   the configuration's FECC options: 1
//   fecc-id TEXT                  the local endpoint identifier: 1
//   fecc-init | fecc-subscribe | fecc-uninit   set-up for the call (1/0), subscription, teardown
//   fecc-camera URI|- CODE [ID DATA]   IN 1400: 1/0
//   fecc-list [SIZE]              request 101506: "RESULT COUNT PINNED URI:PRIVACY..." or, for
//                                 another size, "RESULT untouched|written"
//   fecc-info [SIZE]              request 101507: "RESULT RECORDING WEBCASTING" or, for another
//                                 size, "RESULT untouched|written"
//   fecc-text|fecc-command group|DEST TEXT    IN 2000/2001 or 5000/5010: 1/0
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "Cs/confdata/tests/KemCsConfDataTestSupport.h"
#include "Cs/transport/tests/KemCsXmlReaders.h"
#include "CsConfClient/KemCsConfClient.h"
#include "Os/KemOs.h"
#include "Signaling/KemScipSignalingStack.h"
#include "tests/peers/KemPeerOutput.h"
#include "tests/peers/confpeer/KemConferenceText.h"
#include "tests/peers/participantpeer/KemParticipantNode.h"
#include "app/Config/AppConfiguration.h"
#include "app/Fecc/AppFecc.h"
#include "app/Fecc/AppFeccConference.h"
#include "registry/PlatformRegistry.h"

namespace
{

using conference_text::Escape;
using conference_text::Unescape;

KemCsConfClient g_client;
KemLocalParticipantCallbacks g_nodeCallbacks;

std::string Src(const char* s)
{
    return s ? Escape(s) : "-";
}
std::string Str(const KemString* s)
{
    return s ? Escape(KemStringGetCStr(s)) : "-";
}
std::string Hex(const KemDataBuffer* d)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < d->length; ++i)
        out += std::string(1, digits[d->data[i] >> 4]) + digits[d->data[i] & 15];
    return out;
}
std::string Join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : ";") + l;
    return out.empty() ? "-" : out;
}
template <class List>
void Table(const char* name, bool full, const List* list)
{
    KemPeerPrint(std::string(name) + " " + (full ? "1" : "0") + " " + Join(kem_conf_data_test::Lines(list)));
}

KemCsConfClientCallbacks Callbacks()
{
    KemCsConfClientCallbacks cb{};
    cb.cameraListChanged = [](KemCsConfClient*, void*, bool full, const KemCsConfDataParserCameraListType* l) {
        Table("cc-cameras", full, l);
    };
    cb.recorderListChanged = [](KemCsConfClient*, void*, bool full, const KemCsConfDataParserRecorderListType* l) {
        Table("cc-recorders", full, l);
    };
    cb.routerListChanged = [](KemCsConfClient*, void*, bool full, const KemCsConfDataParserRouterListType* l) {
        Table("cc-routers", full, l);
    };
    cb.participantListChanged = [](KemCsConfClient*, void*, bool full,
                                   const KemCsConfDataParserParticipantListType* l) {
        Table("cc-participants", full, l);
    };
    cb.cameraStart = [](KemCsConfClient*, void*, const char* source, const KemString* camera, const uint32_t* pan,
                        const uint32_t* tilt, const uint32_t* zoom, const uint32_t* focus, uint32_t timeout) {
        auto v = [](const uint32_t* x) { return x ? std::to_string(*x) : std::string("-"); };
        KemPeerPrint("cc-start " + Src(source) + " " + Str(camera) + " " + v(pan) + v(tilt) + v(zoom) + v(focus) + " " +
                     std::to_string(timeout));
    };
    cb.cameraStop = [](KemCsConfClient*, void*, const char* source, const KemString* camera) {
        KemPeerPrint("cc-stop " + Src(source) + " " + Str(camera));
    };
    cb.cameraContinue = [](KemCsConfClient*, void*, const char* source, const KemString* camera) {
        KemPeerPrint("cc-continue " + Src(source) + " " + Str(camera));
    };
    cb.viscaCommand = [](KemCsConfClient*, void*, const char* source, const KemString* camera, const KemDataBuffer* d) {
        KemPeerPrint("cc-visca-command " + Src(source) + " " + Str(camera) + " " + Hex(d));
    };
    cb.viscaResponse = [](KemCsConfClient*, void*, const char* source, const KemString* camera, const KemDataBuffer* d) {
        KemPeerPrint("cc-visca-response " + Src(source) + " " + Str(camera) + " " + Hex(d));
    };
    cb.text = [](KemCsConfClient*, void*, const char* source, const KemString* text, bool broadcast) {
        KemPeerPrint("cc-text " + Src(source) + " " + Str(text) + " " + (broadcast ? "1" : "0"));
    };
    cb.mediaOff = [](KemCsConfClient*, void*, const char* source, uint32_t stream, bool off) {
        KemPeerPrint("cc-media-off " + Src(source) + " " + std::to_string(stream) + " " + (off ? "1" : "0"));
    };
    return cb;
}

// The conference generic data goes to the client, then on to the node's own line.
void OnConferenceData(KemLocalParticipant* lp, const char* source, const char* id, const char* text, void* ud)
{
    KemCsConfClientGenericDataReceived(&g_client, lp, source, id, text, ud);
    if (g_nodeCallbacks.conferenceGenericData)
        g_nodeCallbacks.conferenceGenericData(lp, source, id, text, ud);
}

const char* Dest(const std::string& d, std::string* keep)
{
    *keep = Unescape(d);
    return d == "-" ? nullptr : keep->c_str();
}

// ---- the far-end camera control (--fecc) ----

struct Fecc
{
    bool on = false;
    KemTimerManager timers;
    AppConfiguration config;
    std::string endpointId;
} g_fecc;

std::string Field(const char* text)
{
    return text && *text ? Escape(text) : "-";
}

void PrintOut(void*, uint32_t event, const void* record, uint32_t size)
{
    auto as = [&](auto* r) {
        if (size == sizeof *r)
            memcpy(r, record, size);
        return size == sizeof *r;
    };
    std::string line = "out " + std::to_string(event);
    uint32_t word = 0;
    ZivraClientCameraControlRecord camera;
    ZivraClientVideoModeDoneRecord done;
    ZivraClientConferenceInfoRecord info;
    ZivraClientFeccStatusRecord status;
    static ZivraClientChatRecord chat;
    static ZivraClientCommandRecord command;
    if (as(&word))
        line += " " + std::to_string(word);
    else if (as(&camera))
        line += " " + Field(camera.participantUri) + " " + std::to_string(camera.command) + " " +
                Field(camera.commandId) + " " + Field(camera.commandData);
    else if (event == ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE && as(&done))
        line += " " + Field(done.participantUri) + " " + std::to_string(done.mode) + " " + std::to_string(done.success);
    else if (as(&info))
        line += " " + std::to_string(info.kind) + " " + std::to_string(info.state);
    else if (event == ZIVRA_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE && as(&status))
        line += " " + std::to_string(status.reason) + " " + Field(status.participantUri);
    else if (as(&chat))
        line += " " + Field(chat.senderUri) + " " + Field(chat.senderName) + " " + Field(chat.text);
    else if (as(&command))
        line += " " + Field(command.senderUri) + " " + Field(command.senderName) + " " + Field(command.text);
    else
        line += " size " + std::to_string(size);
    KemPeerPrint(line);
}

AppFeccLogic FeccLogic()
{
    AppFeccLogic l{};
    l.callState = [](void*) { return uint32_t(AppFeccCallJoined); };
    l.localEndpointId = [](void*) { return g_fecc.endpointId.c_str(); };
    l.configuration = [](void*) { return &g_fecc.config; };
    l.sendOutEvent = PrintOut;
    return l;
}

// Runs a request on a record one byte larger than size, filled with 0xAB: whether it wrote.
template <class F> std::string Request(uint32_t size, uint32_t right, F&& print, uint32_t (*request)(void*, uint32_t))
{
    std::vector<uint8_t> record(size_t(size > right ? size : right) + 1, 0xAB);
    const uint32_t rc = request(record.data(), size);
    if (size == right && rc == 0)
        return "0 " + print(record.data());
    for (uint8_t b : record)
        if (b != 0xAB)
            return std::to_string(rc) + " written";
    return std::to_string(rc) + " untouched";
}

std::string RunFecc(KemParticipantNode& node, const std::string& word, std::istringstream& in)
{
    std::string a, b, c, d;
    if (word == "fecc-option")
    {
        in >> a >> b;
        const uint32_t v = uint32_t(std::stoul(b));
        return (a == "endpoint" ? AppConfigurationSetFeccEndpoint(&g_fecc.config, v)
                                : AppConfigurationSetFeccController(&g_fecc.config, v))
                   ? "1"
                   : "0";
    }
    if (word == "fecc-id")
    {
        in >> g_fecc.endpointId;
        return "1";
    }
    if (word == "fecc-init")
    {
        const AppFeccLogic logic = FeccLogic();
        return AppFeccConfClientInit(&logic, node.participant(), nullptr, &g_fecc.timers, KemAllocatorGetDefault())
                   ? "1"
                   : "0";
    }
    if (word == "fecc-subscribe")
        return AppFeccSubscribeNotifyFeccEvent(), "1";
    if (word == "fecc-uninit")
        return AppFeccConfClientUninit(), "1";
    if (word == "fecc-camera")
    {
        in >> a >> b >> c >> d;
        ZivraClientCameraControlRecord r{};
        snprintf(r.participantUri, sizeof r.participantUri, "%s", a == "-" ? "" : Unescape(a).c_str());
        r.command = uint32_t(std::stoul(b));
        snprintf(r.commandId, sizeof r.commandId, "%s", Unescape(c).c_str());
        snprintf(r.commandData, sizeof r.commandData, "%s", Unescape(d).c_str());
        return AppFeccSendCameraControl(&r) ? "1" : "0";
    }
    if (word == "fecc-list")
    {
        const uint32_t right = sizeof(ZivraClientFeccListRecord);
        const uint32_t size = in >> a ? uint32_t(std::stoul(a)) : right;
        return Request(
            size, right,
            [](const uint8_t* bytes) {
                ZivraClientFeccListRecord r;
                memcpy(&r, bytes, sizeof r);
                std::string out = std::to_string(r.count) + " " + std::to_string(r.pinnedIndex);
                for (uint32_t i = 0; i < r.count && i < APP_FECC_MAX_ENTRIES; ++i)
                    out += " " + Field(r.uri[i]) + ":" + std::to_string(r.privacy[i]);
                return out;
            },
            AppFeccOnGuiGetFeccListRequest);
    }
    if (word == "fecc-info")
    {
        const uint32_t size = in >> a ? uint32_t(std::stoul(a)) : 2u;
        return Request(
            size, 2u,
            [](const uint8_t* bytes) { return std::to_string(bytes[0]) + " " + std::to_string(bytes[1]); },
            AppFeccOnGuiGetGeneralConferenceInfoRequest);
    }
    if (word == "fecc-text" || word == "fecc-command")
    {
        in >> a >> b;
        const std::string text = Unescape(b);
        const bool command = word == "fecc-command";
        if (a == "group")
            return (command ? AppFeccSendBroadcastCommand(text.c_str()) : AppFeccSendBroadcastTextMessage(text.c_str()))
                       ? "1"
                       : "0";
        ZivraClientPrivateTextRecord r{};
        snprintf(r.destinationUri, sizeof r.destinationUri, "%s", Unescape(a).c_str());
        r.text = text.c_str();
        return (command ? AppFeccSendPrivateCommand(&r) : AppFeccSendPrivateTextMessage(&r)) ? "1" : "0";
    }
    return "error";
}

std::string Run(KemParticipantNode& node, const std::string& command)
{
    if (g_fecc.on)
    {
        std::istringstream in(command);
        std::string word;
        in >> word;
        if (word.compare(0, 5, "fecc-") == 0)
            return RunFecc(node, word, in);
        if (word.compare(0, 3, "cc-") == 0)
            return "error"; // the conference client is the module's
        return node.Run(command);
    }

    std::istringstream in(command);
    std::string word, a, b, c;
    in >> word >> a >> b >> c;
    std::string dest;
    if (word == "cc-text")
        return KemCsConfClientTextMessageSend(&g_client, Dest(a, &dest), Unescape(b).c_str()) ? "1" : "0";
    if (word == "cc-camera")
    {
        const uint32_t left = KEMCSCONFMSGPARSERCAMERAPANTYPE_Left, in_ = KEMCSCONFMSGPARSERCAMERAZOOMTYPE_In;
        return KemCsConfClientCameraDefaultControlStart(&g_client, Dest(a, &dest), b.c_str(), &left, nullptr, &in_,
                                                        nullptr, uint32_t(std::stoul(c)))
                   ? "1"
                   : "0";
    }
    if (word == "cc-visca")
    {
        std::string bytes;
        for (size_t i = 0; i + 1 < c.size(); i += 2)
            bytes.push_back(char(std::stoi(c.substr(i, 2), nullptr, 16)));
        kem_cs_test::Buffer data(bytes);
        return KemCsConfClientCameraViscaControlCommand(&g_client, Dest(a, &dest), b.c_str(), &data.b) ? "1" : "0";
    }
    if (word == "cc-publish")
        return KemCsConfClientCameraPublish(&g_client, true, a.c_str(), "Front", "PTZ", uint32_t(std::stoul(b)), "1",
                                            uint32_t(std::stoul(c)))
                   ? "1"
                   : "0";
    if (word == "cc-count")
    {
        kem_conf_data_test::CameraList cameras;
        kem_conf_data_test::ParticipantList participants;
        return std::to_string(KemCsConfClientCameraGetList(&g_client, &cameras)) + " " +
               std::to_string(KemCsConfClientParticipantGetList(&g_client, &participants));
    }
    return node.Run(command);
}

} // namespace

int main(int argc, char** argv)
{
    std::string transport = "UDP", user = "peer";
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--transport" && i + 1 < argc)
            transport = argv[++i];
        else if (a == "--user" && i + 1 < argc)
            user = argv[++i];
        else if (a == "--fecc")
            g_fecc.on = true;
    }
    if (!KemOsInitialize() || !KemScipSignalingInitialize() || !KemCsConfClientInitialize())
        return 1;
    int rc = 0;
    {
        KemParticipantNode node;
        const KemCsConfClientCallbacks cb = Callbacks();
        if (g_fecc.on)
        {
            PlatformRegistryUseMemory();
            g_fecc.endpointId = user;
            if (!KemTimerManagerConstruct(&g_fecc.timers, 16, 1, KemAllocatorGetDefault()) ||
                !AppConfigurationConstruct(&g_fecc.config, "", KemAllocatorGetDefault()) ||
                !node.Start(transport.c_str(), user.c_str(), &KemPeerPrint))
            {
                fprintf(stderr, "cannot start the endpoint\n");
                return 1;
            }
            KemPeerPrint(std::to_string(node.port()));
            KemPeerRunCommands([&](const std::string& command) {
                const size_t start = command.find_first_not_of(' ');
                return Run(node, start == std::string::npos ? "" : command.substr(start));
            });
            AppFeccConfClientUninit();
            node.Stop();
            AppConfigurationDestruct(&g_fecc.config);
            KemTimerManagerDestruct(&g_fecc.timers);
        }
        else if (!node.Start(transport.c_str(), user.c_str(), &KemPeerPrint) ||
                 !KemCsConfClientConstruct(&g_client, node.participant(), &cb, nullptr))
        {
            fprintf(stderr, "cannot start the endpoint\n");
            rc = 1;
        }
        else
        {
            g_nodeCallbacks = node.participant()->callbacks;
            KemLocalParticipantCallbacks routed = g_nodeCallbacks;
            routed.conferenceGenericData = &OnConferenceData;
            KemLocalParticipantSetCallbacks(node.participant(), &routed);
            KemPeerPrint(std::to_string(node.port()));
            KemPeerRunCommands([&](const std::string& command) {
                const size_t start = command.find_first_not_of(' ');
                return Run(node, start == std::string::npos ? "" : command.substr(start));
            });
            // The node stops before the client it feeds goes.
            node.Stop();
            KemCsConfClientDestruct(&g_client);
        }
    }
    KemCsConfClientUninitialize();
    KemScipSignalingUninitialize();
    KemOsUninitialize();
    return rc;
}
