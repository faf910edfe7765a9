"""GreedyPolicy.apply on random chunks of 1- to 3-qubit gates on 20 qubits, against the same kernel products.

For each qubit limit k = 2..5 and chunk size n, it times `GreedyPolicy(qbit_limit=k).apply` (best of a few
runs, on a fresh copy of the chunk each time) and reports the time per gate. The products that the apply makes
are recorded once (through a recording grouper) and replayed back to back by the C++ kernel alone, without any
bookkeeping: `ratio` is apply time over replay time (target: at most 2), and `flat` is the time per gate over
the smallest size's (target: below 2). Both are given with Python's cyclic collector running as usual and, in
the `no gc` columns, paused for the call (as a compile through the plugin does): the collector's passes over
every object alive grow with the chunk, the algorithm's work does not.

Usage: python bench/greedy_policy.py [--max-exponent 6]   (needs the bench build: make bench)
"""
import argparse
import gc
import time

import numpy as np

from vantle.meldix.gate import Gate
from vantle.meldix.strategies import GreedyPolicy
from vantle.meldix.strategies.basic_bundler import BasicBundler

try:
    from vantle.meldix import _merge_bench
except ImportError as error:
    raise SystemExit("build with the bench modules first: make bench") from error

NBQBITS = 20


def random_chunk(count, rng):
    # Gates share a pool of matrices per width, as gates of one definition share their array.
    pool = {w: [np.linalg.qr(rng.normal(size=(2 ** w, 2 ** w)) + 1j * rng.normal(size=(2 ** w, 2 ** w)))[0]
                for _ in range(16)] for w in (1, 2, 3)}
    widths = rng.integers(1, 4, size=count)
    chunk = []
    for width in widths:
        qbits = rng.choice(NBQBITS, size=width, replace=False).tolist()
        chunk.append(Gate(pool[width][rng.integers(16)], qbits))
    return chunk


class Recording(BasicBundler):
    records = []

    def _group_left(self, matrix, qbits):
        Recording.records.append((True, tuple(self.qbits), tuple(qbits)))
        super()._group_left(matrix, qbits)

    def _group_right(self, matrix, qbits):
        Recording.records.append((False, tuple(self.qbits), tuple(qbits)))
        super()._group_right(matrix, qbits)


class RecordingPolicy(GreedyPolicy):
    def _grouper_init(self):
        return Recording(qbit_limit=self.qbit_limit)


def best_of(runs, action, collector=True):
    best = float("inf")
    for _ in range(runs):
        gc.collect()
        if not collector:
            gc.disable()
        try:
            start = time.perf_counter()
            action()
            best = min(best, time.perf_counter() - start)
        finally:
            gc.enable()
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max-exponent", type=int, default=6)
    args = parser.parse_args()
    rng = np.random.default_rng(7)
    chunks = {10 ** e: random_chunk(10 ** e, rng) for e in range(3, args.max_exponent + 1)}
    print(f"{'k':>2} {'gates':>8} {'out':>8} {'apply ms':>10} {'ns/gate':>8} {'kernel ms':>10} {'ratio':>6} {'flat':>5}"
          f" {'no gc ns/gate':>14} {'ratio':>6} {'flat':>5}")
    for limit in (2, 3, 4, 5):
        smallest = smallest_paused = None
        for size, chunk in chunks.items():
            runs = 5 if size <= 10 ** 4 else 2
            out = list(chunk)
            GreedyPolicy(qbit_limit=limit).apply(out)
            seconds = best_of(runs, lambda: GreedyPolicy(qbit_limit=limit).apply(list(chunk)))
            paused = best_of(runs, lambda: GreedyPolicy(qbit_limit=limit).apply(list(chunk)), collector=False)
            Recording.records = []
            RecordingPolicy(qbit_limit=limit).apply(list(chunk))
            kernel = _merge_bench.time_products(Recording.records, runs) * 1e-9
            per_gate, per_gate_paused = seconds / size * 1e9, paused / size * 1e9
            smallest = smallest or per_gate
            smallest_paused = smallest_paused or per_gate_paused
            print(f"{limit:>2} {size:>8} {len(out):>8} {seconds * 1e3:>10.1f} {per_gate:>8.0f} {kernel * 1e3:>10.1f} "
                  f"{seconds / kernel:>6.2f} {per_gate / smallest:>5.2f} {per_gate_paused:>14.0f} "
                  f"{paused / kernel:>6.2f} {per_gate_paused / smallest_paused:>5.2f}", flush=True)


if __name__ == "__main__":
    main()
