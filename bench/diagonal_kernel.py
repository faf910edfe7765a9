"""Compare the C++ diagonal_product kernel with the same product written in plain numpy.

For every case timed by the C++ micro-benchmark (src/meldix/kernels/diagonal.perf.cc) -- merged size
N = 1..12, and four merge shapes, the group being [0 .. n-1] and its middle qubit the shared one:

    inside   a 1-qubit gate on the shared qubit (nothing new)
    append   a 2-qubit gate [shared, new]
    prepend  a 2-qubit gate [new, shared]
    wide     a 3-qubit gate [new, shared, new]

-- this script times the numpy rendering of the same computation, as a phase group would write it: the group's
diagonal A as a column broadcast to 2^n x 2^m, the gate's diagonal G broadcast to 2^o x 2^k, both reshaped into
N axes of size 2 and transposed so that their axes follow the merged qubits (group-only, shared, new), then
multiplied entry by entry and flattened row-major.

Two numpy timings are reported. "numpy" is the whole function, given what the C++ kernel is given (the two
diagonals and the two qubit lists): it works out the merged order and the axis orders, then does the array
work -- the like-for-like comparison, since the C++ times include all of the kernel's own planning. "arrays" is
the array work alone, with the axis orders worked out beforehand: numpy's best case. numpy is timed with timeit
(best of several repeats, per call); the C++ numbers are the executable's own (median over runs of the per-call
time). Before timing, the numpy rendering is checked once against a naive reference that multiplies both
embedded 2^N x 2^N diagonal matrices.

Usage:
    python bench/diagonal_kernel.py [--perf-binary build/kernels/diagonal_perf] [--max-n 12]
"""

from __future__ import annotations

import argparse
import sys

import numpy as np

from kernel_timing import run_perf, time_call


# name: (gate size, new qubits before the shared one, new qubits after it)
SHAPES = {"inside": (1, 0, 0), "append": (2, 0, 1), "prepend": (2, 1, 0), "wide": (3, 1, 1)}


def plan_axes(group, gate):
    """Merged qubits and axis orders for the numpy rendering of one merge."""
    new = [q for q in gate if q not in group]
    old = [q for q in group if q not in gate]
    shared = [q for q in gate if q in group]
    n, k, m, o = len(group), len(gate), len(new), len(old)
    return {
        "n": n,
        "k": k,
        "m": m,
        "o": o,
        "N": n + m,
        "qbits": old + shared + new,
        "self_axes": [group.index(q) for q in old] + [group.index(q) for q in shared] + list(range(n, n + m)),
        "gate_axes": list(range(o)) + [o + gate.index(q) for q in shared] + [o + gate.index(q) for q in new],
    }


def numpy_diagonal_product(plan, a, g):
    axes = (2,) * plan["N"]
    diag_self = np.broadcast_to(a[:, None], (2 ** plan["n"], 2 ** plan["m"])).reshape(axes)
    diag = np.broadcast_to(g, (2 ** plan["o"], 2 ** plan["k"])).reshape(axes)
    return (diag_self.transpose(plan["self_axes"]) * diag.transpose(plan["gate_axes"])).reshape(-1)


def naive_embedded_diagonal(d, qubits, merged):
    """`diag(d)` on `qubits` as a matrix on `merged`, the identity elsewhere, built element by element."""
    big_n = len(merged)
    shift = [big_n - 1 - merged.index(q) for q in qubits]
    e = np.zeros((2**big_n, 2**big_n), dtype=complex)
    for x in range(2**big_n):
        index = 0
        for s in shift:
            index = 2 * index + ((x >> s) & 1)
        e[x, x] = d[index]
    return e


def random_diagonal(qubits, rng):
    return rng.standard_normal(2**qubits) + 1j * rng.standard_normal(2**qubits)


def check_numpy_rendering(rng):
    """The numpy rendering must equal the product of the explicit embeddings on a few small merges."""
    cases = [([0, 1], [1, 2]), ([2, 0], [0, 2]), ([0, 1, 2], [1]), ([4, 1, 7], [9, 1, 4]), ([3, 5], [8])]
    for group, gate in cases:
        a, g = random_diagonal(len(group), rng), random_diagonal(len(gate), rng)
        plan = plan_axes(group, gate)
        merged = plan["qbits"]
        expected = np.diag(naive_embedded_diagonal(a, group, merged) @ naive_embedded_diagonal(g, gate, merged))
        if not np.allclose(numpy_diagonal_product(plan, a, g), expected, rtol=1e-12, atol=1e-12):
            sys.exit(f"numpy rendering disagrees with the naive reference: group={group} gate={gate}")


def bench_case(big_n, shape):
    """The merge the C++ benchmark times, or None when the shape does not fit N."""
    size, before, after = SHAPES[shape]
    n = big_n - size + 1
    if n < 1:
        return None
    group = list(range(n))
    gate = list(range(n, n + before)) + [group[n // 2]] + list(range(n + before, n + before + after))
    return group, gate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--perf-binary", default="build/kernels/diagonal_perf", help="path of the diagonal_perf executable"
    )
    parser.add_argument("--max-n", type=int, default=12, help="largest merged size to time")
    args = parser.parse_args()

    rng = np.random.default_rng(7)
    check_numpy_rendering(rng)
    cpp = run_perf(args.perf_binary, args.max_n)

    print(f"{'N':>2} {'shape':>8} {'C++ ns':>10} {'numpy ns':>10} {'speed-up':>9} {'arrays ns':>10} {'speed-up':>9}")
    worst = [float("inf")] * 2  # lowest speed-ups against (whole function, array work only)
    for big_n in range(1, args.max_n + 1):
        for shape in SHAPES:
            case = bench_case(big_n, shape)
            if case is None:
                continue
            group, gate = case
            a, g = random_diagonal(len(group), rng), random_diagonal(len(gate), rng)
            plan = plan_axes(group, gate)
            whole_ns = time_call(lambda: numpy_diagonal_product(plan_axes(group, gate), a, g))
            arrays_ns = time_call(lambda: numpy_diagonal_product(plan, a, g))
            cpp_ns = cpp[(big_n, shape)]
            ratios = (whole_ns / cpp_ns, arrays_ns / cpp_ns)
            worst = [min(w, r) for w, r in zip(worst, ratios)]
            print(
                f"{big_n:>2} {shape:>8} {cpp_ns:>10.1f} {whole_ns:>10.1f} {ratios[0]:>8.1f}x"
                f" {arrays_ns:>10.1f} {ratios[1]:>8.1f}x"
            )
    print()
    print(f"lowest speed-up: {worst[0]:.1f}x vs numpy, {worst[1]:.1f}x vs arrays")


if __name__ == "__main__":
    main()
