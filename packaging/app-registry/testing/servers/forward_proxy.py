#!/usr/bin/env python3
"""A forward proxy for the HTTP publish tests.

Listens on 127.0.0.1 at a free port and prints the port on its first line. Relays
absolute-URI requests (http://host:port/path) and CONNECT tunnels, appending one line
per request ("GET http://..." or "CONNECT host:port") to --record, and passes the
upstream answer's status and headers on. It forwards only to 127.0.0.1.
"""
import argparse
import http.client
import http.server
import select
import socket
import sys
import urllib.parse

# Headers of the upstream answer that belong to its own connection, not to the answer.
HOP_BY_HOP = ("connection", "keep-alive", "transfer-encoding", "content-length")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    args = parser.parse_args()

    def note(line):
        with open(args.record, "a") as out:
            out.write(line + "\n")

    class Proxy(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def do_CONNECT(self):
            note(f"CONNECT {self.path}")
            host, port = self.path.rsplit(":", 1)
            if host not in ("127.0.0.1", "localhost"):
                self.send_error(403)
                return
            upstream = socket.create_connection(("127.0.0.1", int(port)))
            self.send_response(200, "Connection established")
            self.end_headers()
            sockets = [self.connection, upstream]
            while True:
                readable, _, _ = select.select(sockets, [], [], 10)
                if not readable:
                    break
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        upstream.close()
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)

        def relay(self):
            note(f"{self.command} {self.path}")
            url = urllib.parse.urlsplit(self.path)
            if url.hostname not in ("127.0.0.1", "localhost"):
                self.send_error(403)
                return
            length = int(self.headers.get("content-length") or 0)
            body = self.rfile.read(length)
            headers = {k: v for k, v in self.headers.items()
                       if k.lower() not in ("proxy-connection", "connection")}
            upstream = http.client.HTTPConnection("127.0.0.1", url.port)
            path = url.path + (("?" + url.query) if url.query else "")
            upstream.request(self.command, path, body=body, headers=headers)
            answer = upstream.getresponse()
            payload = answer.read()
            self.send_response(answer.status)
            for name, value in answer.getheaders():
                if name.lower() not in HOP_BY_HOP:
                    self.send_header(name, value)
            self.send_header("content-length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        do_GET = relay
        do_POST = relay

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
