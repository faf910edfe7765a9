"""What the kernel benchmarks share: timing a Python call, and running a C++ micro-benchmark for its times.

A micro-benchmark (src/meldix/kernels/*.perf.cc) takes the largest size to time as its only argument and prints
a header line starting with '#', then one line per case: the case's fields, then its nanoseconds per call.
"""

from __future__ import annotations

import os
import subprocess
import sys
import timeit

BUILD_HINT = (
    "cmake -S . -B build/kernels -DMELDIX_PYTHON=OFF -DMELDIX_KERNEL_TESTS=ON && cmake --build build/kernels"
)


def time_call(fn):
    """Nanoseconds per call of `fn`: best of seven repeats of an automatically sized loop."""
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    number = max(number, 3)
    return min(timer.repeat(repeat=7, number=number)) / number * 1e9


def run_perf(binary, max_n):
    """The micro-benchmark's times, keyed by the tuple of each case's fields (integers where they read as such)."""
    if not os.path.exists(binary):
        print(f"C++ benchmark not found at {binary}; build it with:\n    {BUILD_HINT}", file=sys.stderr)
        sys.exit(2)
    output = subprocess.run([binary, str(max_n)], check=True, capture_output=True, text=True).stdout
    times = {}
    for line in output.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        *fields, ns = line.split()
        times[tuple(int(f) if f.lstrip("-").isdigit() else f for f in fields)] = float(ns)
    return times
