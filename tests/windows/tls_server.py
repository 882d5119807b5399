"""A small HTTPS server for scripts/journey-windows, on 127.0.0.1 only.

Usage: tls_server.py CERT KEY. Prints its port as the first line of standard
output, then answers GET /me with a user (JSON, with its length, so that the
end of the answer never depends on how the connection is closed) and
anything else with 404; one line per request on standard error.
"""
import http.server
import ssl
import sys

USER = b'{"id":"u-tls","username":"tls-learner","email":"tls@example.com"}'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/me":
            self.answer(200, USER)
        else:
            self.answer(404, b'{"error":"not_found"}')

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    # A client that refuses the certificate ends the handshake: that only
    # ends its connection, not the server.
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
