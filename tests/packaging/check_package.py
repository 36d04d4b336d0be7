#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian package as a user's system gets it.

Builds the package with cpack from the build tree, unpacks it with dpkg -x
into a temporary root (nothing is installed into this system) and checks:
its control fields; that the program, its helpers, help book, icons, desktop
entry, metainfo, file-manager actions, man page and licence are in place;
that the validators accept the desktop entry, the metainfo and the man page;
that the man page and the help book describe every option and format the
program's --help offers;
that the program runs from the unpacked /usr and finds its helpers; that the
system's default handler for folders, or for any archive type, is never
Tavrel (its desktop entry claims no type); and, as a table, that every file
the "Expand here" actions reach (every glob shared-mime-info gives a type
they claim or a type derived from it, in both letter cases where case does
not count) is expanded into a folder when the action's own Exec line runs
on it with the installed program.
"""

import argparse
import glob
import gzip
import itertools
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
PAYLOAD = b"hello from the packaging check\n"
# Every program run here is bounded: a hang fails the check, it never stalls it.
RUN_LIMIT = 120

passed = []
failed = []


def check(ok, what, detail=""):
    (passed if ok else failed).append(what)
    print(("ok      " if ok else "FAILED  ") + what + ("" if ok or not detail else ": " + detail))
    return ok


def run(args, **kw):
    kw.setdefault("timeout", RUN_LIMIT)
    return subprocess.run(args, capture_output=True, text=True, errors="replace", **kw)


def clean_env(home, extra=None):
    """A private user: own home and XDG folders, no desktop session, none of
    the variables the build tree's tests use to point the program elsewhere."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LC_ALL": "C.UTF-8",
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_STATE_HOME": os.path.join(home, ".local/state"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_DIRS": os.path.join(home, "etc-xdg"),
    }
    env.update(extra or {})
    return env


def depends_names(field):
    names = set()
    for alt in field.replace("|", ",").split(","):
        alt = alt.strip()
        if alt:
            names.add(alt.split()[0].split(":")[0])
    return names


def libc_fortified():
    """The functions the C library has fortified versions (__NAME_chk) of."""
    found = re.search(r"^\s*libc\.so\.6 \(.*\) => (\S+)$", run([shutil.which("ldconfig") or "/sbin/ldconfig", "-p"]).stdout, re.M)
    if not found:
        return set()
    r = run(["readelf", "-W", "--dyn-syms", found.group(1)])
    return {m.group(1) for m in re.finditer(r"\b__(\w+)_chk@", r.stdout)} - {"stack"}


def hardening_faults(path, fortifiable):
    """What the ELF of `path` lacks of the distribution's hardening, as
    hardening-check reads it: position independence, relocations read-only
    (relro) and bound at start (now), the stack protector, and fortified
    functions wherever it calls one that has a fortified version."""
    r = run(["readelf", "-W", "-h", "-l", "-d", "--dyn-syms", path])
    if r.returncode != 0:
        return ["readelf: " + r.stderr.strip()]
    imports = set()
    for line in r.stdout.splitlines():
        words = line.split()
        if len(words) >= 8 and words[6] == "UND":
            imports.add(words[7].split("@")[0])
    faults = []
    if not re.search(r"Type:\s+DYN\b", r.stdout):
        faults.append("not position independent")
    if "GNU_RELRO" not in r.stdout:
        faults.append("no relro")
    if not re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", r.stdout):
        faults.append("no bind now")
    if "__stack_chk_fail" not in imports:
        faults.append("no stack protector")
    fortified = {s for s in imports if s.startswith("__") and s.endswith("_chk")} - {"__stack_chk_fail"}
    plain = sorted(imports & fortifiable)
    if not fortified and plain:
        faults.append("only unfortified functions: " + " ".join(plain))
    return faults


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def desktop_key(path, key, group="Desktop Entry"):
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                current = line.strip("[]")
            elif current == group and line.startswith(key + "="):
                return line[len(key) + 1:]
    return None


def mime_types(field):
    return [t for t in (field or "").split(";") if t]


# How an archive of a given name is made: the name's suffix (lower case) to
# bsdtar's options. The longest suffix that ends the name is used. A claimed
# type whose glob has no entry here fails with that said: extend the table
# when the program learns a new kind of archive.
BSDTAR = {
    ".zip": ["--format", "zip"],
    ".tar": [], ".gtar": [], ".gem": [], ".ustar": ["--format", "ustar"],
    ".tar.gz": ["-z"], ".tgz": ["-z"],
    ".tar.bz2": ["-j"], ".tar.bz": ["-j"], ".tbz2": ["-j"], ".tbz": ["-j"], ".tb2": ["-j"],
    ".tar.xz": ["-J"], ".txz": ["-J"],
    ".tar.zst": ["--zstd"], ".tzst": ["--zstd"],
    ".tar.z": ["-Z"], ".taz": ["-Z"],
    ".tar.lz4": ["--lz4"],
    ".tar.lz": ["--lzip"],
    ".tar.lzma": ["--lzma"], ".tlz": ["--lzma"],
    ".7z": ["--format", "7zip"], ".7z.001": ["--format", "7zip"],
    ".cpio": ["--format", "newc"],
    ".iso": ["--format", "iso9660"], ".iso9660": ["--format", "iso9660"],
}
# Files the expand actions are run on at once, as a file manager hands over
# a selection: a few at a time, so that the jobs' windows stay few.
BATCH = 12


def archive_suffix(name):
    lower = name.lower()
    return max((s for s in BSDTAR if lower.endswith(s)), key=len, default=None)


def make_archive(folder, name, kind):
    """Writes an archive called `name` into `folder`, holding docs/hello.txt,
    made as a file named `kind` would be (a type derived from a claimed one,
    a .docx say, is made as the claimed one, a zip). Returns an error text,
    or None."""
    suffix = archive_suffix(kind)
    if suffix is None:
        return "no way to make an archive named " + kind
    src = os.path.join(folder, ".src")
    os.makedirs(os.path.join(src, "docs"))
    with open(os.path.join(src, "docs", "hello.txt"), "wb") as f:
        f.write(PAYLOAD)
    r = run(["bsdtar", "-c", "-f", os.path.join(folder, name)] + BSDTAR[suffix] + ["-C", src, "docs"])
    shutil.rmtree(src)
    return None if r.returncode == 0 else "bsdtar: " + r.stderr.strip()


def mime_database(folder):
    """The system's shared-mime-info database as the desktop reads it: the
    types, their aliases, parents and globs (globs2: weight:type:glob[:flags],
    "cs" among the flags for a glob whose letter case counts)."""
    canonical, parents, globs = {}, {}, {}
    for t in open(os.path.join(folder, "types"), encoding="utf-8").read().split():
        canonical[t] = t
        parents.setdefault(t, [])
        globs.setdefault(t, [])
    for line in open(os.path.join(folder, "aliases"), encoding="utf-8"):
        alias, _, t = line.strip().partition(" ")
        if alias and t:
            canonical[alias] = t
    for line in open(os.path.join(folder, "subclasses"), encoding="utf-8"):
        t, _, parent = line.strip().partition(" ")
        if t and parent:
            parents.setdefault(t, []).append(parent)
    for line in open(os.path.join(folder, "globs2"), encoding="utf-8"):
        if line.startswith("#"):
            continue
        fields = line.rstrip("\n").split(":")
        if len(fields) >= 3:
            flags = fields[3].split(",") if len(fields) > 3 else []
            globs.setdefault(fields[1], []).append((fields[2], "cs" in flags))
    return canonical, parents, globs


def reached_types(database, claimed):
    """The claimed types, resolved through aliases, and every type derived
    from one of them: file managers offer an action for a type's sub-classes
    too (an action on zip archives is offered for .docx)."""
    canonical, parents, globs = database
    unknown = [t for t in claimed if t not in canonical]
    # Each type reached, with the claimed type it is reached through.
    reached = {canonical[t]: canonical[t] for t in claimed if t in canonical}
    grown = True
    while grown:
        grown = False
        for t, ps in parents.items():
            via = [reached[canonical.get(p, p)] for p in ps if canonical.get(p, p) in reached]
            if t not in reached and via:
                reached[t] = via[0]
                grown = True
    return unknown, reached, globs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--desktop-id", required=True)
    ap.add_argument("--mime-database", default="/usr/share/mime")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="tavrel-packaging-")
    try:
        checks(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("packaging: %d passed, %d failed" % (len(passed), len(failed)))
    return 1 if failed else 0


def checks(args, work):
    # The package, made from this build tree into a folder of this run's own,
    # as the README says. cpack's install rewrites the build folder's
    # install manifest, which the uninstall target reads: what a real install
    # wrote there is put back, so the check never leaves an uninstall that
    # would remove /usr files this build never installed.
    out = os.path.join(work, "pkg")
    manifest = os.path.join(args.build, "install_manifest.txt")
    kept = open(manifest, "rb").read() if os.path.exists(manifest) else None
    try:
        r = run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"),
                 "-B", out], cwd=args.build, timeout=240)
    finally:
        if kept is None:
            if os.path.exists(manifest):
                os.remove(manifest)
        else:
            with open(manifest, "wb") as f:
                f.write(kept)
    debs = glob.glob(os.path.join(out, "tavrel_*.deb"))
    if not check(r.returncode == 0 and len(debs) == 1, "cpack makes one tavrel_*.deb",
                 r.stdout[-2000:] + r.stderr[-2000:]):
        return
    deb = debs[0]
    # lintian takes longer than any other check: it reads the package beside
    # them, and its verdict is taken at the end.
    lintian = None
    if shutil.which("lintian"):
        lintian = subprocess.Popen(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", deb],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   errors="replace")
    try:
        checks_of_the_package(args, work, deb)
    finally:
        if lintian:
            lintian_verdict(lintian)
        else:
            check(False, "lintian is there (scripts/setup installs it)")


def lintian_verdict(lintian):
    """lintian, the distribution's own check of a package: no error, no warning."""
    try:
        out, err = lintian.communicate(timeout=600)
    except subprocess.TimeoutExpired:
        lintian.kill()
        out, err = lintian.communicate()
        err = "timed out\n" + err
    bad = [line for line in out.splitlines() if line.startswith(("E:", "W:"))]
    check(lintian.returncode == 0 and not bad, "lintian finds no error and no warning",
          "\n".join(bad) or err[-2000:])


def checks_of_the_package(args, work, deb):

    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Recommends"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    check(fields["Package"] == "tavrel", "the package is called tavrel", fields["Package"])
    depends = depends_names(fields["Depends"])
    for needed in ("libarchive-tools", "unzip", "libarchive13", "libqt6core6", "libqt6gui6",
                   "libqt6widgets6", "libqt6network6", "libqt6svg6", "libqcoro6core0"):
        check(needed in depends, "Depends names " + needed, fields["Depends"])
    recommends = depends_names(fields["Recommends"])
    check({"pigz", "lbzip2", "isal", "zstd", "xz-utils"} <= recommends,
          "Recommends pigz, lbzip2, isal, zstd and xz-utils", fields["Recommends"])
    # Every package named exists on this system, which runs the program: the
    # package installs here.
    unknown = [n for n in sorted(depends)
               if "install ok installed" not in run(["dpkg-query", "-W", "-f=${Status}", n]).stdout]
    check(not unknown, "every package in Depends is one this system has", " ".join(unknown))

    root = os.path.join(work, "root")
    r = run(["dpkg", "-x", deb, root])
    if not check(r.returncode == 0, "dpkg -x unpacks the package", r.stderr):
        return
    check(sorted(os.listdir(root)) == ["usr"], "everything is under /usr", str(os.listdir(root)))
    usr = os.path.join(root, "usr")
    share = os.path.join(usr, "share")
    desktop = os.path.join(share, "applications", args.desktop_id + ".desktop")
    metainfo = os.path.join(share, "metainfo", args.desktop_id + ".metainfo.xml")
    manpage = os.path.join(share, "man", "man1", "tavrel.1.gz")
    executables = ["bin/tavrel", "libexec/tavrel/ditto", "libexec/tavrel/untar",
                   "libexec/tavrel/tavrel-watchdog"]
    fortifiable = libc_fortified()
    check(bool(fortifiable), "the C library's fortified functions are known")
    for rel in executables:
        path = os.path.join(usr, rel)
        if check(os.path.isfile(path) and os.access(path, os.X_OK), "/usr/%s is a program" % rel):
            faults = hardening_faults(path, fortifiable)
            check(not faults, "/usr/%s is built with the hardening flags" % rel, "; ".join(faults))
    files = [desktop, metainfo, manpage,
             os.path.join(share, "tavrel", "help", "index.html"),
             os.path.join(share, "doc", "tavrel", "copyright"),
             os.path.join(share, "doc", "tavrel", "changelog.Debian.gz"),
             os.path.join(share, "kio", "servicemenus", "tavrel-compress.desktop"),
             os.path.join(share, "kio", "servicemenus", "tavrel-expand.desktop"),
             os.path.join(share, "nemo", "actions", "tavrel-expand.nemo_action")]
    files += [os.path.join(share, "nemo", "actions", "tavrel-compress-%s.nemo_action" % f)
              for f in NEMO_COMPRESS]
    for path in files:
        check(os.path.isfile(path), os.path.relpath(path, root) + " is there")
    if not os.path.isfile(desktop):
        return

    # The changelog's latest entry is this package's version.
    try:
        with gzip.open(os.path.join(share, "doc", "tavrel", "changelog.Debian.gz"), "rt") as f:
            first = f.readline()
    except (OSError, EOFError) as e:
        first = str(e)
    check(first.startswith("tavrel (%s) " % fields["Version"]),
          "the changelog's latest entry is version " + fields["Version"], first.strip())

    # The validators (lintian's verdict comes last).
    r = run(["desktop-file-validate", desktop])
    check(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate accepts the entry",
          r.stdout + r.stderr)
    r = run(["appstreamcli", "validate", "--no-net", "--no-color", metainfo])
    check(r.returncode == 0, "appstreamcli validate accepts the metainfo", r.stdout + r.stderr)
    r = run(["man", "--warnings", "-l", manpage],
            env=dict(os.environ, MANWIDTH="80", PAGER="cat", MANPAGER="cat", LC_ALL="C.UTF-8"))
    check(r.returncode == 0 and not r.stderr.strip() and "tavrel" in r.stdout
          and "EXIT STATUS" in r.stdout, "man -l renders the page without a warning", r.stderr)

    # The icon the entry names, in every size, as the theme looks it up.
    icon = desktop_key(desktop, "Icon")
    hicolor = os.path.join(share, "icons", "hicolor")
    svg = os.path.join(hicolor, "scalable", "apps", "%s.svg" % icon)
    try:
        ok = ET.parse(svg).getroot().tag.endswith("svg")
    except (OSError, ET.ParseError):
        ok = False
    check(ok, "the icon %s is an SVG in hicolor/scalable/apps" % icon)
    for size in ICON_SIZES:
        png = os.path.join(hicolor, "%dx%d" % (size, size), "apps", "%s.png" % icon)
        got = png_size(png) if os.path.isfile(png) else None
        check(got == (size, size), "the icon %s is %dx%d in hicolor" % (icon, size, size), str(got))

    # The actions: the program they run; the expand actions of both file
    # managers claim the same archive types and run the same line, and the
    # entry itself claims no type at all.
    kde_expand = os.path.join(share, "kio", "servicemenus", "tavrel-expand.desktop")
    nemo_expand = os.path.join(share, "nemo", "actions", "tavrel-expand.nemo_action")
    claimed = mime_types(desktop_key(kde_expand, "MimeType"))
    check(bool(claimed), "the KDE expand action claims archive types")
    check(mime_types(desktop_key(nemo_expand, "Mimetypes", "Nemo Action")) == claimed,
          "the Nemo expand action claims the KDE action's types")
    expand_exec = desktop_key(kde_expand, "Exec", "Desktop Action expand")
    check(expand_exec == "tavrel --quit-when-done --expand %F",
          "the KDE expand action runs tavrel --expand", str(expand_exec))
    check(desktop_key(nemo_expand, "Exec", "Nemo Action") == expand_exec,
          "the Nemo expand action runs the KDE action's line")
    check(mime_types(desktop_key(desktop, "MimeType")) == [], "the entry claims no type")
    check(desktop_key(desktop, "Exec") == "tavrel %F", "the entry runs tavrel with the files")

    # The program runs from the unpacked /usr; nothing points it elsewhere.
    tavrel = os.path.join(usr, "bin", "tavrel")
    r = run([tavrel, "--version"], env=clean_env(os.path.join(work, "home-version")))
    check(r.returncode == 0 and r.stdout.strip() == "tavrel " + fields["Version"].split("-")[0],
          "the installed program answers --version", r.stdout + r.stderr)

    documented_options(work, tavrel, manpage, os.path.join(share, "tavrel", "help"))

    # The system's default for folders is never Tavrel: with only the
    # package's files (and the cache dpkg's trigger makes from them), the
    # default handler of folders is asked.
    r = run(["update-desktop-database", os.path.join(share, "applications")])
    check(r.returncode == 0, "update-desktop-database reads the entry", r.stderr)
    home = os.path.join(work, "home-mime")
    os.makedirs(home)
    mime_env = clean_env(home, {"XDG_DATA_DIRS": share})
    r = run(["xdg-mime", "query", "default", "inode/directory"], env=mime_env)
    check(r.returncode in (0, 4) and "tavrel" not in r.stdout.lower(),
          "xdg-mime's default for folders is not Tavrel", r.stdout + r.stderr)
    # Opening an archive is never an expansion by Tavrel: only the actions
    # are.
    for t in claimed:
        r = run(["xdg-mime", "query", "default", t], env=mime_env)
        check("tavrel" not in r.stdout.lower(),
              "xdg-mime's default for %s is not Tavrel" % t, r.stdout + r.stderr)

    compress_actions(share, desktop)

    mime_table(args, work, tavrel, claimed, expand_exec or "")
    compresses_with_its_helper(work, tavrel)
    compress_actions_make_archives(work, tavrel, share)


def documented_options(work, tavrel, manpage, book):
    """Every option the installed program's --help offers (but the help and
    version options, Qt's own) and every format it names for --format is in
    the man page and on the help book's page of the command line."""
    r = run([tavrel, "--help"], env=clean_env(os.path.join(work, "home-help")))
    options = set(re.findall(r"^ +(?:-\w, )?(--[a-z][a-z-]*)", r.stdout, re.M))
    options -= {"--help", "--help-all", "--version"}
    named = re.search(r"Archive format: ([^.]+)\.", " ".join(r.stdout.split()))
    formats = re.split(r",\s*|\s+or\s+", named.group(1)) if named else []
    if not check(r.returncode == 0 and "--format" in options and len(formats) >= 4,
                 "--help lists the options and the formats", r.stdout + r.stderr):
        return
    try:
        with gzip.open(manpage, "rt") as f:
            man = f.read().replace("\\-", "-")
        with open(os.path.join(book, "commandline.html"), encoding="utf-8") as f:
            page = f.read()
    except OSError as e:
        check(False, "the man page and the help book's command-line page are read", str(e))
        return
    # The formats the man page's --format paragraph sets in bold, and the
    # rows of the book's table of options.
    paragraph = re.search(r"^\.BI --format .*?(?=^\.TP)", man, re.M | re.S)
    described = {
        "the man page": (man, set(re.findall(r"^\.BR? (\w+)", paragraph.group(0), re.M))
                         if paragraph else set()),
        "the help book": (page, set(re.findall(r"<code>--format (\w+)</code>", page))),
    }
    for where, (text, their_formats) in described.items():
        missing = sorted(o for o in options if o not in text)
        missing += ["--format " + f for f in formats if f not in their_formats]
        check(not missing, "%s describes every option and format of --help" % where,
              ", ".join(missing))


# "Compress with Tavrel": each action's arguments (between tavrel and %F),
# its group in the KDE service menu and the desktop entry, and its Nemo file.
COMPRESS_ACTIONS = [
    ("--format zip", "zip", "zip"),
    ("--format compress", "compress", "compress"),
    ("--format bzip", "bzip", "bzip"),
    ("--format gzip", "gzip", "gzip"),
    ("--format zstd", "zstd", "zstd"),
    ("--format xz", "xz", "xz"),
    ("--format zip --password", "zippassword", "zip-password"),
]
NEMO_COMPRESS = [nemo for _, _, nemo in COMPRESS_ACTIONS]


def compress_actions(share, desktop):
    """Every way out is offered in both file managers, as a batch, and as
    the desktop entry's own actions."""
    kde = os.path.join(share, "kio", "servicemenus", "tavrel-compress.desktop")
    groups = [group for _, group, _ in COMPRESS_ACTIONS]
    for where, path in (("the KDE service menu", kde), ("the desktop entry", desktop)):
        listed = [a for a in (desktop_key(path, "Actions") or "").split(";") if a]
        check(listed == groups, "%s lists every compress action" % where, str(listed))
    for arguments, group, nemo in COMPRESS_ACTIONS:
        batch = "tavrel --quit-when-done %s %%F" % arguments
        got = desktop_key(kde, "Exec", "Desktop Action " + group)
        check(got == batch, "the KDE action %s runs %s" % (group, batch), str(got))
        path = os.path.join(share, "nemo", "actions", "tavrel-compress-%s.nemo_action" % nemo)
        got = desktop_key(path, "Exec", "Nemo Action") if os.path.isfile(path) else None
        check(got == batch, "the Nemo action %s runs %s" % (nemo, batch), str(got))
        entry = "tavrel %s %%F" % arguments
        got = desktop_key(desktop, "Exec", "Desktop Action " + group)
        check(got == entry, "the desktop entry's action %s runs %s" % (group, entry), str(got))


def run_tavrel(work, tag, tavrel, argv, quit_when_done=True):
    """The installed program (with --quit-when-done unless the arguments
    carry their own), offscreen, as a private user who has switched the
    update check off (nothing may reach out)."""
    home = os.path.join(work, "home-" + tag)
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config", "tavrel.conf"), "w") as f:
        f.write("UpdateCheck=false\n")
    env = clean_env(home, {"QT_QPA_PLATFORM": "offscreen"})
    try:
        return run([tavrel] + (["--quit-when-done"] if quit_when_done else []) + argv, env=env)
    except subprocess.TimeoutExpired as e:
        return subprocess.CompletedProcess(e.cmd, -1, "", "timed out")


def exec_line(line, tavrel, files):
    """An action's Exec line as the file manager runs it: its program is the
    installed one, %F the files, each one word."""
    words = line.split()
    if not words or words[0] != "tavrel" or words.count("%F") != 1:
        return None
    at = words.index("%F")
    return [tavrel] + words[1:at] + files + words[at + 1:]


def mime_table(args, work, tavrel, claimed, expand_exec):
    unknown, reached, globs = reached_types(mime_database(args.mime_database), claimed)
    check(not unknown, "every claimed type is known to shared-mime-info", " ".join(unknown))
    check("inode/directory" not in claimed + list(reached), "the entry does not claim folders")
    print("claimed: %s; reached with derived types: %d" % (" ".join(claimed) or "none", len(reached)))

    # One row per type and glob, and the glob in capitals where letter case
    # does not count: each gets a folder of its own, all open in one run as a
    # file manager hands them over.
    rows = []
    table = os.path.join(work, "table")
    numbers = itertools.count()
    for t in sorted(reached):
        if not globs[t]:
            check(False, "%s has globs to test" % t)
        # How an archive of this type is made: by its own name where the
        # table knows it, else as the claimed type it derives from.
        own = [p for p, _ in globs[reached[t]] if archive_suffix(p[1:])]
        for pattern, case_sensitive in globs[t]:
            if not pattern.startswith("*.") or any(c in pattern[2:] for c in "*?["):
                check(False, "%s: the glob %s names files" % (t, pattern))
                continue
            names = ["docs" + pattern[1:]]
            if not case_sensitive:
                names.append(("docs" + pattern[1:]).upper())
            kind = pattern[1:] if archive_suffix(pattern[1:]) or not own else own[0][1:]
            for name in names:
                folder = os.path.join(table, str(next(numbers)))
                os.makedirs(folder)
                error = make_archive(folder, name, kind)
                if error:
                    check(False, "%s %s: the archive is made" % (t, name), error)
                    continue
                rows.append((t, name, folder))
    if not check(bool(rows), "the expand actions reach files to expand"):
        return
    for first in range(0, len(rows), BATCH):
        batch = rows[first:first + BATCH]
        argv = exec_line(expand_exec, tavrel, [os.path.join(f, n) for _, n, f in batch])
        if not check(argv is not None, "the expand action's Exec line takes the files",
                     expand_exec):
            return
        r = run_tavrel(work, "table-%d" % first, argv[0], argv[1:], quit_when_done=False)
        check(r.returncode == 0, "the expand action expands %s ... %s and quits"
              % (batch[0][1], batch[-1][1]), r.stdout + r.stderr)
    for t, name, folder in rows:
        made = sorted(set(os.listdir(folder)) - {name})
        inside = os.path.join(folder, made[0]) if len(made) == 1 else ""
        found = [os.path.join(d, f) for d, _, fs in os.walk(inside) for f in fs if f == "hello.txt"]
        ok = (len(made) == 1 and os.path.isdir(inside) and len(found) == 1
              and open(found[0], "rb").read() == PAYLOAD)
        check(ok, "%s: %s is expanded into a folder, not compressed" % (t, name),
              "made " + ", ".join(made))


def compresses_with_its_helper(work, tavrel):
    # Zip archives are written by the program's own ditto: a zip made by the
    # installed program shows it finds its helper folder under /usr.
    folder = os.path.join(work, "compress")
    os.makedirs(os.path.join(folder, "docs"))
    with open(os.path.join(folder, "docs", "hello.txt"), "wb") as f:
        f.write(PAYLOAD)
    r = run_tavrel(work, "compress", tavrel, ["--format", "zip", os.path.join(folder, "docs")])
    zipped = os.path.join(folder, "docs.zip")
    listing = run(["unzip", "-Z1", zipped]).stdout.split() if os.path.isfile(zipped) else []
    check(r.returncode == 0 and "docs/hello.txt" in listing,
          "the installed program zips a folder with its own helper", r.stdout + r.stderr)



def compress_actions_make_archives(work, tavrel, share):
    # The actions of the formats the toolbar does not offer, run as the
    # file manager runs them: a whole stream of the format, holding the item.
    kde = os.path.join(share, "kio", "servicemenus", "tavrel-compress.desktop")
    for group, suffix, tester in (("zstd", ".tar.zst", "zstd"), ("xz", ".tar.xz", "xz")):
        folder = os.path.join(work, "action-" + group)
        os.makedirs(os.path.join(folder, "docs"))
        with open(os.path.join(folder, "docs", "hello.txt"), "wb") as f:
            f.write(PAYLOAD)
        argv = exec_line(desktop_key(kde, "Exec", "Desktop Action " + group) or "", tavrel,
                         [os.path.join(folder, "docs")])
        if not check(argv is not None, "the %s action's Exec line takes the files" % group):
            continue
        r = run_tavrel(work, "action-" + group, argv[0], argv[1:], quit_when_done=False)
        made = os.path.join(folder, "docs" + suffix)
        tested = run([tester, "-t", made]) if os.path.isfile(made) else None
        listing = run(["bsdtar", "-tf", made]).stdout.split() if tested else []
        check(r.returncode == 0 and tested is not None and tested.returncode == 0
              and "docs/hello.txt" in listing,
              "the %s action makes docs%s" % (group, suffix), r.stdout + r.stderr)


if __name__ == "__main__":
    sys.exit(main())
