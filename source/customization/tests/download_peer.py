"""HTTP peer of the download manager's test: serves a folder on 127.0.0.1 (a free port, printed
as "PORT <n>") with a few paths of its own:
  /redirect/<name>   302 to /<name>, with the body "moved"
  /truncated/<name>  announces 100000 bytes, sends 1000 and closes the connection
  /echo/<anything>   200 with the body "echo", whatever the path
  /huge/<name>       200 with no length: the start of a PNG, then zeros until the client goes
                     (at most 64 MiB)
Every request path is appended to <folder>/../requests.log."""
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(self.directory, "..", "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/redirect/"):
            self._answer(302, b"moved", {"Location": "/" + self.path[len("/redirect/"):]})
        elif self.path.startswith("/truncated/"):
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"\x89PNG" + b"x" * 996)
            self.wfile.flush()
            self.close_connection = True
        elif self.path.startswith("/echo/"):
            self._answer(200, b"<html><body>echo</body></html>", {})
        elif self.path.startswith("/huge/"):
            self.send_response(200)
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(b"\x89PNG\r\n\x1a\n")
                for _ in range(1024):
                    self.wfile.write(b"\0" * 65536)
            except OSError:
                pass
        else:
            super().do_GET()

    def _answer(self, code, body, headers):
        self.send_response(code)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: Handler(*a, directory=folder, **k))
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
