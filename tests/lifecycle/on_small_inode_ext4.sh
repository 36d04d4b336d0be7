#!/bin/sh
# SPDX-License-Identifier: MIT
# on_small_inode_ext4.sh PROGRAM [ARG...]
# Runs PROGRAM with a small ext4 volume made with 128-byte inodes, which keep
# no birth times, mounted at $TAVREL_SMALL_INODE_VOLUME in a mount namespace
# of its own: the mount is seen by PROGRAM alone and goes with it, its loop
# device too, however it ends. Needs root and loop devices; exits 77
# (skipped) without them.
set -u
if [ "$(id -u)" != 0 ]; then
    echo "not root: no loop device can be set up" >&2
    exit 77
fi
for tool in mkfs.ext4 mount umount unshare; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "no $tool here" >&2
        exit 77
    fi
done
if ! unshare -m true 2>/dev/null; then
    echo "no mount namespace can be made here" >&2
    exit 77
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
truncate -s 8M "$work/image" || exit 1
# -F: the image is a plain file; the warning about 128-byte inodes and the
# year 2038 is the very kind of volume wanted.
mkfs.ext4 -q -F -I 128 "$work/image" >/dev/null 2>&1 || {
    echo "mkfs.ext4 -I 128 failed" >&2
    exit 1
}
mkdir "$work/volume" || exit 1
# The mount and the program in the new namespace; its end takes the mount
# and the loop device with it should the umount not be reached.
unshare -m sh -c '
    volume=$1
    image=$2
    shift 2
    if ! mount -o loop "$image" "$volume" 2>/dev/null; then
        echo "no loop device can be had here" >&2
        exit 77
    fi
    TAVREL_SMALL_INODE_VOLUME=$volume "$@"
    status=$?
    umount "$volume" || umount -l "$volume"
    exit $status
' sh "$work/volume" "$work/image" "$@"
