// The participant test peer: one endpoint (SCIP stack, session host, local participant) in a
// process of its own, so that the call tests place calls between two processes.
//
//   kem-participant-peer --transport UDP|TCP [--user NAME]
//   kem-participant-peer --app [--user NAME] [--name DISPLAY-NAME] [--address IP] [--srtp 0|1] [--opus 0|1]
//                        [--dscp AUDIO,VIDEO,APPLICATION[,MESSAGE,TEXT,UNUSED,SIGNALING]]
//                        [--tls CERTIFICATE.pem KEY.pem] [--ice 0|1] [--display X-DISPLAY]
//
// Prints the port it listens on (127.0.0.1, or --address) as the first line, then every
// callback of its local participant as a line (KemParticipantNode.h). With --app it runs an
// application participant with its capturer instead (KemAppCallNode.h: camera from a frame
// file, microphone from the sound server), the sending end of the application call tests and
// the far end a client joins: it answers incoming calls on UDP, TCP and (with --tls) TLS, asks
// for the caller's video and audio and counts what it decodes ("received video|audio"); with
// --ice 1 its media connections run ICE checks (host candidates), as a client's do.
// Commands on stdin, one per line:
//   run TAG COMMAND...   runs a KemParticipantNode command and prints "done TAG RESULT"
//   quit                 ends (so does the end of input)
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "Os/KemOs.h"
#include "Signaling/KemScipSignalingStack.h"
#include "tests/peers/KemPeerOutput.h"
#include "tests/peers/participantpeer/KemAppCallNode.h"
#include "tests/peers/participantpeer/KemParticipantNode.h"

int main(int argc, char** argv)
{
    std::string transport = "UDP", user = "peer";
    bool app = false;
    KemAppCallNodeOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--transport" && i + 1 < argc)
            transport = argv[++i];
        else if (a == "--user" && i + 1 < argc)
            user = options.user = argv[++i];
        else if (a == "--name" && i + 1 < argc)
            options.name = argv[++i];
        else if (a == "--app")
            app = true;
        else if (a == "--address" && i + 1 < argc)
            options.address = argv[++i];
        else if (a == "--srtp" && i + 1 < argc)
            options.srtp = std::string(argv[++i]) != "0";
        else if (a == "--tls" && i + 2 < argc)
        {
            options.tlsCertificate = argv[++i];
            options.tlsKey = argv[++i];
        }
        else if (a == "--ice" && i + 1 < argc)
            options.ice = std::string(argv[++i]) != "0";
        else if (a == "--display" && i + 1 < argc)
            options.display = argv[++i];
        else if (a == "--opus" && i + 1 < argc)
            options.opus = std::string(argv[++i]) != "0";
        else if (a == "--dscp" && i + 1 < argc &&
                 sscanf(argv[i + 1], "%d,%d,%d,%d,%d,%d,%d", &options.dscpValues.audio, &options.dscpValues.video,
                        &options.dscpValues.application, &options.dscpValues.message, &options.dscpValues.text,
                        &options.dscpValues.unused, &options.dscpValues.signaling) >= 3)
        {
            options.dscp = true;
            ++i;
        }
        else
        {
            fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!KemOsInitialize() || !KemScipSignalingInitialize())
        return 1;
    int rc = 0;
    if (app)
    {
        KemAppCallNode node;
        const uint16_t port = node.Start(options);
        if (port == 0)
        {
            fprintf(stderr, "cannot start the application participant\n");
            rc = 1;
        }
        else
        {
            KemPeerPrint(std::to_string(port));
            KemPeerRunCommands([&](const std::string& command) { return node.Run(command); });
        }
    }
    else
    {
        KemParticipantNode node;
        if (!node.Start(transport.c_str(), user.c_str(), &KemPeerPrint))
        {
            fprintf(stderr, "cannot start the endpoint\n");
            rc = 1;
        }
        else
        {
            KemPeerPrint(std::to_string(node.port()));
            KemPeerRunCommands([&](const std::string& command) { return node.Run(command); });
        }
    }
    KemScipSignalingUninitialize();
    KemOsUninitialize();
    return rc;
}
