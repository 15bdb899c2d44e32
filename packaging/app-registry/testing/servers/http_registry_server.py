#!/usr/bin/env python3
"""A registry stand-in for the HTTP publish tests.

Listens on 127.0.0.1 at a free port, prints the port on its first line, and answers
every request with --status (and --body or --body-size). Each request is appended to
--record as one JSON line before the answer goes out. A path beginning with /redirect/
is answered with --redirect-status (307 unless told) and the rest of the path as
Location, after --redirect-base when given (the scheme and host of another server).
With --location TEXT the first request, whatever its path, is answered with
--redirect-status and TEXT as its Location, "{port}" in it standing for the server's own
port; the requests after it are answered as above.
With --quiet the other answers end at their head, which promises ten body bytes that
never come; the connection stays open until the client closes it. With --cert and
--key it speaks TLS.
"""
import argparse
import http.server
import json
import ssl
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--redirect-status", type=int, default=307)
    parser.add_argument("--redirect-base", default="")
    parser.add_argument("--location")
    parser.add_argument("--body", default="")
    parser.add_argument("--body-size", type=int, default=0, help="answer with this many 'x'")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--quiet", action="store_true", help="send the head and go silent")
    args = parser.parse_args()
    # The --location still to give, taken by the first request alone.
    first_location = []

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def handle_any(self):
            length = int(self.headers.get("content-length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            record = {
                "method": self.command,
                "path": self.path,
                "headers": [[k.lower(), v] for k, v in self.headers.items()],
                "body": body,
            }
            with open(args.record, "a") as out:
                out.write(json.dumps(record) + "\n")
            location = first_location.pop() if first_location else None
            if location is None and self.path.startswith("/redirect/"):
                location = args.redirect_base + self.path[len("/redirect"):]
            if location is not None:
                self.send_response(args.redirect_status)
                self.send_header("location", location)
                self.send_header("content-length", "0")
                self.end_headers()
                return
            if args.quiet:
                self.send_response(args.status)
                self.send_header("content-length", "10")
                self.end_headers()
                self.rfile.read()
                self.close_connection = True
                return
            payload = args.body.encode() + b"x" * args.body_size
            self.send_response(args.status)
            self.send_header("content-length", str(len(payload)))
            self.end_headers()
            try:
                self.wfile.write(payload)
            except OSError:
                pass

        do_POST = handle_any
        do_GET = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if args.location is not None:
        first_location.append(args.location.replace("{port}", str(port)))
    print(port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
