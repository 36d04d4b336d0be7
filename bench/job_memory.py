#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tavrel's peak memory on jobs with very many items.

    bench/job_memory.py [--entries N] [--name-bytes B] [--path-bytes P]
                        [--timeout S] [--compress-seconds S]
                        [--fallback-entries N] [--limit-mb MB]
                        [--cases tgz,zip,compress,tgz-long] [--keep]
                        [PATH-TO-tavrel]

Builds, in a temporary folder of its own, archives and a folder holding N
(default 100,000) empty files whose names are B (default 200) bytes long, all
in one folder, and runs `tavrel --quit-when-done` on each, in a home and a
temporary folder of its own, with the offscreen platform, the update and
download hosts on a closed port (127.0.0.1:9) and the helper tools from
build/libexec/tavrel:

  expand tgz        a .tgz written with Python's tarfile (pax names)
  expand zip        the same entries as a .zip written with Python's zipfile
  compress gzip     the folder itself, `--format gzip`
  expand tgz long   N entries that share one long path: a chain of folders
                    whose every entry's path is P (default 3,000) bytes long,
                    so that each line the tools print is that long

The figure of each case is the program's own peak resident size (VmHWM from
/proc/<pid>/status, sampled every 0.05 s while it runs), not its tools'. The
peak of the program and of the tools it waited for (ru_maxrss from wait4) is
shown beside it, and each tool's own peak as sampled every 0.25 s. The goal
is an own peak below --limit-mb (default 60), whatever the names' length.

A job that does not end within --timeout seconds (an alert waiting for a
click, say) is stopped, with the tools it had started, and reported. The
compression case gets --compress-seconds (default 180); when it runs out, the
case is run again with --fallback-entries files (default 20,000). The program
is also stopped once its resident size passes 1 GiB. Each result is checked:
the expanded folder must hold every entry, the new archive every file.
Exit status: 0 when every case ended, checked out and stayed below the limit.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAFETY_RSS_KB = 1 << 20
SAMPLE_S = 0.05
TOP = "many"
FIXED_MTIME = 1700000000
CURVE_POINTS = 10
TOOL_EVERY = 5  # tools' peaks are read every fifth sample: scanning /proc costs more


def entry_names(count, name_bytes):
    """Distinct names of exactly name_bytes ASCII bytes each."""
    filler = "abcdefghijklmnopqrstuvwxyz0123456789_"
    for i in range(count):
        head = "%07d-" % i
        body = (filler * (name_bytes // len(filler) + 1))[:name_bytes - len(head)]
        yield head + body


def make_tgz(path, count, name_bytes):
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        info = tarfile.TarInfo(TOP)
        info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, FIXED_MTIME
        tar.addfile(info)
        for name in entry_names(count, name_bytes):
            info = tarfile.TarInfo(TOP + "/" + name)
            info.mode, info.mtime, info.size = 0o644, FIXED_MTIME, 0
            tar.addfile(info)


def long_chain(path_bytes):
    """Folders under TOP, 240 bytes a name, leaving room for a file name of 7
    to 246 bytes that brings each entry's path to path_bytes."""
    chain, cur = [], TOP
    while len(cur) + 1 + 240 + 1 + 7 <= path_bytes - 7:
        cur += "/" + "d" * 240
        chain.append(cur)
    return chain, cur


def make_tgz_long(path, count, path_bytes):
    chain, deepest = long_chain(path_bytes)
    room = path_bytes - len(deepest) - 1
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for folder in [TOP] + chain:
            info = tarfile.TarInfo(folder)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, FIXED_MTIME
            tar.addfile(info)
        for i in range(count):
            name = ("%07d" % i).ljust(room, "f")
            info = tarfile.TarInfo(deepest + "/" + name)
            info.mode, info.mtime, info.size = 0o644, FIXED_MTIME, 0
            tar.addfile(info)


def make_zip(path, count, name_bytes):
    stamp = time.localtime(FIXED_MTIME)[:6]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
        info = zipfile.ZipInfo(TOP + "/", stamp)
        info.external_attr = (0o40755 << 16) | 0x10
        z.writestr(info, b"")
        for name in entry_names(count, name_bytes):
            info = zipfile.ZipInfo(TOP + "/" + name, stamp)
            info.external_attr = 0o100644 << 16
            z.writestr(info, b"")


def make_folder(path, count, name_bytes):
    os.makedirs(path)
    for name in entry_names(count, name_bytes):
        with open(os.path.join(path, name), "wb"):
            pass


def forked(fn, *args):
    """fn(*args) in a child process, its integer result passed back. The
    fixtures are built and checked there: a process that launches the program
    passes its own resident size on to it (wait4's ru_maxrss counts the
    launcher's memory before the exec), so this one is kept small."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(read_end)
            os.write(write_end, str(fn(*args)).encode())
            code = 0
        finally:
            os._exit(code)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        result = f.read()
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed" % fn.__name__)
    return int(result or b"0")


def made(make, *args):
    make(*args)
    return 0


def count_files(folder):
    n = 0
    for _, _, files in os.walk(folder):
        n += len(files)
    return n


def archived_files(archive):
    listing = subprocess.run(["tar", "-tzf", archive], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    return sum(1 for line in listing.stdout.split(b"\n") if line and not line.endswith(b"/"))


def status_kb(pid, fields):
    got = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in fields:
                    got[key] = int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return got


def descendants(pid):
    """Pids whose parent chain leads to pid, as /proc shows them now."""
    parent = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            parent[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    found, frontier = [], [pid]
    while frontier:
        p = frontier.pop()
        kids = [c for c, pp in parent.items() if pp == p]
        found.extend(kids)
        frontier.extend(kids)
    return found


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def signal_pids(pids, sig):
    for p in pids:
        try:
            os.kill(p, sig)
        except OSError:
            pass


class Run:
    """One launch of the program, followed until it ends or is stopped."""

    def __init__(self, binary, work, args, log_path):
        home = os.path.join(work, "home")
        tmp = os.path.join(work, "tmp")
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)
        for sub in ("share", "config", "cache", "run", "Desktop"):
            os.makedirs(os.path.join(home, sub))
        os.makedirs(tmp)
        os.chmod(os.path.join(home, "run"), 0o700)
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
                        XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"),
                        XDG_RUNTIME_DIR=os.path.join(home, "run"), TMPDIR=tmp,
                        QT_QPA_PLATFORM="offscreen",
                        TAVREL_UPDATE_HOST="127.0.0.1:9", TAVREL_DOWNLOAD_HOST="127.0.0.1:9",
                        TAVREL_LIBEXEC=os.path.join(ROOT, "build", "libexec", "tavrel"))
        self.cmd = [binary, "--quit-when-done"] + args
        self.log_path = log_path

    def go(self, timeout):
        ended = threading.Event()
        outcome = {}
        with open(self.log_path, "wb") as log:
            start = time.monotonic()
            proc = subprocess.Popen(self.cmd, env=self.env, stdout=log,
                                    stderr=subprocess.STDOUT)

        def reap():
            # wait4 rather than Popen.wait: its ru_maxrss is the peak of the
            # program and of the tools it waited for, a figure to set beside
            # the program's own.
            _, status, usage = os.wait4(proc.pid, 0)
            outcome["wall"] = time.monotonic() - start
            outcome["status"] = os.waitstatus_to_exitcode(status)
            outcome["maxrss"] = usage.ru_maxrss
            proc.returncode = outcome["status"]
            ended.set()

        threading.Thread(target=reap, daemon=True).start()
        peak = 0
        curve = []  # (seconds since launch, VmRSS kB)
        tools = {}  # command name: highest VmHWM kB seen
        note = ""
        rounds = 0
        while not ended.is_set():
            now = time.monotonic() - start
            got = status_kb(proc.pid, ("VmHWM", "VmRSS"))
            if rounds % TOOL_EVERY == 0:
                for kid in descendants(proc.pid):
                    kb = status_kb(kid, ("VmHWM",)).get("VmHWM")
                    if kb:
                        name = comm(kid)
                        tools[name] = max(tools.get(name, 0), kb)
            rounds += 1
            if ended.is_set():
                break  # what was read may belong to a zombie: keep earlier samples
            if got:
                peak = max(peak, got.get("VmHWM", 0))
                curve.append((now, got.get("VmRSS", 0)))
            if peak > SAFETY_RSS_KB:
                note = "stopped at the 1 GiB safety bound"
                break
            if now > timeout:
                note = "did not end within %.0f s: stopped" % timeout
                break
            ended.wait(SAMPLE_S)
        if not ended.is_set():
            # Only the program this script started and the tools it started.
            kids = descendants(proc.pid)
            signal_pids([proc.pid], signal.SIGTERM)
            if not ended.wait(5):
                signal_pids([proc.pid], signal.SIGKILL)
                ended.wait(5)
            time.sleep(0.5)
            signal_pids([k for k in kids if os.path.exists("/proc/%d" % k)], signal.SIGKILL)
        return dict(peak_kb=peak, curve=curve, tools=tools, note=note, wall=outcome.get("wall"),
                    status=outcome.get("status"), maxrss_kb=outcome.get("maxrss"),
                    finished=not note)


def curve_text(curve):
    """The highest VmRSS in each tenth of the run, in MB."""
    if not curve:
        return "-"
    end = curve[-1][0] or 1.0
    buckets = [0] * CURVE_POINTS
    for t, kb in curve:
        i = min(CURVE_POINTS - 1, int(t / end * CURVE_POINTS))
        buckets[i] = max(buckets[i], kb)
    for i in range(1, CURVE_POINTS):
        if not buckets[i]:
            buckets[i] = buckets[i - 1]
    return " ".join("%.0f" % (kb / 1024) for kb in buckets)


def mb(n):
    return "%.2f" % (n / 1048576)


def expand_case(binary, base, label, make, ext, count, name_bytes, timeout, logs,
                folders=1):
    case_dir = os.path.join(base, label.replace(" ", "-"))
    os.makedirs(case_dir)
    archive = os.path.join(case_dir, TOP + ext)
    t0 = time.monotonic()
    forked(made, make, archive, count, name_bytes)
    built = time.monotonic() - t0
    size = os.path.getsize(archive)
    res = Run(binary, os.path.join(base, "run"), [archive],
              os.path.join(logs, label.replace(" ", "-") + ".log")).go(timeout)
    # The archive holds the folder under its own name, inside the new folder.
    out = os.path.join(case_dir, TOP, TOP)
    got = forked(count_files, out) if os.path.isdir(out) else 0
    res["check"] = "ok" if got == count else "%d of %d files expanded" % (got, count)
    res.update(case=label, entries="%d files + %d folder%s" % (count, folders,
                                                                "s" if folders > 1 else ""),
               size=size,
               prep="archive built in %.1f s" % built)
    shutil.rmtree(case_dir, ignore_errors=True)
    return res


def compress_case(binary, base, count, name_bytes, timeout, logs):
    label = "compress gzip"
    case_dir = os.path.join(base, "compress-%d" % count)
    folder = os.path.join(case_dir, TOP)
    t0 = time.monotonic()
    forked(made, make_folder, folder, count, name_bytes)
    built = time.monotonic() - t0
    res = Run(binary, os.path.join(base, "run"), ["--format", "gzip", folder],
              os.path.join(logs, "compress-gzip-%d.log" % count)).go(timeout)
    archive = folder + ".tgz"
    size = os.path.getsize(archive) if os.path.isfile(archive) else 0
    if not size:
        res["check"] = "no archive"
    else:
        files = forked(archived_files, archive)
        res["check"] = "ok" if files == count else "archive holds %d of %d files" % (files, count)
    res.update(case="%s (folder of %d)" % (label, count), entries="%d files + 1 folder" % count,
               size=size, prep="folder made in %.1f s" % built)
    shutil.rmtree(case_dir, ignore_errors=True)
    return res


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "bin", "tavrel"))
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--name-bytes", type=int, default=200)
    parser.add_argument("--timeout", type=float, default=200.0)
    parser.add_argument("--compress-seconds", type=float, default=180.0)
    parser.add_argument("--fallback-entries", type=int, default=20000)
    parser.add_argument("--path-bytes", type=int, default=3000)
    parser.add_argument("--limit-mb", type=float, default=60.0)
    parser.add_argument("--cases", default="tgz,zip,compress,tgz-long",
                        help="comma-separated subset of tgz, zip, compress, tgz-long")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    if not 10 <= args.name_bytes <= 250:
        parser.error("--name-bytes must be between 10 and 250")
    if not 300 <= args.path_bytes <= 4000:
        parser.error("--path-bytes must be between 300 and 4000")
    cases = [c.strip() for c in args.cases.split(",") if c.strip()]
    if not cases or set(cases) - {"tgz", "zip", "compress", "tgz-long"}:
        parser.error("--cases takes tgz, zip, compress and tgz-long")
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print("job_memory: no program at %s" % binary, file=sys.stderr)
        return 2
    logs = os.path.join(HERE, "out", "job-memory")
    os.makedirs(logs, exist_ok=True)
    base = tempfile.mkdtemp(prefix="tavrel-job-memory-")

    print("== %s, %d entries of %d-byte names, goal: own peak below %.0f MB"
          % (binary, args.entries, args.name_bytes, args.limit_mb))
    print("== %d cores, load %s" % (os.cpu_count(), open("/proc/loadavg").read().split()[:3]))
    results = []
    try:
        for name, make, ext in (("tgz", make_tgz, ".tgz"), ("zip", make_zip, ".zip")):
            if name not in cases:
                continue
            res = expand_case(binary, base, "expand " + name, make, ext, args.entries,
                              args.name_bytes, args.timeout, logs)
            results.append(res)
            print("   %s: %s" % (res["case"], res["note"] or "ended"), flush=True)
        if "compress" in cases:
            res = compress_case(binary, base, args.entries, args.name_bytes,
                                args.compress_seconds, logs)
            results.append(res)
            print("   %s: %s" % (res["case"], res["note"] or "ended"), flush=True)
            if not res["finished"] and args.fallback_entries < args.entries:
                res = compress_case(binary, base, args.fallback_entries, args.name_bytes,
                                    args.timeout, logs)
                results.append(res)
                print("   %s: %s" % (res["case"], res["note"] or "ended"), flush=True)
        if "tgz-long" in cases:
            # The files lie at the end of the chain of folders, inside the new folder.
            res = expand_case(binary, base, "expand tgz long", make_tgz_long, ".tgz",
                              args.entries, args.path_bytes, args.timeout, logs,
                              folders=1 + len(long_chain(args.path_bytes)[0]))
            res["case"] = "expand tgz, %d-byte paths" % args.path_bytes
            results.append(res)
            print("   %s: %s" % (res["case"], res["note"] or "ended"), flush=True)
    finally:
        if args.keep:
            print("== kept %s" % base)
        else:
            shutil.rmtree(base, ignore_errors=True)

    print()
    print("| Case | Entries | Archive MB | Own peak RSS MB | Peak with tools MB | Wall s | Result | Note |")
    print("|---|---|---:|---:|---:|---:|---|---|")
    worst = 0
    all_ok = True
    for r in results:
        worst = max(worst, r["peak_kb"])
        if not r["finished"] or r["check"] != "ok":
            all_ok = False
        print("| %s | %s | %s | %.1f | %s | %s | %s | %s |" % (
            r["case"], r["entries"], mb(r["size"]), r["peak_kb"] / 1024,
            "%.1f" % (r["maxrss_kb"] / 1024) if r["maxrss_kb"] else "-",
            "%.1f" % r["wall"] if r["finished"] and r["wall"] is not None else "-",
            r["check"] + ("" if r["status"] in (0, None) else ", exit %s" % r["status"]),
            r["note"] or r["prep"]))
    print()
    print("Own resident size (VmRSS, MB), highest in each tenth of the run:")
    for r in results:
        print("- %s: %s" % (r["case"], curve_text(r["curve"])))
    print()
    print("Tools' peaks (VmHWM, MB, sampled every %.2f s, so short-lived tools may be missed):"
          % (SAMPLE_S * TOOL_EVERY))
    for r in results:
        seen = sorted(r["tools"].items(), key=lambda kv: -kv[1])
        print("- %s: %s" % (r["case"], ", ".join("%s %.1f" % (n, kb / 1024) for n, kb in seen)
                             or "-"))
    ok = worst / 1024 < args.limit_mb
    print()
    print("Highest own peak: %.1f MB; below %.0f MB: %s." % (worst / 1024, args.limit_mb,
                                                          "yes" if ok else "NO"))
    print("Own peak: the program's VmHWM. With tools: ru_maxrss from wait4, the largest of "
          "the program and the tools it waited for. Wall: launch to exit.")
    return 0 if ok and all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
