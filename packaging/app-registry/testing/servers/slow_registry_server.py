#!/usr/bin/env python3
"""A registry stand-in that misbehaves on purpose, for the HTTP publish's time limits
and its reading of the response head.

Listens on 127.0.0.1 at a free port and prints the port on its first line. Without
options it accepts every connection and never sends a byte (nor reads one). With
--answer TEXT it reads each request that comes on a connection and sends TEXT as it
stands (line ends included); with --answer given again, the n-th request the server reads
gets the n-th TEXT and the last one repeats, so that each hop of a redirect has an answer
of its own. With --trickle it sends TEXT one byte at a time, one every --every SECONDS.
With --drip TEXT it then sends TEXT again and again, one every --every SECONDS, --times
times (without --times until the client goes), then --last. After all that the
connection waits for the client's next request, or is closed with --close. With --hold
PATH, once a request has been read, the server makes the file PATH and holds its answer
until PATH is removed: a test learns that the request is out, looks at the client, and
lets the answer go.
"""
import argparse
import os
import socket
import sys
import threading
import time


def read_request(conn):
    """Reads one request whole; false when the connection ends first."""
    try:
        return read_one(conn)
    except OSError:
        return False


def read_one(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return False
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
            return False
        body += chunk
    return True


def hold(path):
    open(path, "w").close()
    while os.path.exists(path):
        time.sleep(0.01)


class Answers:
    """The answers in the order of the requests read, the last one repeating."""

    def __init__(self, texts):
        self.texts = texts
        self.taken = 0
        self.lock = threading.Lock()

    def next(self):
        with self.lock:
            text = self.texts[min(self.taken, len(self.texts) - 1)]
            self.taken += 1
            return text


def answer(conn, args, answers):
    while read_request(conn):
        if not answer_one(conn, args, answers.next()):
            return


def answer_one(conn, args, text):
    if args.hold is not None:
        hold(args.hold)
    try:
        if args.trickle:
            for byte in text.encode():
                conn.sendall(bytes([byte]))
                time.sleep(args.every)
        else:
            conn.sendall(text.encode())
        n = 0
        while args.drip is not None and (args.times is None or n < args.times):
            time.sleep(args.every)
            conn.sendall(args.drip.encode())
            n += 1
        conn.sendall(args.last.encode())
    except OSError:
        return False
    if args.close:
        conn.close()
        return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", action="append")
    parser.add_argument("--trickle", action="store_true")
    parser.add_argument("--drip")
    parser.add_argument("--every", type=float, default=1.0)
    parser.add_argument("--times", type=int)
    parser.add_argument("--last", default="")
    parser.add_argument("--close", action="store_true")
    parser.add_argument("--hold")
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    sys.stdout.close()
    answers = Answers(args.answer) if args.answer is not None else None
    held = []
    while True:
        conn, _ = server.accept()
        held.append(conn)
        if args.answer is not None:
            threading.Thread(target=answer, args=(conn, args, answers), daemon=True).start()


if __name__ == "__main__":
    main()
