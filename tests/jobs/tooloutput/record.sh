#!/bin/sh
# SPDX-License-Identifier: MIT
# Records what the tools print (standard output and error, interleaved as the
# job's session reads them) on small prepared failures, into the *.out files
# beside this script, which tst_tooloutput reads. The temporary folder's path
# is written as TMP, so a new recording differs only where a tool changed.
#   tests/jobs/tooloutput/record.sh build/libexec/tavrel
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
libexec="$(cd "${1:?the build folder holding ditto and untar}" && pwd)"
PATH="$libexec:$PATH"
export PATH LC_ALL=C.UTF-8
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# The prepared cases.
mkdir -p tree/sub
echo a >tree/a
echo b >tree/sub/b
mkfifo "tree/odd
name"
mkdir out1 out2
printf 'not an archive\n' >plain.txt
python3 - <<'PY'
import io, tarfile, zipfile
zipfile.ZipFile('good.zip', 'w').writestr('inner.txt', 'x' * 5000)
data = open('good.zip', 'rb').read()
open('cut.zip', 'wb').write(data[: len(data) // 2])
with tarfile.open('evil.tgz', 'w:gz') as t:
    for name in ('../escape', 'two\nlines/../../up', 'fine'):
        info = tarfile.TarInfo(name)
        info.size = 1
        t.addfile(info, io.BytesIO(b'E'))
with tarfile.open('good.tgz', 'w:gz') as t:
    info = tarfile.TarInfo('big')
    info.size = 200000
    t.addfile(info, io.BytesIO(bytes(range(256)) * 782))
data = open('good.tgz', 'rb').read()
open('cut.tgz', 'wb').write(data[: len(data) // 2])
PY

# Each case: its name, then the command line, run by sh as a job's session does.
record() {
    name="$1"
    shift
    sh -c "$*" </dev/null >"$here/$name.out.new" 2>&1 || true
    sed "s|$tmp|TMP|g" "$here/$name.out.new" >"$here/$name.out"
    rm -f "$here/$name.out.new"
}
record ditto-missing-item 'ditto -c -k -X --rsrc -V missing missing.zip'
record ditto-pipe-left-out 'ditto -c -k -X --rsrc -V tree tree.zip'
record ditto-gzip-pipe-left-out 'ditto -c -t gzip -X --rsrc -V tree tree.tgz'
record untar-cut-tgz 'untar -C out1 -f cut.tgz'
record untar-names-going-up 'untar -C out2 -f evil.tgz'
record untar-list-not-an-archive 'untar -t -f plain.txt'
record untar-list-cut-zip 'untar -t -f cut.zip'
record unzip-list-not-a-zip 'unzip -l plain.txt'
record unzip-list-cut-zip 'unzip -l cut.zip'
record unzip-folder-in-the-way 'mkdir -p o3/inner.txt && cd o3 && unzip -o ../good.zip'
record zip-missing-item 'zip -r missing.zip missing'
record bsdtar-missing-item 'bsdtar -czf missing.tgz missing'
record tar-cut-tgz 'tar -xzf cut.tgz -C . big'
record gzip-not-gzip 'gzip -dc plain.txt >/dev/null'
record find-missing 'find missing -xdev -printf .\\n'
record rm-missing 'rm -R missing.d'
record cd-missing 'cd missing || exit'
record mkdir-exists 'mkdir plain.txt'
