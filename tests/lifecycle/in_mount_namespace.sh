#!/bin/sh
# SPDX-License-Identifier: MIT
# in_mount_namespace.sh PROGRAM [ARG...]
# Runs PROGRAM in a mount namespace of its own, where what it mounts is seen
# by it and its children only and goes with them. TAVREL_PRIVATE_MOUNTS tells
# the program so. Exits 77 (skipped) where no such namespace can be made.
set -u
TAVREL_PRIVATE_MOUNTS=1
export TAVREL_PRIVATE_MOUNTS
if unshare -m true 2>/dev/null; then
    exec unshare -m "$@"
elif unshare -r -m true 2>/dev/null; then
    exec unshare -r -m "$@"
fi
echo "no mount namespace can be made here" >&2
exit 77
