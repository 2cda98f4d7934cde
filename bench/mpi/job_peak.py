#!/usr/bin/env python3
"""job_peak.py NAME CMD...: runs CMD and prints the peak, over its run, of the
summed proportional set size (Pss, KiB) of every process named NAME, sampled
every 5 ms.  Pages that processes share (one node's copy of pathhunt-mpi's
set) count once, split among them, where the sum of each process's peak
resident set would count them once for every process that touched them."""
import os
import subprocess
import sys
import time


def pss_of(name):
    total = 0
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open(f'/proc/{pid}/comm') as f:
                if f.read().strip() != name:
                    continue
            with open(f'/proc/{pid}/smaps_rollup') as f:
                for line in f:
                    if line.startswith('Pss:'):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue  # ended meanwhile
    return total


def main():
    name, cmd = sys.argv[1], sys.argv[2:]
    job = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while job.poll() is None:
        peak = max(peak, pss_of(name))
        time.sleep(0.005)
    print(peak)


main()
