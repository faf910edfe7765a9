"""One merge of a 2-qubit gate into a group, as the policy loops make it, at union sizes N = 2..6.

Columns (ns per merge, best of several rounds):
  kernel      embed_product alone, into a buffer allocated once
  allocation  creating (and dropping) the result's numpy array
  native      the native merge layer: grouper_group with the gate's qubits already read, from C++
  overhead    native - kernel - allocation (target: at most 100 ns)
  python      BasicBundler.group called from Python, for comparison

The group holds N-1 qubits; the gate shares one of them and brings one new qubit. Before every merge the
group is reset to the same unitary on the same qubits; the reset's own time is subtracted.

Usage: python bench/merge_layer.py   (needs the bench build: make bench)
"""
import timeit

import numpy as np

from vantle.meldix.gate import Gate
from vantle.meldix.strategies.basic_bundler import BasicBundler

try:
    from vantle.meldix import _merge_bench
except ImportError as error:
    raise SystemExit("build with the bench modules first: make bench") from error


def random_unitary(dim, rng):
    q, r = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def main():
    rng = np.random.default_rng(1)
    print(f"{'N':>2} {'kernel':>8} {'alloc':>8} {'native':>8} {'overhead':>9} {'python':>8}")
    for big_n in range(2, 7):
        group_qbits = list(range(big_n - 1))
        group_matrix = random_unitary(2 ** (big_n - 1), rng)
        gate = Gate(random_unitary(4, rng), [group_qbits[-1], big_n - 1])
        bundler = BasicBundler(qbit_limit=big_n)
        bundler.group(Gate(group_matrix, list(group_qbits)), True)
        repeats = max(2000, 200000 >> (2 * big_n))
        times = _merge_bench.time_merge(bundler, gate, group_matrix, group_qbits, True, repeats, 15)

        def reset():
            bundler.data, bundler.qbits = group_matrix, group_qbits

        def merge():
            bundler.data, bundler.qbits = group_matrix, group_qbits
            bundler.group(gate, True)

        python = min(timeit.repeat(merge, number=repeats, repeat=7)) / repeats * 1e9
        python -= min(timeit.repeat(reset, number=repeats, repeat=7)) / repeats * 1e9
        overhead = times["native"] - times["kernel"] - times["allocation"]
        print(f"{big_n:>2} {times['kernel']:>8.0f} {times['allocation']:>8.0f} {times['native']:>8.0f} "
              f"{overhead:>9.0f} {python:>8.0f}")


if __name__ == "__main__":
    main()
