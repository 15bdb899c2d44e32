#!/usr/bin/env python3
"""A registry stand-in that is slow on purpose, for the HTTP publish's time limits.

Listens on 127.0.0.1 at a free port and prints the port on its first line. Without
options it accepts every connection and never sends a byte (nor reads one). With
--trickle-every SECONDS it reads the request, then answers 200 with --lines header
lines, one every SECONDS, so bytes keep moving however long the answer takes.
"""
import argparse
import socket
import sys
import threading
import time


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return
        body += chunk


def trickle(conn, every, lines):
    read_request(conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\n")
    for n in range(lines):
        time.sleep(every)
        conn.sendall(b"x-wait: %d\r\n" % n)
    conn.sendall(b"content-length: 0\r\n\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trickle-every", type=float)
    parser.add_argument("--lines", type=int, default=5)
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    sys.stdout.close()
    held = []
    while True:
        conn, _ = server.accept()
        held.append(conn)
        if args.trickle_every is not None:
            threading.Thread(
                target=trickle, args=(conn, args.trickle_every, args.lines), daemon=True
            ).start()


if __name__ == "__main__":
    main()
