#!/usr/bin/env python3
"""A timestamp authority for tests (RFC 3161 over HTTP) on 127.0.0.1: each
POSTed TimeStampReq is answered by `openssl ts -reply` with the test TSA's
certificate and key named in the openssl configuration. Listens on a free
port, which it writes to PORT_FILE once it accepts requests; runs until
killed.

Usage: scripts/lib/timestamp-server.py OPENSSL_CONFIG PORT_FILE
"""

import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = sys.argv[1]
PORT_FILE = sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        query = self.rfile.read(length)
        with tempfile.TemporaryDirectory() as tmp:
            query_path = os.path.join(tmp, "query.tsq")
            reply_path = os.path.join(tmp, "reply.tsr")
            with open(query_path, "wb") as f:
                f.write(query)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG, "-queryfile",
                                   query_path, "-out", reply_path], capture_output=True,
                                  check=False)
            if done.returncode != 0:
                sys.stderr.buffer.write(done.stderr)
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(reply_path, "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        sys.stderr.write("timestamp-server: " + format % args + "\n")


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    with open(PORT_FILE + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(PORT_FILE + ".tmp", PORT_FILE)
    server.serve_forever()


if __name__ == "__main__":
    main()
