#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tavrel's peak memory while its update server answers without end.

    bench/update_memory.py [--seconds S] [--limit-mb MB] [PATH-TO-tavrel]

Starts a local HTTP server on 127.0.0.1 and launches Tavrel (no items, so it
stays open) with TAVREL_UPDATE_HOST and TAVREL_DOWNLOAD_HOST pointing at it,
in a home and a temporary folder of its own under bench/out/update-memory/.
The update check at launch then asks the server for its message file. Each
case runs for S seconds (default 8); the program's own peak resident size
(VmHWM from /proc, sampled every 0.1 s and read once more before it is
stopped) is its figure. The goal is a peak below --limit-mb (default 100).

Cases:
  ordinary reply          a two-line message file, the floor to compare with
  endless, no length      200 OK without Content-Length, then bytes for ever
  endless, huge length    Content-Length of 1 TB, then bytes for ever
  endless, length 10 MB   Content-Length of 10 MB, then bytes past it

For safety on a program that does not bound what it reads, the server stops
after 1 GiB per connection (and closes it), the program is stopped once its
resident size passes 1 GiB, and the temporary folder is removed at the end.
Exit status: 0 when every case stays below the limit, 1 otherwise.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAFETY_SEND = 1 << 30
SAFETY_RSS_KB = 1 << 20
LINE = b"x" * 79 + b"\n"
CHUNK = LINE * (65536 // len(LINE))

CASES = [
    ("ordinary reply", b"Content-Length: 27\r\n", b"Nothing new here\nGoodbye!\n\n", False),
    ("endless, no length", b"", b"", True),
    ("endless, huge length", b"Content-Length: 1000000000000\r\n", b"", True),
    ("endless, length 10 MB", b"Content-Length: 10485760\r\n", b"", True),
]


class Server:
    """Answers every request with one canned reply and counts what it sent."""

    def __init__(self, extra_head, body, endless):
        self.extra_head, self.body, self.endless = extra_head, body, endless
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.log = []  # [path, bytes sent, how it ended]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        self.sock.settimeout(0.2)
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        entry = ["?", 0, "open"]
        with self.lock:
            self.log.append(entry)
        try:
            conn.settimeout(5)
            request = b""
            while b"\r\n\r\n" not in request and len(request) < 65536:
                more = conn.recv(4096)
                if not more:
                    break
                request += more
            words = request.split(b"\r\n", 1)[0].split(b" ")
            entry[0] = words[1].decode("latin-1") if len(words) > 1 else "?"
            conn.settimeout(None)
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n" +
                         self.extra_head + b"\r\n" + self.body)
            entry[1] = len(self.body)
            while self.endless and not self.stop.is_set():
                if entry[1] >= SAFETY_SEND:
                    entry[2] = "server stopped at the safety bound"
                    return
                conn.sendall(CHUNK)
                entry[1] += len(CHUNK)
            entry[2] = "server closed"
        except (BrokenPipeError, ConnectionResetError):
            entry[2] = "closed by the program"
        except OSError as e:
            entry[2] = "error: %s" % e
        finally:
            conn.close()

    def close(self):
        self.stop.set()
        self.sock.close()


def status_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def folder_bytes(path):
    total = 0
    for top, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(top, name)).st_size
            except OSError:
                pass
    return total


def run_case(binary, work, name, extra_head, body, endless, seconds):
    home = os.path.join(work, "home")
    tmp = os.path.join(work, "tmp")
    shutil.rmtree(work, ignore_errors=True)
    for sub in ("share", "config", "cache", "run", "Desktop"):
        os.makedirs(os.path.join(home, sub))
    os.makedirs(tmp)
    os.chmod(os.path.join(home, "run"), 0o700)
    server = Server(extra_head, body, endless)
    host = "127.0.0.1:%d" % server.port
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), TMPDIR=tmp,
               QT_QPA_PLATFORM="offscreen", TAVREL_UPDATE_HOST=host,
               TAVREL_DOWNLOAD_HOST=host)
    log_name = name.replace(", ", "-").replace(" ", "-") + ".log"
    with open(os.path.join(os.path.dirname(work), log_name), "wb") as log:
        proc = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
    peak = 0
    tmp_peak = 0
    note = ""
    start = time.monotonic()
    try:
        while time.monotonic() - start < seconds:
            if proc.poll() is not None:
                note = "program ended early (status %s)" % proc.returncode
                break
            hwm = status_kb(proc.pid, "VmHWM")
            if hwm:
                peak = max(peak, hwm)
            tmp_peak = max(tmp_peak, folder_bytes(tmp))
            if peak > SAFETY_RSS_KB:
                note = "stopped at the 1 GiB safety bound"
                break
            time.sleep(0.1)
        hwm = status_kb(proc.pid, "VmHWM")
        if hwm:
            peak = max(peak, hwm)
        tmp_peak = max(tmp_peak, folder_bytes(tmp))
    finally:
        # Only the process this script started.
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        server.close()
    with server.lock:
        conns = [list(e) for e in server.log]
    shutil.rmtree(work, ignore_errors=True)
    return peak, tmp_peak, conns, note


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "bin", "tavrel"))
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--limit-mb", type=float, default=100.0)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print("update_memory: no program at %s" % binary, file=sys.stderr)
        return 2
    out = os.path.join(HERE, "out", "update-memory")
    os.makedirs(out, exist_ok=True)

    print("== %s, %d s per case, goal: peak below %.0f MB" % (binary, args.seconds, args.limit_mb))
    print()
    print("| Case | Peak RSS MB | Temporary folder peak MB | Connections (path: bytes the server wrote, how it ended) | Note |")
    print("|---|---:|---:|---|---|")
    worst = 0
    for name, extra_head, body, endless in CASES:
        peak, tmp_peak, conns, note = run_case(binary, os.path.join(out, "run"), name,
                                               extra_head, body, endless, args.seconds)
        worst = max(worst, peak)
        desc = "; ".join("%s: %d, %s" % (p, n, how) for p, n, how in conns) or "none"
        print("| %s | %.1f | %.1f | %s | %s |" % (name, peak / 1024, tmp_peak / 1048576, desc,
                                                 note or "-"))
    ok = worst / 1024 < args.limit_mb
    print()
    print("Highest peak: %.1f MB; below %.0f MB: %s." % (worst / 1024, args.limit_mb,
                                                         "yes" if ok else "NO"))
    print("Peak RSS: the program's own VmHWM. Temporary folder: the largest size its "
          "private TMPDIR reached while sampled.")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
