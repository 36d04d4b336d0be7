#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the archive fuzz targets: small archives of
every kind untar reads into fuzz/untar/corpus, and zip archives whose
directories take each of the zip source's ways into fuzz/zipsource/corpus.
Run once; the results are kept in the tree (a few KiB each, the ISO 9660
images some 60 KiB: their first 32 KiB are the system area). Needs bsdtar, cpio,
7z, zip, zstd, lz4, lzip and genisoimage.

Zip archives that no tool writes on request (Zip64 records in a small
archive, a Unicode Path field beside a name marked UTF-8, a named pipe's
entry) are written here byte by byte.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MTIME = 1700000000
PASSWORD = 'password'  # the one the untar target gives when asked

# The tree most archives hold: a folder, files (one big enough, once
# deflated, for untar's parallel zip path), a symbolic link, a name that is
# not ASCII.
TREE = [
    ('dir', 'dir', 0o755, b''),
    ('dir/a.txt', 'file', 0o644, b'hello\n'),
    ('dir/sub', 'dir', 0o700, b''),
    ('dir/sub/ramp.bin', 'file', 0o600, bytes(i % 251 for i in range(700))),
    ('dir/caf\u0065\u0301.txt', 'file', 0o644, b'nfd\n'),
    ('dir/link', 'link', 0o777, b'a.txt'),
]
BIG = [
    ('big', 'dir', 0o755, b''),
    ('big/zeros1', 'file', 0o644, b'\0' * (96 << 10)),
    ('big/zeros2', 'file', 0o644, b'\1' * (80 << 10)),
    ('big/small', 'file', 0o644, b'small\n'),
]


def make_tree(root, entries):
    for path, kind, mode, data in entries:
        full = os.path.join(root, path)
        if kind == 'dir':
            os.makedirs(full, exist_ok=True)
        elif kind == 'file':
            with open(full, 'wb') as f:
                f.write(data)
        else:
            os.symlink(data.decode(), full)
    for path, kind, mode, data in reversed(entries):
        full = os.path.join(root, path)
        if kind != 'link':
            os.chmod(full, mode)
        os.utime(full, (MTIME, MTIME), follow_symlinks=False)


def run(args, cwd, stdin=None):
    return subprocess.run(args, cwd=cwd, input=stdin, check=True,
                          stdout=subprocess.PIPE).stdout


def tar_bytes(entries, fmt):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode='w', format=fmt) as t:
        for path, kind, mode, data in entries:
            info = tarfile.TarInfo(path)
            info.mode, info.mtime, info.uname, info.gname = mode, MTIME, 'u', 'g'
            if kind == 'dir':
                info.type = tarfile.DIRTYPE
            elif kind == 'link':
                info.type, info.linkname = tarfile.SYMTYPE, data.decode()
            else:
                info.size = len(data)
            t.addfile(info, io.BytesIO(data) if kind == 'file' else None)
        hard = tarfile.TarInfo('dir/hard')
        hard.type, hard.linkname, hard.mtime = tarfile.LNKTYPE, 'dir/a.txt', MTIME
        t.addfile(hard)
        end = t.offset
    # Only the two zero blocks that end the archive, not the record's padding.
    return out.getvalue()[:end + 1024]


# A zip written byte by byte: stored entries; `zip64` puts every size and
# offset in Zip64 fields and ends with the Zip64 records; `prefix` comes
# before it, offsets counting from the zip part.
def raw_zip(entries, zip64=False, prefix=b''):
    body, central = b'', b''
    for e in entries:
        name = e['name'].encode()
        data = e.get('data', b'')
        flags = 0x800 if e.get('utf8') else 0
        crc = zlib.crc32(data)
        extra = e.get('extra', b'')
        size32 = 0xFFFFFFFF if zip64 else len(data)
        local_extra = extra
        if zip64:
            local_extra = struct.pack('<HHQQ', 1, 16, len(data), len(data)) + extra
        offset = len(body)
        body += struct.pack('<4sHHHHHIIIHH', b'PK\3\4', 45 if zip64 else 20, flags, 0, 0,
                            0x21, crc, size32, size32, len(name), len(local_extra))
        body += name + local_extra + data
        central_extra = extra
        if zip64:
            central_extra = struct.pack('<HHQQQ', 1, 24, len(data), len(data), offset) + extra
        made_by = (3 << 8) | 63
        central += struct.pack('<4sHHHHHHIIIHHHHHII', b'PK\1\2', made_by, 45 if zip64 else 20,
                               flags, 0, 0, 0x21, crc, size32, size32, len(name),
                               len(central_extra), 0, 0, 0, e.get('mode', 0o100644) << 16,
                               0xFFFFFFFF if zip64 else offset)
        central += name + central_extra
    n = len(entries)
    out = prefix + body + central
    if zip64:
        end64_at = len(body) + len(central)
        out += struct.pack('<4sQHHIIQQQQ', b'PK\6\6', 44, 45, 45, 0, 0, n, n, len(central),
                           len(body))
        out += struct.pack('<4sIQI', b'PK\6\7', 0, end64_at, 1)
        out += struct.pack('<4sHHHHIIH', b'PK\5\6', 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                           0xFFFFFFFF, 0)
    else:
        out += struct.pack('<4sHHHHIIH', b'PK\5\6', 0, 0, n, n, len(central), len(body), 0)
    return out


def unicode_path(name, marked_name):
    """An Info-ZIP Unicode Path field naming `name`, for `marked_name`."""
    body = struct.pack('<BI', 1, zlib.crc32(marked_name.encode())) + name.encode()
    return struct.pack('<HH', 0x7075, len(body)) + body


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main():
    untar = os.path.join(HERE, 'untar', 'corpus')
    zips = os.path.join(HERE, 'zipsource', 'corpus')
    work = tempfile.mkdtemp(prefix='tavrel-corpus-')
    try:
        src = os.path.join(work, 'src')
        os.mkdir(src)
        make_tree(src, TREE)
        big = os.path.join(work, 'big')
        os.mkdir(big)
        make_tree(big, BIG)
        tiny = os.path.join(work, 'tiny')
        make_tree(tiny, [('long folder name', 'dir', 0o755, b''),
                         ('long folder name/r\u00e9sum\u00e9.txt', 'file', 0o644, b'x\n')])
        names = [p for p, _, _, _ in TREE]

        # tar in its formats, then compressed every way untar reads.
        for fmt, label in ((tarfile.USTAR_FORMAT, 'ustar'), (tarfile.GNU_FORMAT, 'gnu'),
                           (tarfile.PAX_FORMAT, 'pax')):
            write(untar, label + '.tar', tar_bytes(TREE, fmt))
        write(untar, 'v7.tar', run(['bsdtar', '-b', '1', '--format', 'v7', '-cf', '-', 'dir'], src))
        pax = tar_bytes(TREE, tarfile.PAX_FORMAT)
        for flag, suffix in (('-z', 'tar.gz'), ('-j', 'tar.bz2'), ('-J', 'tar.xz'),
                             ('--lzma', 'tar.lzma'), ('-Z', 'tar.Z'), ('--zstd', 'tar.zst'),
                             ('--lz4', 'tar.lz4'), ('--lzip', 'tar.lz')):
            # Written to a file: to a pipe bsdtar pads the compressed data
            # with zeros, which not every decompressor takes.
            target = os.path.join(work, 'pax.' + suffix)
            run(['bsdtar', flag, '--format', 'pax', '-cf', target, 'dir'], src)
            shutil.copy(target, os.path.join(untar, 'pax.' + suffix))
        # A gzip member after the tar's end: the tail is read to its end.
        write(untar, 'two-members.tar.gz',
              run(['gzip', '-n', '-c'], src, pax) +
              run(['gzip', '-n', '-c'], src, b'\0' * 1024))

        # cpio in its formats.
        listing = ('\n'.join(names) + '\n').encode()
        for fmt in ('newc', 'odc', 'bin', 'crc'):
            write(untar, fmt + '.cpio', run(['cpio', '-o', '--quiet', '-H', fmt], src, listing))

        # 7z: compressed, and stored.
        for label, method in (('lzma2', '-m0=lzma2'), ('copy', '-m0=copy')):
            target = os.path.join(work, label + '.7z')
            run(['7z', 'a', '-bd', '-y', method, target, 'dir'], src)
            shutil.copy(target, os.path.join(untar, label + '.7z'))

        # zip: stored, deflated, encrypted, big files for the parallel path,
        # self-extracting.
        def zip_of(name, args, cwd, what):
            target = os.path.join(work, name)
            run(['zip', '-q', '-X', '-y', '-r'] + args + [target] + what, cwd)
            with open(target, 'rb') as f:
                return f.read()
        stored = zip_of('stored.zip', ['-0'], src, ['dir'])
        deflated = zip_of('deflated.zip', ['-9'], src, ['dir'])
        encrypted = zip_of('encrypted.zip', ['-P', PASSWORD], src, ['dir/a.txt', 'dir/sub'])
        parallel = zip_of('parallel.zip', ['-9'], big, ['big'])
        stub = b'#!/bin/sh\necho this is a stub\nexit 1\n' + b'\0' * 64
        sfx = stub + deflated  # offsets still count from the zip part
        for name, data in (('stored.zip', stored), ('deflated.zip', deflated),
                           ('encrypted.zip', encrypted), ('parallel.zip', parallel),
                           ('self-extracting.zip', sfx)):
            write(untar, name, data)
            write(zips, name, data)

        # The zip source's own ways: Zip64 records, names marked UTF-8 with
        # and without a Unicode Path field, a named pipe with and without
        # data, a prefix.
        nfd = 'caf\u0065\u0301'
        entries = [
            {'name': 'plain.txt', 'data': b'plain\n'},
            {'name': nfd + '.txt', 'utf8': True, 'data': b'nfd\n',
             'extra': unicode_path('other.txt', nfd + '.txt')},
            {'name': 'named.txt', 'data': b'x\n', 'extra': unicode_path('\u00e9.txt', 'named.txt')},
            {'name': 'pipe', 'mode': 0o010644},
            {'name': 'piped', 'mode': 0o010644, 'data': b'read through a pipe\n'},
        ]
        for name, data in (('marks.zip', raw_zip(entries)),
                           ('zip64.zip', raw_zip(entries, zip64=True)),
                           ('zip64-prefix.zip', raw_zip(entries, zip64=True, prefix=stub)),
                           ('empty.zip', raw_zip([]))):
            write(zips, name, data)
            write(untar, name, data)

        # RAR, which no free tool writes: the one kept with the job tests.
        fixtures = os.path.join(HERE, '..', 'tests', 'tools', 'untar', 'fixtures')
        shutil.copy(os.path.join(fixtures, 'evil.rar'), os.path.join(untar, 'evil.rar'))

        # ISO 9660 with Rock Ridge names, and with Joliet names.
        for label, options, tree in (('rockridge', ['-R'], src), ('joliet', ['-J'], tiny)):
            iso = os.path.join(work, label + '.iso')
            subprocess.run(['genisoimage', '-quiet'] + options + ['-no-pad', '-o', iso, tree],
                           check=True)
            shutil.copy(iso, os.path.join(untar, label + '.iso'))
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    sys.exit(main())
