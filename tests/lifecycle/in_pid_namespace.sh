#!/bin/sh
# SPDX-License-Identifier: MIT
# in_pid_namespace.sh PROGRAM [ARG...]
# Runs PROGRAM as the first process of a PID namespace of its own, where the
# session it inherits has its leader outside and so reads as session 0, as
# in a container. Exits 77 (skipped) where no such namespace can be made.
set -u
if unshare -pf --mount-proc true 2>/dev/null; then
    exec unshare -pf --mount-proc "$@"
elif unshare -r -pf --mount-proc true 2>/dev/null; then
    exec unshare -r -pf --mount-proc "$@"
fi
echo "no PID namespace can be made here" >&2
exit 77
