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
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "Cs/tests/KemCsConfDataTestSupport.h"
#include "Cs/tests/KemCsXmlReaders.h"
#include "CsConfClient/KemCsConfClient.h"
#include "Os/KemOs.h"
#include "Signaling/KemScipSignalingStack.h"
#include "tests/peers/KemPeerOutput.h"
#include "tests/peers/confpeer/KemConferenceText.h"
#include "tests/peers/participantpeer/KemParticipantNode.h"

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

std::string Run(KemParticipantNode& node, const std::string& command)
{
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
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string a = argv[i];
        if (a == "--transport")
            transport = argv[i + 1];
        else if (a == "--user")
            user = argv[i + 1];
    }
    if (!KemOsInitialize() || !KemScipSignalingInitialize() || !KemCsConfClientInitialize())
        return 1;
    int rc = 0;
    {
        KemParticipantNode node;
        const KemCsConfClientCallbacks cb = Callbacks();
        if (!node.Start(transport.c_str(), user.c_str(), &KemPeerPrint) ||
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
