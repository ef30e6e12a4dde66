// A small conference proxy for tests: it accepts tunnel connections (plain TCP or TLS) on
// loopback and does what the proxy side of the tunnel protocol does. Written from the
// protocol alone, with its own reading of the chunk and message headers, so that it checks
// the client rather than mirroring it.
//
//   kem-zproxy-peer [--listen ADDR] [--port N] [--cert PEM --key PEM] [--udp-host ADDR]
//
// Prints the bound TCP port as the first line on stdout, then one line per event
// ("udp-created P", "udp-started P", "udp-replaced P", "tcp-open TARGET ok|failed",
// "tcp-closed" (the target ended), "tunnel-closed" (the client's connection ended),
// "control-closed", "ping N"). Commands on stdin, one per line:
//   drop P      close the control connection that owns UDP port P (the socket is kept for
//               a Replace Udp)
//   mute P      stop answering pings on the control connection that owns UDP port P
//   unmute P    answer them again
//   hold-opens     answer no Open Tcp until release-opens (prints "opens-held")
//   release-opens  send the answers held back, in order, and answer at once again
//   quit        end (end of input ends the peer too)
//
// Open TCP targets and Udp Data destinations must be numeric ("a.b.c.d:port" or
// "[v6]:port"); UDP sockets are bound on --udp-host (default: the listen address).
//
// Every length the client announces is bounded: packets of at most 1 MiB + 16 bytes, UDP
// address texts of at most 255 bytes, at most 256 connections; a connection that breaks a
// rule is closed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The extra 16 bytes are the message header that Handle strips, so a payload of exactly 1 MiB
// (1048576 bytes) still fits. Deframe applies the bound to one chunk and to the sum of the chunks
// of a packet.
const uint32_t kMaxPacket = (1u << 20) + 16;
const uint32_t kMaxAddressText = 255;
const size_t kMaxConnections = 256;
// Send tests this before it appends, so the buffer can pass the limit by one message before the
// next Send closes the connection.
const size_t kMaxPendingOut = 8u << 20; // a client that stops reading is dropped
// Reap compares with "greater than" on whole seconds: a socket orphaned at 100 is still there at
// 160 and goes at 161.
const int kOrphanSeconds = 60;

// These values travel in the first four bytes of a message. UdpData is used in both directions:
// from the client it carries a destination address in front of the datagram, to the client the
// source address.
enum Type : uint32_t
{
    OpenTcp = 2001,
    TcpData = 2002,
    CreateUdp = 2004,
    StartUdp = 2005,
    UdpData = 2007,
    ReplaceUdp = 20042,
    Ping = 20091,
    OpenTcpOk = 20010,
    OpenTcpFailed = 20011,
    TcpDataIn = 20020,
    TcpEnd = 20032,
    CreateUdpOk = 20040,
    CreateUdpFailed = 20041,
    ReplaceUdpOk = 20043,
    ReplaceUdpFailed = 20044,
    StartUdpOk = 20050,
    StartUdpFailed = 20051,
    PingResponse = 20092,
    UdpSendFailed = 20100,
};

// Reads big-endian whatever the host order: 00 00 07 D1 gives 2001. The casts come before the
// shifts because a byte of 0x80 or more, promoted to int, would be shifted into the sign bit.
uint32_t Be32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
void PutBe32(std::string* s, uint32_t v)
{
    char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    s->append(b, 4);
}

// The monotonic clock keeps the age of an orphaned socket right when the wall clock is set. The
// values only make sense as differences.
int64_t NowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void Event(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Event(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    // On a pipe stdout is fully buffered, so without the flush a test waiting for this line would
    // not see it.
    fflush(stdout);
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// "a.b.c.d:port" or "[v6]:port", numeric only.
bool ParseAddress(const std::string& text, sockaddr_storage* out, socklen_t* outLength)
{
    // For "[::1]:5060" the bracket closes at index 4, which gives host "::1" and port "5060". The
    // output arguments are written only on success.
    std::string host, port;
    if (!text.empty() && text[0] == '[')
    {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    }
    else
    {
        // Without brackets exactly one colon is allowed. "::1:5060" is refused because the end of
        // the host cannot be told from the start of the port.
        size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The length test comes before atoi, so the number is at most 99999 and cannot overflow. Port
    // 0 passes, and Setup and CreateUdpSocket rely on that to let the system pick a port.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        atoi(port.c_str()) > 65535)
        return false;
    addrinfo hints = {};
    // Numeric flags rule out a name lookup, which would block the one thread that serves all
    // connections.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0 || !result)
        return false;
    memcpy(out, result->ai_addr, result->ai_addrlen);
    *outLength = result->ai_addrlen;
    freeaddrinfo(result);
    return true;
}

// Writes the same form that ParseAddress reads. Whatever is not AF_INET is treated as IPv6, so
// callers must pass one of these two families.
std::string AddressText(const sockaddr* sa)
{
    char host[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (sa->sa_family == AF_INET)
    {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

struct Connection;

// Lives independently of the control connection that created it: Kill only clears the owner, and
// Replace Udp can set a new one. The started flag is kept across that change, so a socket that was
// already started forwards to its new owner at once.
struct UdpSocket
{
    int fd = -1;
    uint16_t port = 0;
    // Not owning; null marks an orphan. Kill clears it before Reap frees the connection, so it
    // does not outlive its target.
    Connection* owner = nullptr;
    bool started = false;
    // Meaningful only while owner is null; in NowSeconds time.
    int64_t orphanSince = 0;
};

// The outgoing TCP side of a tunnel. It exists from the start of the connect until the connect
// fails, the target ends or the client's connection is killed.
struct Target
{
    int fd = -1;
    bool connecting = true;
    bool answerHeld = false; // connected, Open Tcp Ok not sent yet
    // Bytes from the client that the target's socket has not taken yet; while there are some, Run
    // polls the target for writing.
    std::string out;
    bool shutdownPending = false;
};

// One client connection. It acts as a tunnel after Open Tcp or as a control connection once it
// owns a UDP socket; no field selects the role in advance.
struct Connection
{
    int fd = -1;
    SSL* ssl = nullptr;
    bool handshakeDone = false;
    bool wantWrite = false; // the TLS library waits for the socket to take bytes
    std::string in;      // raw bytes not yet framed
    std::string packet;  // chunks of an unfinished packet
    std::string out;     // framed bytes to write
    // Lets a failure answer reach the client before the close: Flush kills the connection only
    // when out is empty.
    bool closeAfterFlush = false;
    // Set by Kill, after which the descriptor is closed but the object stays until Reap. Code that
    // may have led to a Kill has to test this before it touches the connection again.
    bool dead = false;
    bool muted = false;
    // Stays set after the target has gone, so a connection can open one target in its whole life.
    bool tunnel = false; // an Open TCP was received
    std::unique_ptr<Target> target;
};

class Peer
{
public:
    // The connections go first because Kill walks udp_ and frees each TLS session before the
    // context it came from. Kill also prints the closing events for connections still open here.
    ~Peer()
    {
        for (auto& c : connections_)
            Kill(c.get());
        for (auto& u : udp_)
            close(u->fd);
        if (listen_ >= 0)
            close(listen_);
        SSL_CTX_free(tls_);
    }

    bool Setup(const std::string& listenAddress, int port, const char* cert, const char* key,
               const std::string& udpHost)
    {
        // Without a UDP host of its own, the listen address serves for both.
        udpHost_ = udpHost.empty() ? listenAddress : udpHost;
        sockaddr_storage sa;
        socklen_t length;
        if (!ParseAddress(Bracket(listenAddress) + ":" + std::to_string(port), &sa, &length))
        {
            fprintf(stderr, "bad listen address %s\n", listenAddress.c_str());
            return false;
        }
        listen_ = socket(sa.ss_family, SOCK_STREAM, 0);
        int one = 1;
        // Allows a fixed port to be bound again while connections of an earlier run are still in
        // TIME_WAIT.
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&sa), length) != 0 || listen(listen_, 64) != 0)
        {
            perror("listen");
            return false;
        }
        // Accept loops until accept fails, so a blocking listener would hang the peer there.
        SetNonBlocking(listen_);
        // Without a certificate tls_ stays null, and that is what makes Accept set up plain TCP
        // connections. The key is non-null here because main takes both or neither.
        if (cert)
        {
            tls_ = SSL_CTX_new(TLS_server_method());
            if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, cert) != 1 ||
                SSL_CTX_use_PrivateKey_file(tls_, key, SSL_FILETYPE_PEM) != 1)
            {
                ERR_print_errors_fp(stderr);
                return false;
            }
        }
        // With port 0 the system picks the port, so the real one is read back. The socket is
        // already listening when the line is printed, so a reader may connect as soon as it has
        // it.
        sockaddr_storage bound;
        socklen_t boundLength = sizeof bound;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        uint16_t p = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                                : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        Event("%u", (unsigned)p);
        return true;
    }

    int Run()
    {
        SetNonBlocking(0);
        for (;;)
        {
            // Both vectors are rebuilt each round, since connections, targets and sockets come and
            // go. Entry i of who tells what entry i of fds belongs to, so every push must be made
            // to both.
            std::vector<pollfd> fds;
            std::vector<std::pair<int, void*>> who; // 0 listen, 1 stdin, 2 conn, 3 target, 4 udp
            fds.push_back({listen_, POLLIN, 0});
            who.push_back({0, nullptr});
            fds.push_back({0, POLLIN, 0});
            who.push_back({1, nullptr});
            for (auto& c : connections_)
            {
                short ev = POLLIN;
                if (!c->out.empty() || c->wantWrite)
                    ev |= POLLOUT;
                fds.push_back({c->fd, ev, 0});
                who.push_back({2, c.get()});
                if (c->target)
                {
                    // A non-blocking connect reports its end by making the socket writable, hence
                    // POLLOUT while connecting and POLLIN afterwards.
                    short tev = c->target->connecting ? POLLOUT : POLLIN;
                    if (!c->target->out.empty())
                        tev |= POLLOUT;
                    fds.push_back({c->target->fd, tev, 0});
                    who.push_back({3, c.get()});
                }
            }
            // Orphaned sockets are polled too; ServeUdp reads and drops what arrives on them.
            for (auto& u : udp_)
            {
                fds.push_back({u->fd, POLLIN, 0});
                who.push_back({4, u.get()});
            }
            // The one second timeout makes Reap run without any traffic, so that orphans expire.
            // After EINTR every revents is still 0 and the round does nothing.
            if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
                return 1;
            // The raw pointers in who stay valid for the whole round: Kill only marks, Accept and
            // CreateUdpSocket only add, and the objects sit behind unique_ptr, so a growing vector
            // does not move them.
            for (size_t i = 0; i < fds.size(); ++i)
            {
                if (!fds[i].revents)
                    continue;
                switch (who[i].first)
                {
                case 0: Accept(); break;
                case 1:
                    if (!ReadCommands())
                        return 0;
                    break;
                case 2: ServeConnection(static_cast<Connection*>(who[i].second), fds[i].revents); break;
                case 3: ServeTarget(static_cast<Connection*>(who[i].second), fds[i].revents); break;
                case 4: ServeUdp(static_cast<UdpSocket*>(who[i].second)); break;
                }
            }
            // The only place that frees connections and sockets while the loop runs, and it must
            // come after the loop above, which still uses pointers to them.
            Reap();
        }
    }

private:
    static std::string Bracket(const std::string& host)
    {
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
    }

    void Accept()
    {
        for (;;)
        {
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            // Over the limit the connection is taken and closed at once; left in the queue it
            // would keep the listener readable and the loop spinning.
            if (connections_.size() >= kMaxConnections)
            {
                close(fd);
                continue;
            }
            SetNonBlocking(fd);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            if (tls_)
            {
                c->ssl = SSL_new(tls_);
                // Flush writes from a std::string that Send may grow between two attempts, so a
                // retry can come from another address; without the moving buffer mode the TLS
                // library would refuse it. Partial writes let Flush drop what has been sent so
                // far.
                SSL_set_mode(c->ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
                SSL_set_fd(c->ssl, fd);
                SSL_set_accept_state(c->ssl);
            }
            else
                c->handshakeDone = true;
            connections_.push_back(std::move(c));
        }
    }

    // Returns false on "quit" or end of input, which ends Run with 0. A failed read, such as one
    // that would block, counts as no input.
    bool ReadCommands()
    {
        char buffer[512];
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n == 0)
            return false;
        if (n < 0)
            return true;
        commands_.append(buffer, (size_t)n);
        size_t eol;
        // A read can end in the middle of a line; the rest stays in commands_ until its newline
        // arrives.
        while ((eol = commands_.find('\n')) != std::string::npos)
        {
            std::string line = commands_.substr(0, eol);
            commands_.erase(0, eol + 1);
            char word[16] = "";
            unsigned port = 0;
            // The width 15 leaves room for the terminator in word. A blank line converts nothing
            // and is skipped; a command without a number converts one item and leaves port at 0.
            if (sscanf(line.c_str(), "%15s %u", word, &port) < 1)
                continue;
            std::string w = word;
            if (w == "quit")
                return false;
            if (w == "hold-opens")
            {
                holdOpens_ = true;
                Event("opens-held");
                continue;
            }
            if (w == "release-opens")
            {
                holdOpens_ = false;
                ReleaseHeldOpens();
                continue;
            }
            UdpSocket* u = FindUdp((uint16_t)port);
            if (!u || !u->owner)
            {
                fprintf(stderr, "no control connection for port %u\n", port);
                continue;
            }
            if (w == "drop")
                Kill(u->owner);
            else if (w == "mute")
                u->owner->muted = true;
            else if (w == "unmute")
                u->owner->muted = false;
        }
        // Only an unfinished line can be left here, so this bounds what input without newlines can
        // pile up.
        if (commands_.size() > 4096)
            commands_.clear();
        return true;
    }

    // ---- connections -------------------------------------------------------------------

    void ServeConnection(Connection* c, short revents)
    {
        // An earlier entry of the same round may have killed it; a "drop" on stdin, for one, is
        // handled before every connection.
        if (c->dead)
            return;
        if (c->ssl && !c->handshakeDone)
        {
            // Each call goes as far as the bytes at hand allow. Only a wait for writing needs a
            // flag, since Run always polls for reading. When the handshake is done the code goes
            // on to read, because the client's first data may already be inside the TLS library.
            int r = SSL_do_handshake(c->ssl);
            c->wantWrite = false;
            if (r != 1)
            {
                int e = SSL_get_error(c->ssl, r);
                if (e == SSL_ERROR_WANT_WRITE)
                    c->wantWrite = true;
                else if (e != SSL_ERROR_WANT_READ)
                    Kill(c);
                return;
            }
            c->handshakeDone = true;
        }
        if (revents & (POLLIN | POLLHUP | POLLERR))
        {
            char buffer[16384];
            // Reads until the socket would block. For TLS this is needed: the library can hold
            // decrypted bytes that poll does not report.
            for (;;)
            {
                ssize_t n;
                if (c->ssl)
                {
                    n = SSL_read(c->ssl, buffer, sizeof buffer);
                    if (n <= 0)
                    {
                        int e = SSL_get_error(c->ssl, (int)n);
                        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                            break;
                        Kill(c);
                        return;
                    }
                }
                else
                {
                    n = recv(c->fd, buffer, sizeof buffer, 0);
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    if (n <= 0)
                    {
                        Kill(c);
                        return;
                    }
                }
                // Deframing after each read keeps in small: what remains is at most one incomplete
                // chunk.
                c->in.append(buffer, (size_t)n);
                if (!Deframe(c))
                {
                    fprintf(stderr, "connection broke the framing rules, closing\n");
                    Kill(c);
                    return;
                }
                // Handling a packet may have killed the connection. Its descriptor is closed and
                // ssl is null by then, so another pass would call recv on a number that is no
                // longer its own.
                if (c->dead)
                    return;
            }
        }
        // Sends the answers that Handle has just queued, and also serves a round in which the
        // socket only became writable.
        Flush(c);
    }

    // Writes until out is empty or the socket is full. What is left makes Run ask for POLLOUT,
    // which leads back here through ServeConnection.
    void Flush(Connection* c)
    {
        while (!c->dead && c->handshakeDone && !c->out.empty())
        {
            ssize_t n;
            if (c->ssl)
            {
                // The limit of 1 MiB keeps the length within the int that SSL_write takes.
                n = SSL_write(c->ssl, c->out.data(), (int)std::min<size_t>(c->out.size(), 1 << 20));
                if (n <= 0)
                {
                    int e = SSL_get_error(c->ssl, (int)n);
                    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                        Kill(c);
                    return;
                }
            }
            else
            {
                n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
                if (n < 0)
                {
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        Kill(c);
                    return;
                }
            }
            c->out.erase(0, (size_t)n);
        }
        if (!c->dead && c->out.empty() && c->closeAfterFlush)
            Kill(c);
    }

    // Cuts chunks out of c->in and handles every complete packet; false on a bad header or
    // a packet over the bound.
    bool Deframe(Connection* c)
    {
        // A chunk has an 8 byte header: two fixed bytes, a zero, a flag (1 if more chunks follow,
        // 0 for the last) and a big-endian length. A chunk of 10 bytes with flag 1 and one of 20
        // with flag 0 make one packet of 30 bytes.
        size_t pos = 0;
        while (!c->dead && c->in.size() - pos >= 8)
        {
            const uint8_t* h = reinterpret_cast<const uint8_t*>(c->in.data()) + pos;
            if (h[0] != 0x4B || h[1] != 0x45 || h[2] != 0 || h[3] > 1)
                return false;
            uint32_t length = Be32(h + 4);
            // Tested before the body has arrived, so an announced length over the bound fails at
            // once and is never buffered.
            if (length > kMaxPacket || c->packet.size() + length > kMaxPacket)
                return false;
            // pos still points at the header, so the same chunk is read again from its start when
            // more bytes are in.
            if (c->in.size() - pos - 8 < length)
                break;
            c->packet.append(c->in, pos + 8, length);
            pos += 8 + length;
            if (h[3] == 0)
            {
                std::string message;
                // The swap empties c->packet before Handle runs, so the next chunk starts a new
                // packet.
                message.swap(c->packet);
                Handle(c, reinterpret_cast<const uint8_t*>(message.data()), (uint32_t)message.size());
            }
        }
        if (!c->dead)
            c->in.erase(0, pos);
        return true;
    }

    // Queues one message as a single last chunk; it does not write, so callers either call Flush
    // or leave it to the next round. It may kill the connection. The second payload lets an
    // address and a datagram be joined without an extra buffer.
    void Send(Connection* c, uint32_t type, uint32_t param, const void* payload = nullptr, size_t length = 0,
              const void* payload2 = nullptr, size_t length2 = 0)
    {
        if (c->dead)
            return;
        if (c->out.size() > kMaxPendingOut)
        {
            Kill(c);
            return;
        }
        // Counts the 16 byte message header and the payloads, not the chunk header: a ping
        // response has total 16 and takes 24 bytes on the wire.
        uint32_t total = (uint32_t)(16 + length + length2);
        // The explicit length is needed because the literal contains zero bytes; the last of them
        // is the flag for a final chunk.
        c->out.append("KE\0\0", 4);
        PutBe32(&c->out, total);
        PutBe32(&c->out, type);
        PutBe32(&c->out, param);
        c->out.append(8, '\0');
        if (length)
            c->out.append(static_cast<const char*>(payload), length);
        if (length2)
            c->out.append(static_cast<const char*>(payload2), length2);
    }

    // Takes one whole packet: type, param, 8 bytes that are not looked at, then the payload. m
    // points into a string held by Deframe, so it stays valid even if the connection is killed
    // here.
    void Handle(Connection* c, const uint8_t* m, uint32_t n)
    {
        if (n < 16)
        {
            fprintf(stderr, "message of %u bytes, closing\n", n);
            Kill(c);
            return;
        }
        uint32_t type = Be32(m);
        uint32_t param = Be32(m + 4);
        const char* payload = reinterpret_cast<const char*>(m + 16);
        uint32_t payloadLength = n - 16;
        switch (type)
        {
        case OpenTcp: OpenTunnel(c, std::string(payload, payloadLength)); break;
        case TcpData:
            // Data is accepted only while a connected target exists, so data sent before the
            // connect has finished closes the connection, as does an empty payload.
            if (!c->target || c->target->connecting || payloadLength == 0)
            {
                Kill(c);
                return;
            }
            // Appending first keeps the order: new bytes go behind those the target has not taken
            // yet.
            c->target->out.append(payload, payloadLength);
            WriteTarget(c);
            break;
        case CreateUdp: CreateUdpSocket(c, std::string(payload, payloadLength)); break;
        case StartUdp:
        {
            // Starts every socket the connection owns and answers once; it fails only if there is
            // none.
            bool any = false;
            for (auto& u : udp_)
                if (u->owner == c)
                {
                    u->started = true;
                    any = true;
                    Event("udp-started %u", (unsigned)u->port);
                }
            Send(c, any ? StartUdpOk : StartUdpFailed, 0);
            break;
        }
        case UdpData:
        {
            UdpSocket* u = OwnedUdp(c);
            sockaddr_storage to;
            socklen_t toLength;
            if (param == 0 || param > kMaxAddressText || (uint64_t)param >= payloadLength)
            {
                Kill(c);
                return;
            }
            // A bad address, a missing socket and a failed send all get the same answer, and the
            // connection stays open.
            if (!u || !ParseAddress(std::string(payload, param), &to, &toLength) ||
                sendto(u->fd, payload + param, payloadLength - param, 0, reinterpret_cast<sockaddr*>(&to),
                       toLength) < 0)
                Send(c, UdpSendFailed, 0);
            break;
        }
        case ReplaceUdp:
        {
            // The range is tested before the cast: 70536 would otherwise be cut to 5000 and find
            // another socket.
            UdpSocket* u = param && param <= 65535 ? FindUdp((uint16_t)param) : nullptr;
            if (!u)
            {
                Send(c, ReplaceUdpFailed, 0);
                break;
            }
            // The new connection takes the socket even if its former owner is still alive; that
            // one then no longer counts as its control connection when it closes.
            u->owner = c;
            u->orphanSince = 0;
            Send(c, ReplaceUdpOk, 0);
            Event("udp-replaced %u", (unsigned)u->port);
            break;
        }
        case Ping:
            // The event comes before the test for muted, so a test can see pings arrive that get
            // no answer.
            Event("ping %u", param);
            if (!c->muted)
                Send(c, PingResponse, param);
            break;
        default: fprintf(stderr, "unknown message type %u ignored\n", type); break;
        }
    }

    // ---- TCP tunnels --------------------------------------------------------------------

    void OpenTunnel(Connection* c, const std::string& text)
    {
        sockaddr_storage to;
        socklen_t toLength;
        if (c->tunnel || c->target)
        {
            Kill(c);
            return;
        }
        c->tunnel = true;
        // An address that does not parse and a socket that cannot be made both give -1 and end in
        // the same failure answer.
        int fd = ParseAddress(text, &to, &toLength) ? socket(to.ss_family, SOCK_STREAM, 0) : -1;
        if (fd >= 0)
        {
            SetNonBlocking(fd);
            // A connect that succeeds at once also leaves the target in the connecting state; the
            // socket is writable then, so ServeTarget reports both cases in one place.
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), toLength) == 0 || errno == EINPROGRESS)
            {
                c->target = std::make_unique<Target>();
                c->target->fd = fd;
                targetText_[c] = text;
                return;
            }
            close(fd);
        }
        Event("tcp-open %s failed", text.c_str());
        Send(c, OpenTcpFailed, 0);
        // The answer is only queued here; ServeConnection flushes it after deframing, and that
        // Flush closes the connection.
        c->closeAfterFlush = true;
    }

    void ReleaseHeldOpens()
    {
        // Flush may kill a connection in this loop, which is harmless to the iteration because
        // Kill does not remove it from connections_.
        for (auto& c : connections_)
        {
            if (c->dead || !c->target || !c->target->answerHeld)
                continue;
            c->target->answerHeld = false;
            Send(c.get(), OpenTcpOk, 0);
            Flush(c.get());
        }
    }

    void ServeTarget(Connection* c, short revents)
    {
        // The connection's own entry comes just before its target's in the round, and serving it
        // may have killed it.
        if (c->dead || !c->target)
            return;
        Target* t = c->target.get();
        if (t->connecting)
        {
            int error = 0;
            socklen_t length = sizeof error;
            // SO_ERROR holds the result of the non-blocking connect: nonzero is a failure, while 0
            // means success only together with POLLOUT.
            getsockopt(t->fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0)
            {
                Event("tcp-open %s failed", targetText_[c].c_str());
                close(t->fd);
                c->target.reset();
                Send(c, OpenTcpFailed, 0);
                c->closeAfterFlush = true;
                Flush(c);
                return;
            }
            if (!(revents & POLLOUT))
                return;
            t->connecting = false;
            Event("tcp-open %s ok", targetText_[c].c_str());
            // The "ok" event is printed in any case; holding delays only the answer to the client.
            if (holdOpens_)
            {
                t->answerHeld = true;
                return;
            }
            Send(c, OpenTcpOk, 0);
            Flush(c);
            return;
        }
        if (revents & (POLLIN | POLLHUP | POLLERR))
        {
            char buffer[16384];
            // One read per round is enough, as poll reports the socket again while data is left.
            ssize_t n = recv(t->fd, buffer, sizeof buffer, 0);
            if (n > 0)
                Send(c, TcpDataIn, 0, buffer, (size_t)n);
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            {
                Event("tcp-closed");
                close(t->fd);
                c->target.reset();
                // Only the target is gone; the client's connection stays open after Tcp End.
                Send(c, TcpEnd, 0);
            }
        }
        // The target has to be tested again: it may have ended just above, or Send may have killed
        // the connection over its pending output.
        if (c->target && (revents & POLLOUT))
            WriteTarget(c);
        Flush(c);
    }

    void WriteTarget(Connection* c)
    {
        Target* t = c->target.get();
        while (!t->out.empty())
        {
            ssize_t n = send(t->fd, t->out.data(), t->out.size(), MSG_NOSIGNAL);
            // The bytes stay in out, and Run polls for writing while there are any.
            if (n <= 0)
                return;
            t->out.erase(0, (size_t)n);
        }
    }

    // ---- UDP ----------------------------------------------------------------------------

    UdpSocket* FindUdp(uint16_t port)
    {
        // Finds orphans as well, which Replace Udp depends on; callers that need an owner check
        // for it themselves.
        for (auto& u : udp_)
            if (u->port == port)
                return u.get();
        return nullptr;
    }
    UdpSocket* OwnedUdp(Connection* c)
    {
        // With several sockets on one connection this gives the one created first, and Udp Data is
        // sent from that one.
        for (auto& u : udp_)
            if (u->owner == c)
                return u.get();
        return nullptr;
    }

    void CreateUdpSocket(Connection* c, const std::string& portText)
    {
        unsigned port = 0;
        // As in ParseAddress, the length is checked before atoi. "70000" has five digits but fails
        // the range test; "0" is valid and lets the system choose.
        bool ok = !portText.empty() && portText.size() <= 5 &&
                  portText.find_first_not_of("0123456789") == std::string::npos &&
                  (port = (unsigned)atoi(portText.c_str())) <= 65535;
        sockaddr_storage sa;
        socklen_t length;
        int fd = -1;
        if (ok && ParseAddress(Bracket(udpHost_) + ":" + std::to_string(port), &sa, &length))
        {
            fd = socket(sa.ss_family, SOCK_DGRAM, 0);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0)
            {
                close(fd);
                fd = -1;
            }
        }
        if (fd < 0)
        {
            Send(c, CreateUdpFailed, 0);
            return;
        }
        SetNonBlocking(fd);
        sockaddr_storage bound;
        socklen_t boundLength = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        // The bound address read back serves twice: as the payload of the answer and, after its
        // last colon, as the source of the port number. For "[::1]:40000" that gives 40000.
        std::string text = AddressText(reinterpret_cast<sockaddr*>(&bound));
        auto u = std::make_unique<UdpSocket>();
        u->fd = fd;
        u->port = (uint16_t)atoi(text.substr(text.rfind(':') + 1).c_str());
        u->owner = c;
        Event("udp-created %u", (unsigned)u->port);
        // Stored before the answer is sent: if Send kills the connection, Kill must find the
        // socket in udp_ to clear its owner.
        udp_.push_back(std::move(u));
        Send(c, CreateUdpOk, 0, text.data(), text.size());
    }

    void ServeUdp(UdpSocket* u)
    {
        // Larger than any UDP payload, so no datagram is cut.
        char buffer[65536];
        for (;;)
        {
            sockaddr_storage from;
            socklen_t fromLength = sizeof from;
            ssize_t n = recvfrom(u->fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0)
                return;
            // The datagram has been read by now, so dropping it also empties the socket; left
            // there it would make every poll return at once.
            if (!u->owner || !u->started || n == 0)
                continue;
            std::string source = AddressText(reinterpret_cast<sockaddr*>(&from));
            Send(u->owner, UdpData, (uint32_t)source.size(), source.data(), source.size(), buffer, (size_t)n);
            Flush(u->owner);
            if (!u->owner)
                return;
        }
    }

    // ---- ends ---------------------------------------------------------------------------

    void Kill(Connection* c)
    {
        if (c->dead)
            return;
        c->dead = true;
        bool control = false;
        for (auto& u : udp_)
            if (u->owner == c)
            {
                // The socket stays bound and starts to age; Replace Udp within the time limit
                // stops that.
                u->owner = nullptr;
                u->orphanSince = NowSeconds();
                control = true;
            }
        if (control)
            Event("control-closed");
        if (c->tunnel)
            Event("tunnel-closed");
        if (c->target)
        {
            close(c->target->fd);
            c->target.reset();
        }
        // The key is an address, and a later Connection may be allocated at the same one.
        targetText_.erase(c);
        if (c->ssl)
        {
            // SSL_set_fd leaves the descriptor with the caller, so freeing the session does not
            // close it and the close below is still needed.
            SSL_free(c->ssl);
            c->ssl = nullptr;
        }
        close(c->fd);
    }

    void Reap()
    {
        // The index moves on only when nothing was erased, since erasing shifts the next element
        // into this place.
        for (size_t i = 0; i < connections_.size();)
        {
            if (connections_[i]->dead)
                connections_.erase(connections_.begin() + (long)i);
            else
                ++i;
        }
        int64_t now = NowSeconds();
        for (size_t i = 0; i < udp_.size();)
        {
            if (!udp_[i]->owner && now - udp_[i]->orphanSince > kOrphanSeconds)
            {
                close(udp_[i]->fd);
                udp_.erase(udp_.begin() + (long)i);
            }
            else
                ++i;
        }
    }

    int listen_ = -1;
    // Null means plain TCP; SSL_CTX_free accepts that in the destructor.
    SSL_CTX* tls_ = nullptr;
    std::string udpHost_;
    std::string commands_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<UdpSocket>> udp_;
    // Kept only so that the "tcp-open" event can name the target once the connect has ended.
    std::map<Connection*, std::string> targetText_;
    bool holdOpens_ = false;
};

void Usage()
{
    fprintf(stderr, "usage: kem-zproxy-peer [--listen ADDR] [--port N] [--cert PEM --key PEM] [--udp-host ADDR]\n");
}

} // namespace

int main(int argc, char** argv)
{
    // The sends on plain sockets pass MSG_NOSIGNAL, but the TLS library writes to its socket
    // without it, and stdout may be a closed pipe. Without this, such a write would end the
    // process.
    signal(SIGPIPE, SIG_IGN);
    std::string listenAddress = "127.0.0.1", udpHost;
    int port = 0;
    const char* cert = nullptr;
    const char* key = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // Every option takes a value, so a last argument standing alone is an error whatever its
        // name.
        if (i + 1 >= argc)
        {
            Usage();
            return 2;
        }
        if (a == "--listen")
            listenAddress = argv[++i];
        else if (a == "--port")
            port = atoi(argv[++i]);
        else if (a == "--cert")
            cert = argv[++i];
        else if (a == "--key")
            key = argv[++i];
        else if (a == "--udp-host")
            udpHost = argv[++i];
        else
        {
            Usage();
            return 2;
        }
    }
    // Certificate and key must come together. Port 0, the default, lets the system choose.
    if ((cert == nullptr) != (key == nullptr) || port < 0 || port > 65535)
    {
        Usage();
        return 2;
    }
    Peer peer;
    if (!peer.Setup(listenAddress, port, cert, key, udpHost))
        return 1;
    // Gives 0 after "quit" or end of input and 1 if poll fails. The destructor runs on return, so
    // closing events may still follow.
    return peer.Run();
}
