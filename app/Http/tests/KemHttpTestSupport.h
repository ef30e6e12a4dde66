// Helpers of the HTTP stack tests: a scripted HTTP server in Python (plain or TLS) that
// answers by path and echoes what it received, run as a child process on a free loopback port.
#pragma once

#include <string>

#include "app/Http/KemWinHttpStack.h"
#include "Os/testing/KemLogCapture.h"
#include "SDK/Kem/Cs/transport/tests/KemCsTlsTestSupport.h"
#include "SDK/Kem/Cs/transport/tests/KemCsWebProxyTestSupport.h"

// Removes the PKI's files whatever way the test leaves.
struct PkiGuard
{
    TestPki& pki;
    ~PkiGuard() { pki.Remove(); }
};

// The server: prints "PORT <n>" once it listens. GET is answered like POST. Paths:
//   /echo      200, the body is the request line, headers and body it received
//   /chunked   200 in three chunks, no Content-Length
//   /redirect  302 with Location
//   /auth      200 for Basic alice:s3cret, else 401
//   /error     500 with a body holding a token
//   /big       5,000,000 bytes with Content-Length; /bigchunked the same bytes chunked
//   /huge      announces more body than any answer may have
//   /close     200 without length, ended by the close
//   /flaky     /big, cut off half-way the first time it is asked
inline const char* KemHttpTestServerScript()
{
    return R"PY(
import base64, ssl, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

def big():
    # 5,000,000 bytes of (i * 7 + 3) % 251, made from one period of 251 bytes.
    period = bytes((i * 7 + 3) % 251 for i in range(251))
    return (period * (5000000 // 251 + 1))[:5000000]

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def reply(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
    def chunked(self, pieces):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        for p in pieces:
            self.wfile.write(b"%x\r\n" % len(p) + p + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")
    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n else b""
        path = self.path
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3]
        if path.startswith("/echo"):
            text = (self.requestline + "\n" + str(self.headers)).encode() + b"\n" + body
            self.reply(200, text)
        elif path == "/chunked":
            self.chunked([b"first,", b"second,", b"third"])
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "https://elsewhere.test/next?x=1")])
        elif path == "/auth":
            want = "Basic " + base64.b64encode(b"alice:s3cret").decode()
            if self.headers.get("Authorization") == want:
                self.reply(200, b"<welcome/>")
            else:
                self.reply(401, b"<denied/>", [("WWW-Authenticate", 'Basic realm="kem"')])
        elif path == "/error":
            self.reply(500, b"<fault><token>server-secret</token></fault>")
        elif path == "/big":
            self.reply(200, big())
        elif path == "/bigchunked":
            data = big()
            self.chunked([data[i:i + 65536] for i in range(0, len(data), 65536)])
        elif path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", str(17 * 1024 * 1024))
            self.end_headers()
            self.wfile.write(b"x" * 1024)
        elif path == "/flaky":
            # The first download is cut off half-way; the next one is whole.
            data = big()
            Handler.flaky = getattr(Handler, "flaky", 0) + 1
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data if Handler.flaky > 1 else data[:len(data) // 2])
            self.close_connection = True
        elif path == "/close":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"until the end")
            self.close_connection = True
        else:
            self.reply(404, b"")
    do_GET = do_POST

import os, socket
host = os.environ.get("KEM_HTTP_TEST_HOST", "127.0.0.1")
if ":" in host:
    ThreadingHTTPServer.address_family = socket.AF_INET6
server = ThreadingHTTPServer((host, 0), Handler)
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)PY";
}

// Starts the server (TLS when cert and key are given); the port, or 0.
// host: the loopback address to listen on ("::1" for IPv6).
inline uint16_t KemHttpTestStartServer(TestProcess& process, const wptest::TempDir& dir, const std::string& cert = "",
                                       const std::string& key = "", const std::string& host = "127.0.0.1")
{
    if (!dir.Write("server.py", KemHttpTestServerScript()))
        return 0;
    std::vector<std::string> args{"env", "KEM_HTTP_TEST_HOST=" + host, "python3", "-u", dir.File("server.py")};
    if (!cert.empty())
    {
        args.push_back(cert);
        args.push_back(key);
    }
    if (!process.Start(args) || !process.WaitForOutput("PORT "))
        return 0;
    const std::string& out = process.Output();
    size_t at = out.find("PORT ");
    return (uint16_t)atoi(out.c_str() + at + 5);
}

// The HTTP stack's own log lines, one a line, while it lives.
class WinHttpLog
{
public:
    std::string All()
    {
        std::string text;
        for (const std::string& line : capture_.Lines())
            text += line + "\n";
        return text;
    }

private:
    // The category is registered before the capture names it.
    static const char* Config() { return KemWinHttpGetLogCategory() >= 0 ? "all@KemWinHttp" : "all"; }
    kem_test::KemLogCapture capture_{Config()};
};

