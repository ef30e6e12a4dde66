// The SCIP test peer: a signalling stack in a process of its own, so that the end-to-end
// tests exchange commands between two stacks in two processes.
//
//   kem-scip-peer --transport UDP|TCP|TLS [--user NAME] [--fast] [--cert PEM --key PEM] [--sessions]
//
// Prints the port it listens on (127.0.0.1) as the first line. Dialog 1 is an echo dialog:
// it answers every command 200 and prints "handled L" with the command's local dialog
// number. Commands on stdin, one per line:
//   send PORT ATOMIC TAG SPEC [VERSION]   sends one commands document to the stack on
//                                         127.0.0.1:PORT (SPEC as KemScipNode::Send) and
//                                         prints "replies TAG R1,R2,..." or "noresponse TAG"
//   quit                                  ends (so does the end of input)
// With --sessions the stack also hosts SCIP sessions (KemScipSessionDriver.h): incoming
// initiates become sessions, every listener callback prints an "event SID STATE REASON TEXT"
// line, and
//   session TAG COMMAND...                runs a session command and prints "done TAG RESULT"
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/peers/KemPeerOutput.h"
#include "tests/peers/scippeer/KemScipNode.h"
#include "tests/peers/scippeer/KemScipSessionDriver.h"

int main(int argc, char** argv)
{
    std::string transport = "UDP";
    std::string user = "peer";
    bool fast = false;
    bool sessions = false;
    std::string cert, key;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--transport" && i + 1 < argc)
            transport = argv[++i];
        else if (a == "--user" && i + 1 < argc)
            user = argv[++i];
        else if (a == "--cert" && i + 1 < argc)
            cert = argv[++i];
        else if (a == "--key" && i + 1 < argc)
            key = argv[++i];
        else if (a == "--fast")
            fast = true;
        else if (a == "--sessions")
            sessions = true;
        else
        {
            fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    KemScipNode node;
    node.SetTlsFiles(cert, key);
    // Set before the stack starts: commands are handled on its loop thread from then on.
    node.OnHandled([](uint32_t local) { KemPeerPrint("handled " + std::to_string(local)); });
    if (!node.Start(transport.c_str(), user.c_str(), fast))
    {
        fprintf(stderr, "cannot start the stack\n");
        return 1;
    }
    KemScipSessionDriver driver;
    if (sessions && !driver.Start(node.stack(), node.uri(), &KemPeerPrint))
    {
        fprintf(stderr, "cannot host sessions\n");
        return 1;
    }
    KemPeerPrint(std::to_string(node.port()));
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "quit")
            break;
        if (word == "session" && sessions)
        {
            std::string tag, rest;
            in >> tag;
            std::getline(in, rest);
            KemPeerPrint("done " + tag + " " + driver.Run(rest));
            continue;
        }
        if (word != "send")
            continue;
        unsigned port = 0, atomic = 0, tag = 0;
        int version = 1;
        std::string spec;
        in >> port >> atomic >> tag >> spec;
        if (!(in >> version))
            version = 1;
        const int key = node.Send((uint16_t)port, spec, tag, atomic, version);
        if (key < 0)
        {
            KemPeerPrint("noresponse " + std::to_string(tag));
            continue;
        }
        const KemScipNode::Outcome o = node.Wait(key);
        if (!o.response)
            KemPeerPrint("noresponse " + std::to_string(tag));
        else
        {
            std::string results;
            for (size_t i = 0; i < o.results.size(); ++i)
                results += (i ? "," : "") + std::to_string(o.results[i]);
            KemPeerPrint("replies " + std::to_string(tag) + " " + results);
        }
    }
    // Sessions end silently and the stack stops receiving before the host goes.
    if (sessions)
    {
        driver.StopSessions();
        node.StopStack();
        driver.Stop();
    }
    node.Stop();
    return 0;
}
