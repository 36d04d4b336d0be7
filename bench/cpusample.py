#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Follows one process until it ends and prints its own CPU use.

    cpusample.py PID [INTERVAL]

Prints one line: "cpu_s wall_s percent hwm_kb steady_percent samples".
cpu_s is utime+stime of that process alone (fields 14 and 15 of
/proc/PID/stat), not of the tools it starts: those do the archiving, the
program itself should only wait on them. wall_s runs from the process's start
to the last sample. steady_percent leaves out the first STARTUP seconds, when
the toolkit loads, to show what waiting costs. hwm_kb is the process's own
peak resident size (VmHWM), as a check on /usr/bin/time's figure, which also
covers the tools.
"""

import os
import sys
import time

STARTUP = 2.0


def read(pid, hz):
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    # The name in parentheses may hold spaces: split after its closing one.
    fields = stat[stat.rindex(")") + 2:].split()
    utime, stime, start = int(fields[11]), int(fields[12]), int(fields[19])
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    hwm = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    return (utime + stime) / hz, uptime - start / hz, hwm


def main(argv):
    pid = int(argv[1])
    interval = float(argv[2]) if len(argv) > 2 else 0.25
    hz = os.sysconf("SC_CLK_TCK")
    samples = []
    while True:
        try:
            s = read(pid, hz)
        except (OSError, ValueError, IndexError):
            break
        # A zombie's figures are final but its status has no VmHWM any more.
        if s[2] == 0 and samples:
            break
        samples.append(s)
        time.sleep(interval)
    if not samples:
        print("0 0 0 0 0 0")
        return
    cpu, wall, _ = samples[-1]
    hwm = max(s[2] for s in samples)
    later = [s for s in samples if s[1] >= STARTUP]
    steady = 0.0
    if len(later) >= 2 and later[-1][1] > later[0][1]:
        steady = 100.0 * (later[-1][0] - later[0][0]) / (later[-1][1] - later[0][1])
    pct = 100.0 * cpu / wall if wall > 0 else 0.0
    print("%.2f %.2f %.2f %d %.2f %d" % (cpu, wall, pct, hwm, steady, len(samples)))


if __name__ == "__main__":
    main(sys.argv)
