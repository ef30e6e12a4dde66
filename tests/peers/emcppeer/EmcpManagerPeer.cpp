// The conference-manager test peer: the manager's side of EMCP on loopback, scripted over
// standard input. Documents are parsed and built with libxml2 from the message format (an
// envelope of Version, SenderId and MessageId around one Command, Response, Notification,
// Acknowledgement or MessageError), independently of the project's generated binding.
//
//   kem-emcp-peer [--ipv6]
//
// Prints the port it listens on (127.0.0.1, or ::1 with --ipv6) as the first line. Every
// framed message received is printed as one line: its kind, its message name and each leaf
// element below it as NAME=TEXT, in document order, e.g.
//   Notification EndpointChanged Ringing=false LastRing=Busy Alerting=false
//   bad REASON                      (a message that is not an EMCP document)
// An AppEvent's payload (Base64 of a ZCAP document) is decoded and printed on a line of its
// own: the ZCAP message kind and its leaves, e.g.
//   zcap Response RequestID=7 ResponseCode=OK ChallengeResponse=...
//   zcap bad REASON                 (not Base64, or not an XML document)
// Notifications are acknowledged as configured below.
//
// Commands on stdin, one per line; each is answered "ok LINE" once done:
//   join ok|wait|badversion         how the next Joins are acknowledged (RejectCode)
//   participant ID                  the participant identifier Joins are acknowledged with
//                                   (p-1 at start; each endpoint of a conference needs its own)
//   ack NAME on|off                 acknowledge notification NAME (ConnCheck, Join, Heartbeat,
//                                   Exit, EndpointChanged, AppEvent) or not; all on at start
//   ack-held Join                   acknowledges the last Join left unacknowledged (ack Join off)
//                                   now, as a manager whose answer is late
//   silent on|off                   answer nothing at all
//   command NAME [FIELD=VALUE]...   sends a command with those elements, in that order
//   raw TEXT                        sends TEXT as one framed message
//   zcap NAME [FIELD=VALUE]...      sends a ZCAP request NAME (RequestID counting from 1) in an
//                                   AppMsg command. FIELD is a path of elements joined by "/";
//                                   a step ending in "+" starts a new element, any other step
//                                   reuses the last child of that name; "@ATTR" after a step
//                                   sets an attribute of it, e.g.
//                                     zcap MediaControl Command=Mute MediaChannel+/MediaType=Audio
//                                       MediaChannel/MediaSource=Local
//                                     zcap LectureMode LectureStatusUpdate@muteAudio=true
//                                   Prints "zcap-sent RequestID=N" before its "ok".
//   bind-on-join off | NAME [FIELD=VALUE]...
//                                   a manager that binds the user to each registration: every
//                                   accepted Join from now on is followed by this ZCAP request
//                                   (as zcap sends it, "zcap-sent" printed), so that an
//                                   endpoint that registers anew (a sign-in again after a
//                                   guest's call) is bound again as a real manager does
//   quit                            ends (so does the end of input)
#include <arpa/inet.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const char kNamespace[] = "http://www.zivra.example/ns/KemCsEmcpParser.xsd";

void Print(const std::string& line)
{
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

struct Peer
{
    std::string joinCode = "OK";
    std::string participantId = "p-1"; // what a Join is acknowledged with
    std::set<std::string> unanswered;
    std::pair<int, uint32_t> heldJoin{-1, 0}; // the last unacknowledged Join: connection, id
    bool silent = false;
    uint32_t nextId = 1000;
    uint32_t nextZcapId = 1;
    std::string bindOnJoin; // "NAME FIELD=VALUE..." of bind-on-join, empty: off
    std::vector<int> clients;
    std::map<int, std::string> buffers;

    void SendFramed(int fd, const std::string& payload)
    {
        std::string f = "KE";
        f.push_back('\0');
        f.push_back('\0');
        const uint32_t n = htonl(uint32_t(payload.size()));
        f.append(reinterpret_cast<const char*>(&n), 4);
        f += payload;
        (void)!send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    }
    void SendAll(const std::string& payload)
    {
        for (int fd : clients)
            SendFramed(fd, payload);
    }

    // An EMCP document: the envelope and one message of the kind with the fields.
    static std::string Build(const std::string& kind, const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& fields, uint32_t id)
    {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "EmcpMessage");
        xmlNsPtr ns = xmlNewNs(root, BAD_CAST kNamespace, BAD_CAST "m");
        xmlSetNs(root, ns);
        xmlDocSetRootElement(doc, root);
        xmlNewTextChild(root, nullptr, BAD_CAST "Version", BAD_CAST "1.6.2");
        xmlNewTextChild(root, nullptr, BAD_CAST "SenderId", BAD_CAST "zm-1");
        xmlNewTextChild(root, nullptr, BAD_CAST "MessageId", BAD_CAST std::to_string(id).c_str());
        xmlNodePtr k = xmlNewChild(root, nullptr, BAD_CAST kind.c_str(), nullptr);
        xmlNodePtr m = xmlNewChild(k, nullptr, BAD_CAST name.c_str(), nullptr);
        for (const auto& f : fields)
            xmlNewTextChild(m, nullptr, BAD_CAST f.first.c_str(), BAD_CAST f.second.c_str());
        xmlChar* text = nullptr;
        int length = 0;
        xmlDocDumpMemoryEnc(doc, &text, &length, "UTF-8");
        std::string out(reinterpret_cast<const char*>(text), size_t(length));
        xmlFree(text);
        xmlFreeDoc(doc);
        return out;
    }

    static std::string Base64Encode(const std::string& in)
    {
        static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        size_t i = 0;
        for (; i + 2 < in.size(); i += 3)
        {
            const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
            out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
        }
        if (i + 1 == in.size())
        {
            const uint32_t v = uint8_t(in[i]) << 16;
            out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
        }
        else if (i + 2 == in.size())
        {
            const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
            out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
        }
        return out;
    }

    // A ZCAP request document: the root, Request, RequestID and the named request with the
    // fields placed by their paths.
    static std::string BuildZcap(const std::string& name, const std::vector<std::pair<std::string, std::string>>& fields,
                                 uint32_t id)
    {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "Root");
        xmlNsPtr ns = xmlNewNs(root, BAD_CAST "http://www.zivra.example/ZCAP20.xsd", BAD_CAST "ZCAP20");
        xmlSetNs(root, ns);
        xmlDocSetRootElement(doc, root);
        xmlNodePtr request = xmlNewChild(root, nullptr, BAD_CAST "Request", nullptr);
        xmlNewTextChild(request, nullptr, BAD_CAST "RequestID", BAD_CAST std::to_string(id).c_str());
        xmlNodePtr body = xmlNewChild(request, nullptr, BAD_CAST name.c_str(), nullptr);
        for (const auto& f : fields)
        {
            xmlNodePtr node = body;
            std::istringstream path(f.first);
            std::string step, attribute;
            std::vector<std::string> steps;
            while (std::getline(path, step, '/'))
                steps.push_back(step);
            for (size_t i = 0; i < steps.size(); ++i)
            {
                step = steps[i];
                const size_t at = step.find('@');
                if (at != std::string::npos)
                {
                    attribute = step.substr(at + 1);
                    step = step.substr(0, at);
                }
                const bool fresh = !step.empty() && step.back() == '+';
                if (fresh)
                    step.pop_back();
                xmlNodePtr found = nullptr;
                if (!fresh)
                    for (xmlNodePtr c = node->last; c && !found; c = c->prev)
                        if (c->type == XML_ELEMENT_NODE && step == reinterpret_cast<const char*>(c->name))
                            found = c;
                const bool leaf = i + 1 == steps.size() && attribute.empty();
                node = found ? found
                             : leaf ? xmlNewTextChild(node, nullptr, BAD_CAST step.c_str(), BAD_CAST f.second.c_str())
                                    : xmlNewChild(node, nullptr, BAD_CAST step.c_str(), nullptr);
                if (found && leaf)
                    xmlNodeSetContent(node, BAD_CAST f.second.c_str());
            }
            if (!attribute.empty())
                xmlSetProp(node, BAD_CAST attribute.c_str(), BAD_CAST f.second.c_str());
        }
        xmlChar* text = nullptr;
        int length = 0;
        xmlDocDumpMemoryEnc(doc, &text, &length, "UTF-8");
        std::string out(reinterpret_cast<const char*>(text), size_t(length));
        xmlFree(text);
        xmlFreeDoc(doc);
        return out;
    }

    static std::vector<xmlNodePtr> Elements(xmlNodePtr parent)
    {
        std::vector<xmlNodePtr> out;
        for (xmlNodePtr n = parent ? parent->children : nullptr; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE)
                out.push_back(n);
        return out;
    }
    static void Leaves(xmlNodePtr node, std::string* line)
    {
        for (xmlNodePtr child : Elements(node))
        {
            if (Elements(child).empty())
            {
                xmlChar* text = xmlNodeGetContent(child);
                *line += std::string(" ") + reinterpret_cast<const char*>(child->name) + "=" +
                         (text ? reinterpret_cast<const char*>(text) : "");
                xmlFree(text);
            }
            else
                Leaves(child, line);
        }
    }

    static bool Base64(const std::string& text, std::string* out)
    {
        static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        uint32_t bits = 0, count = 0;
        size_t pad = 0;
        for (char c : text)
        {
            if (c == '=')
            {
                ++pad;
                continue;
            }
            const size_t v = digits.find(c);
            if (v == std::string::npos || pad)
                return false;
            bits = (bits << 6) | uint32_t(v);
            if ((count += 6) >= 8)
            {
                count -= 8;
                out->push_back(char((bits >> count) & 0xFF));
            }
        }
        return pad <= 2 && (text.size() % 4) == 0;
    }
    // The ZCAP document an AppEvent carries, decoded by libxml2.
    static void PrintZcap(const std::string& base64)
    {
        std::string text;
        if (!Base64(base64, &text))
            return Print("zcap bad not-base64");
        xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "zcap.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        const std::vector<xmlNodePtr> message = Elements(doc ? xmlDocGetRootElement(doc) : nullptr);
        if (message.size() != 1)
            Print("zcap bad not-one-message");
        else
        {
            std::string line = std::string("zcap ") + reinterpret_cast<const char*>(message[0]->name);
            Leaves(message[0], &line);
            Print(line);
        }
        xmlFreeDoc(doc);
    }

    void Received(int fd, const std::string& payload)
    {
        xmlDocPtr doc = xmlReadMemory(payload.data(), int(payload.size()), "emcp.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
        const std::vector<xmlNodePtr> top = Elements(root);
        if (!root || strcmp(reinterpret_cast<const char*>(root->name), "EmcpMessage") != 0 || top.size() != 4)
        {
            Print("bad not-an-EMCP-document");
            xmlFreeDoc(doc);
            return;
        }
        xmlChar* idText = xmlNodeGetContent(top[2]);
        const uint32_t id = uint32_t(strtoul(reinterpret_cast<const char*>(idText), nullptr, 10));
        xmlFree(idText);
        const std::string kind = reinterpret_cast<const char*>(top[3]->name);
        const std::vector<xmlNodePtr> body = Elements(top[3]);
        const std::string name = body.empty() ? "-" : reinterpret_cast<const char*>(body[0]->name);
        std::string line = kind + " " + name;
        if (!body.empty())
            Leaves(body[0], &line);
        Print(line);
        if (kind == "Notification" && name == "AppEvent" && !body.empty())
            for (xmlNodePtr leaf : Elements(body[0]))
                if (Elements(leaf).empty())
                {
                    xmlChar* text = xmlNodeGetContent(leaf);
                    PrintZcap(text ? reinterpret_cast<const char*>(text) : "");
                    xmlFree(text);
                }
        xmlFreeDoc(doc);
        if (kind == "Notification" && name == "Join" && unanswered.count(name))
            heldJoin = {fd, id};
        if (kind != "Notification" || silent || unanswered.count(name))
            return;
        std::vector<std::pair<std::string, std::string>> fields;
        if (name == "Join")
        {
            fields = {{"Version", "1.6.2"}, {"SessionId", "sess-1"}, {"ParticipantId", participantId}};
            if (joinCode != "OK")
                fields.push_back({"RejectCode", joinCode});
        }
        SendFramed(fd, Build("Acknowledgement", name, fields, id));
        if (name == "Join" && joinCode == "OK" && !bindOnJoin.empty())
            SendZcap(bindOnJoin, fd);
    }

    // A ZCAP request "NAME FIELD=VALUE..." in an AppMsg command to the client fd (-1: every one).
    void SendZcap(const std::string& request, int fd = -1)
    {
        std::istringstream in(request);
        std::string a, b;
        in >> a;
        std::vector<std::pair<std::string, std::string>> fields;
        while (in >> b)
        {
            const size_t eq = b.find('=');
            fields.push_back({b.substr(0, eq), eq == std::string::npos ? "" : b.substr(eq + 1)});
        }
        const uint32_t id = nextZcapId++;
        Print("zcap-sent RequestID=" + std::to_string(id));
        const std::string message = Build("Command", "AppMsg", {{"AppMsg", Base64Encode(BuildZcap(a, fields, id))}}, nextId++);
        if (fd < 0)
            SendAll(message);
        else
            SendFramed(fd, message);
    }

    void Command(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb, a, b;
        in >> verb;
        if (verb == "join")
        {
            in >> a;
            joinCode = a == "wait" ? "WaitAuthorization" : a == "badversion" ? "BadVersion" : "OK";
        }
        else if (verb == "participant")
        {
            in >> a;
            if (!a.empty())
                participantId = a;
        }
        else if (verb == "ack")
        {
            in >> a >> b;
            if (b == "off")
                unanswered.insert(a);
            else
                unanswered.erase(a);
        }
        else if (verb == "ack-held")
        {
            if (heldJoin.first >= 0)
                SendFramed(heldJoin.first, Build("Acknowledgement", "Join",
                                                 {{"Version", "1.6.2"}, {"SessionId", "sess-1"}, {"ParticipantId", participantId}},
                                                 heldJoin.second));
            heldJoin = {-1, 0};
        }
        else if (verb == "silent")
        {
            in >> a;
            silent = a == "on";
        }
        else if (verb == "command")
        {
            in >> a;
            std::vector<std::pair<std::string, std::string>> fields;
            while (in >> b)
            {
                const size_t eq = b.find('=');
                fields.push_back({b.substr(0, eq), eq == std::string::npos ? "" : b.substr(eq + 1)});
            }
            SendAll(Build("Command", a, fields, nextId++));
        }
        else if (verb == "zcap")
            SendZcap(line.size() > 5 ? line.substr(5) : "");
        else if (verb == "bind-on-join")
        {
            const std::string rest = line.size() > 13 ? line.substr(13) : "";
            bindOnJoin = rest == "off" ? "" : rest;
        }
        else if (verb == "raw")
            SendAll(line.size() > 4 ? line.substr(4) : "");
        Print("ok " + line);
    }

    void ReadClient(int fd, bool* closed)
    {
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
        {
            *closed = true;
            return;
        }
        std::string& buffer = buffers[fd];
        buffer.append(chunk, size_t(n));
        while (buffer.size() >= 8)
        {
            if (buffer[0] != 'K' || buffer[1] != 'E')
            {
                Print("bad frame");
                *closed = true;
                return;
            }
            uint32_t length;
            memcpy(&length, buffer.data() + 4, 4);
            length = ntohl(length);
            if (buffer.size() < 8 + size_t(length))
                break;
            const std::string payload = buffer.substr(8, length);
            buffer.erase(0, 8 + size_t(length));
            Received(fd, payload);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    const bool ipv6 = argc > 1 && strcmp(argv[1], "--ipv6") == 0;
    xmlInitParser();
    const int listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (ipv6)
    {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    }
    else
    {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        perror("kem-emcp-peer: listen");
        return 1;
    }
    const uint16_t port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    Print(std::to_string(port));

    Peer peer;
    std::string input;
    for (;;)
    {
        std::vector<pollfd> fds{{0, POLLIN, 0}, {listener, POLLIN, 0}};
        for (int fd : peer.clients)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
        {
            char chunk[4096];
            const ssize_t n = read(0, chunk, sizeof chunk);
            if (n <= 0)
                break;
            input.append(chunk, size_t(n));
            size_t eol;
            bool quit = false;
            while ((eol = input.find('\n')) != std::string::npos)
            {
                const std::string line = input.substr(0, eol);
                input.erase(0, eol + 1);
                if (line == "quit")
                    quit = true;
                else
                    peer.Command(line);
            }
            if (quit)
                break;
        }
        if (fds[1].revents & POLLIN)
        {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0)
            {
                peer.clients.push_back(fd);
                Print("connected");
            }
        }
        for (size_t i = 2; i < fds.size(); ++i)
        {
            if (!fds[i].revents)
                continue;
            bool closed = false;
            peer.ReadClient(fds[i].fd, &closed);
            if (closed)
            {
                close(fds[i].fd);
                peer.buffers.erase(fds[i].fd);
                if (peer.heldJoin.first == fds[i].fd)
                    peer.heldJoin = {-1, 0};
                peer.clients.erase(std::find(peer.clients.begin(), peer.clients.end(), fds[i].fd));
                Print("closed");
            }
        }
    }
    for (int fd : peer.clients)
        close(fd);
    close(listener);
    xmlCleanupParser();
    return 0;
}
