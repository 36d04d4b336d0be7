#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Records the responses of a real HTTP server (Python's http.server) to the
# HTTP/1.0 request the program sends, byte for byte, into the *.http files
# beside this script, which tst_httphead reads.
#   tests/framework/httphead/record.py
import functools
import http.server
import os
import socket
import tempfile
import threading

here = os.path.dirname(os.path.abspath(__file__))


class Handler(http.server.SimpleHTTPRequestHandler):
    server_version = "Recorder/1.0"
    sys_version = ""

    def date_time_string(self, timestamp=None):
        return "Thu, 17 Dec 2026 07:25:00 GMT"  # a stable recording

    def log_message(self, *args):
        pass


with tempfile.TemporaryDirectory() as root:
    os.mkdir(os.path.join(root, "folder"))
    with open(os.path.join(root, "update.txt"), "wb") as f:
        f.write(b"version 2.4\n")
    os.utime(os.path.join(root, "update.txt"), (1797492300, 1797492300))
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    for name, path in (("ok", "/update.txt"), ("not-found", "/missing"),
                       ("moved", "/folder")):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"GET " + path.encode() + b" HTTP/1.0\r\nAccept: */*\r\n"
                      b"Accept-Language: en\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        with open(os.path.join(here, name + ".http"), "wb") as f:
            f.write(reply)
    server.shutdown()
