// The participant test peer: one endpoint (SCIP stack, session host, local participant) in a
// process of its own, so that the call tests place calls between two processes.
//
//   kem-participant-peer --transport UDP|TCP [--user NAME]
//
// Prints the port it listens on (127.0.0.1) as the first line, then every callback of its
// local participant as a line (KemParticipantNode.h). Commands on stdin, one per line:
//   run TAG COMMAND...   runs a KemParticipantNode command and prints "done TAG RESULT"
//   quit                 ends (so does the end of input)
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "Os/KemOs.h"
#include "Signaling/KemScipSignalingStack.h"
#include "tests/peers/KemPeerOutput.h"
#include "tests/peers/participantpeer/KemParticipantNode.h"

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
        else
        {
            fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!KemOsInitialize() || !KemScipSignalingInitialize())
        return 1;
    int rc = 0;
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
