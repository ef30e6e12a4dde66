// A relay between two signalling stacks on loopback, for tests under loss, delay and
// duplication where the system's traffic shaper needs privileges this machine may not give.
//
//   kem-lossy-relay --target PORT [--tcp] [--seed N] [--loss PCT] [--dup PCT] [--delay-ms N]
//                   [--fixed-delay-ms N] [--drop I,J,...] [--port N] [--capture FILE]
//                   [--rate-kbps N] [--queue-ms N]
//
// UDP (default): binds 127.0.0.1 on a free port (or on --port) and prints it as the first line. The first
// sender becomes the client: its datagrams go to 127.0.0.1:PORT, and the target's go back to
// the client. Each datagram is dropped with probability loss, else sent after a delay drawn
// from [0, delay-ms], and with probability dup sent a second time after another delay.
// --fixed-delay-ms adds the same delay to every datagram in both directions (order kept), and
// --drop drops the client's datagrams of these indexes (0 is its first datagram) without any
// draw, so that a test knows exactly which packets went missing and how long a round trip takes.
// --rate-kbps puts a bottleneck of that rate in each direction before the loss and the delays:
// a datagram waits in a queue until the ones before it have gone at the rate, and one that
// would wait longer than --queue-ms (default 300) is dropped, as a router's tail drop does.
// TCP (--tcp): accepts connections and passes their bytes unchanged to a new connection to
// the target and back.
//
// With --capture every packet that crosses the relay is appended to FILE as a line with its
// length in decimal followed by its bytes (UDP: each datagram as received, lost ones
// included; TCP: the payload of each packet of the chunk framing, reassembled).
//
// A line "loss PCT" on standard input changes the UDP loss from then on (a burst of loss and
// its end), a line "rate KBPS" the bottleneck's rate (0: none). Draws come from one generator seeded with N, in the order datagrams arrive. The relay ends
// when its standard input closes; at most 256 connections and 10,000 delayed datagrams.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
struct Options
{
    uint16_t target = 0;
    bool tcp = false;
    uint32_t seed = 1;
    double loss = 0;
    double dup = 0;
    int delayMs = 0;
    int fixedDelayMs = 0;
    std::set<uint64_t> drop; // indexes of the client's datagrams
    uint16_t port = 0;       // UDP port to bind, 0 for any
    std::string capture;
    double rateKbps = 0; // 0: no bottleneck
    int queueMs = 300;
};

// Microseconds: a fixed delay is kept to well under a millisecond.
int64_t NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

bool ParseList(const char* text, std::set<uint64_t>* out)
{
    for (const char* p = text; *p;)
    {
        char* end = nullptr;
        const unsigned long long v = strtoull(p, &end, 10);
        if (end == p)
            return false;
        out->insert(v);
        p = *end == ',' ? end + 1 : end;
        if (*end && *end != ',')
            return false;
    }
    return true;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

FILE* g_capture = nullptr;

void Capture(const uint8_t* data, size_t length)
{
    if (!g_capture)
        return;
    fprintf(g_capture, "%zu\n", length);
    fwrite(data, 1, length, g_capture);
    fflush(g_capture);
}

struct Delayed
{
    int64_t due;
    bool toTarget;
    std::string bytes;
};

// One direction's bottleneck: a FIFO drained at the rate, its length bounded in time.
struct Bottleneck
{
    int64_t freeAt = 0; // when the last datagram queued has left (us)

    // When a datagram of length bytes arriving at now leaves the bottleneck, or -1 when the
    // queue is full (it would wait more than queueUs) and it is dropped.
    int64_t Leave(int64_t now, size_t length, double kbps, int64_t queueUs)
    {
        if (kbps <= 0)
            return now;
        const int64_t start = freeAt > now ? freeAt : now;
        if (start - now > queueUs)
            return -1;
        // The IPv4 and UDP headers go through the link too.
        freeAt = start + (int64_t)((double)(length + 28) * 8000.0 / kbps);
        return freeAt;
    }
};

int RunUdp(const Options& o)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = Loopback(o.port);
    if (s < 0 || bind(s, (sockaddr*)&local, sizeof local) != 0)
        return 1;
    socklen_t len = sizeof local;
    getsockname(s, (sockaddr*)&local, &len);
    printf("%u\n", ntohs(local.sin_port));
    fflush(stdout);
    std::mt19937 random(o.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> delay(0, o.delayMs > 0 ? o.delayMs : 0);
    const sockaddr_in target = Loopback(o.target);
    sockaddr_in client{};
    bool haveClient = false;
    std::multimap<int64_t, Delayed> pending;
    std::vector<uint8_t> buffer(65536);
    uint64_t clientIndex = 0;
    double loss = o.loss;
    double rate = o.rateKbps;
    Bottleneck toTargetLink, toClientLink;
    for (;;)
    {
        const int64_t now = NowUs();
        while (!pending.empty() && pending.begin()->first <= now)
        {
            const Delayed& d = pending.begin()->second;
            const sockaddr_in& to = d.toTarget ? target : client;
            sendto(s, d.bytes.data(), d.bytes.size(), 0, (const sockaddr*)&to, sizeof to);
            pending.erase(pending.begin());
        }
        pollfd fds[2] = {{s, POLLIN, 0}, {0, POLLIN, 0}};
        timespec wait{};
        if (!pending.empty())
        {
            // With a fixed delay the last 3 ms are waited for without sleeping: a wake-up on a
            // busy machine comes milliseconds late, and tests measure the delay to the millisecond.
            int64_t us = pending.begin()->first - now;
            if (o.fixedDelayMs > 0)
                us = us > 3000 ? us - 3000 : 0;
            wait.tv_sec = (time_t)(us / 1000000);
            wait.tv_nsec = (long)(us % 1000000) * 1000;
        }
        if (ppoll(fds, 2, pending.empty() ? nullptr : &wait, nullptr) < 0)
            continue;
        if (fds[1].revents)
        {
            char line[256];
            const ssize_t n = read(0, line, sizeof line - 1);
            if (n <= 0)
                return 0;
            // "loss PCT" changes the loss from the next datagram on (a burst and its end).
            line[n] = 0;
            double value = 0;
            if (sscanf(line, "loss %lf", &value) == 1 && value >= 0 && value <= 100)
                loss = value / 100.0;
            else if (sscanf(line, "rate %lf", &value) == 1 && value >= 0)
                rate = value;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(s, buffer.data(), buffer.size(), 0, (sockaddr*)&from, &fromLen);
        if (n < 0)
            continue;
        const bool fromTarget = from.sin_port == target.sin_port && from.sin_addr.s_addr == target.sin_addr.s_addr;
        if (!fromTarget && !haveClient)
        {
            client = from;
            haveClient = true;
        }
        if (!fromTarget && (from.sin_port != client.sin_port || from.sin_addr.s_addr != client.sin_addr.s_addr))
            continue; // only one client
        int64_t arrived = NowUs();
        Capture(buffer.data(), (size_t)n);
        if (!fromTarget && o.drop.count(clientIndex++))
            continue;
        arrived = (fromTarget ? toClientLink : toTargetLink).Leave(arrived, (size_t)n, rate, (int64_t)o.queueMs * 1000);
        if (arrived < 0)
            continue;
        if (unit(random) < loss || pending.size() >= 10000)
            continue;
        const std::string bytes((const char*)buffer.data(), (size_t)n);
        const int copies = unit(random) < o.dup ? 2 : 1;
        for (int i = 0; i < copies; ++i)
        {
            const int64_t due = arrived + ((int64_t)delay(random) + o.fixedDelayMs) * 1000;
            pending.emplace(due, Delayed{due, !fromTarget, bytes});
        }
    }
}

// ---- TCP ----

struct Side
{
    int fd;
    std::string out;       // bytes waiting to be written to this side
    std::string framing;   // bytes read from this side not yet cut into chunks
    std::string packet;    // payload of the packet being reassembled
};

struct Pair
{
    Side a;
    Side b;
};

// Cuts complete chunks off side.framing and captures every finished packet.
void Deframe(Side& side)
{
    for (;;)
    {
        if (side.framing.size() < 8)
            return;
        const uint8_t* h = (const uint8_t*)side.framing.data();
        const uint32_t length = ((uint32_t)h[4] << 24) | ((uint32_t)h[5] << 16) | ((uint32_t)h[6] << 8) | h[7];
        if (h[0] != 0x4B || h[1] != 0x45 || length > (16u << 20))
        {
            side.framing.clear(); // not the framing: nothing more is captured from this side
            return;
        }
        if (side.framing.size() < 8 + (size_t)length)
            return;
        side.packet.append(side.framing, 8, length);
        const bool last = h[3] == 0;
        side.framing.erase(0, 8 + (size_t)length);
        if (last)
        {
            Capture((const uint8_t*)side.packet.data(), side.packet.size());
            side.packet.clear();
        }
    }
}

int RunTcp(const Options& o)
{
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = Loopback(0);
    const int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (l < 0 || bind(l, (sockaddr*)&local, sizeof local) != 0 || listen(l, 16) != 0)
        return 1;
    socklen_t len = sizeof local;
    getsockname(l, (sockaddr*)&local, &len);
    printf("%u\n", ntohs(local.sin_port));
    fflush(stdout);
    std::vector<Pair> pairs;
    char buffer[65536];
    for (;;)
    {
        std::vector<pollfd> fds{{l, POLLIN, 0}, {0, POLLIN, 0}};
        for (Pair& p : pairs)
        {
            fds.push_back({p.a.fd, (short)(POLLIN | (p.a.out.empty() ? 0 : POLLOUT)), 0});
            fds.push_back({p.b.fd, (short)(POLLIN | (p.b.out.empty() ? 0 : POLLOUT)), 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[1].revents && read(0, buffer, sizeof buffer) <= 0)
            return 0;
        std::vector<size_t> closed;
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            Pair& p = pairs[i];
            bool dead = false;
            for (int k = 0; k < 2 && !dead; ++k)
            {
                Side& from = k == 0 ? p.a : p.b;
                Side& to = k == 0 ? p.b : p.a;
                const short ev = fds[2 + 2 * i + k].revents;
                if (ev & (POLLIN | POLLHUP | POLLERR))
                {
                    const ssize_t n = read(from.fd, buffer, sizeof buffer);
                    if (n <= 0)
                        dead = true;
                    else
                    {
                        to.out.append(buffer, (size_t)n);
                        from.framing.append(buffer, (size_t)n);
                        Deframe(from);
                    }
                }
                if (!dead && (ev & POLLOUT) && !from.out.empty())
                {
                    const ssize_t n = write(from.fd, from.out.data(), from.out.size());
                    if (n < 0)
                        dead = true;
                    else
                        from.out.erase(0, (size_t)n);
                }
            }
            if (dead)
                closed.push_back(i);
        }
        for (size_t k = closed.size(); k-- > 0;)
        {
            close(pairs[closed[k]].a.fd);
            close(pairs[closed[k]].b.fd);
            pairs.erase(pairs.begin() + (long)closed[k]);
        }
        if (fds[0].revents & POLLIN)
        {
            const int a = accept(l, nullptr, nullptr);
            if (a < 0)
                continue;
            const int b = socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in target = Loopback(o.target);
            if (pairs.size() >= 256 || b < 0 || connect(b, (const sockaddr*)&target, sizeof target) != 0)
            {
                close(a);
                if (b >= 0)
                    close(b);
                continue;
            }
            setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            pairs.push_back(Pair{Side{a, {}, {}, {}}, Side{b, {}, {}, {}}});
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--target")
            o.target = (uint16_t)atoi(v), ++i;
        else if (a == "--tcp")
            o.tcp = true;
        else if (a == "--seed")
            o.seed = (uint32_t)strtoul(v, nullptr, 10), ++i;
        else if (a == "--loss")
            o.loss = atof(v) / 100.0, ++i;
        else if (a == "--dup")
            o.dup = atof(v) / 100.0, ++i;
        else if (a == "--delay-ms")
            o.delayMs = atoi(v), ++i;
        else if (a == "--port")
            o.port = (uint16_t)atoi(v), ++i;
        else if (a == "--fixed-delay-ms")
            o.fixedDelayMs = atoi(v), ++i;
        else if (a == "--drop")
        {
            if (!ParseList(v, &o.drop))
            {
                fprintf(stderr, "bad --drop list %s\n", v);
                return 2;
            }
            ++i;
        }
        else if (a == "--rate-kbps")
            o.rateKbps = atof(v), ++i;
        else if (a == "--queue-ms")
            o.queueMs = atoi(v), ++i;
        else if (a == "--capture")
            o.capture = v, ++i;
        else
        {
            fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!o.target)
    {
        fprintf(stderr, "--target is required\n");
        return 2;
    }
    if (!o.capture.empty() && !(g_capture = fopen(o.capture.c_str(), "wb")))
        return 1;
    signal(SIGPIPE, SIG_IGN);
    const int rc = o.tcp ? RunTcp(o) : RunUdp(o);
    if (g_capture)
        fclose(g_capture);
    return rc;
}
