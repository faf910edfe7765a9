"""Compare the C++ embed_product kernel with the same product written in plain numpy.

For every case timed by the C++ micro-benchmark (src/meldix/kernels/embed.perf.cc) -- union size N = 1..8,
gate size k = 1..3, the gate sharing one qubit with the group and bringing k-1 new ones (n = N-k+1; N < k is
skipped), both sides -- this script times the numpy rendering of the same computation:

    reshape A and G into 2n / 2k axes of size 2, transpose so the shared qubits sit between the two factors,
    reshape to 2-D, one matmul over the shared qubits, reshape to 2N axes, transpose into the union's
    (rows, columns) order, reshape to 2^N x 2^N.

Two numpy timings are reported. "numpy" is the whole function, given what the C++ kernel is given (side,
matrices, qubit lists): it works out the axis orders, then does the array work -- the like-for-like
comparison, since the C++ times include all of the kernel's own planning. "arrays" is the array work alone,
with the axis orders worked out beforehand: numpy's best case. numpy is timed with timeit (best of several
repeats, per call); the C++ numbers are the executable's own (median over runs of the per-call time).
Before timing, the numpy rendering is checked once against a naive reference that builds both embedded
2^N x 2^N factors explicitly.

Results are taken with the machine's environment as it is: OPENBLAS_CORETYPE / OPENBLAS_L2_SIZE may be set
on the benchmark machines, and are left alone.

Usage:
    python bench/bundler_kernel.py [--perf-binary build/kernels/embed_perf] [--max-n 8]
"""

from __future__ import annotations

import argparse
import sys

import numpy as np

from kernel_timing import run_perf, time_call


def union_qbits(group, gate):
    return list(group) + [q for q in gate if q not in group]


def plan_axes(side, group, gate):
    """Axis orders and shapes for the numpy rendering of one merge."""
    n, k = len(group), len(gate)
    pos_w = {q: i for i, q in enumerate(group)}
    pos_q = {q: i for i, q in enumerate(gate)}
    new = [q for q in gate if q not in pos_w]
    old = [q for q in group if q not in pos_q]
    shared = [q for q in gate if q in pos_w]
    big_n = n + len(new)
    # Axes of A: rows of the group (0..n-1), then its columns (n..2n-1); likewise for G with k.
    if side == "right":
        # R[r, c] = sum_s A[r_W, (c_old, s)] G[(s, r_new), c_Q]
        a_axes = list(range(n)) + [n + pos_w[q] for q in old] + [n + pos_w[q] for q in shared]
        a_shape = (2 ** (n + len(old)), 2 ** len(shared))
        g_axes = [pos_q[q] for q in shared] + [pos_q[q] for q in new] + list(range(k, 2 * k))
        g_shape = (2 ** len(shared), 2 ** (len(new) + k))
        labels = [("r", q) for q in group] + [("c", q) for q in old] + [("r", q) for q in new]
        labels += [("c", q) for q in gate]
    else:
        # R[r, c] = sum_s G[r_Q, (s, c_new)] A[(r_old, s), c_W]
        g_axes = list(range(k)) + [k + pos_q[q] for q in new] + [k + pos_q[q] for q in shared]
        g_shape = (2 ** (k + len(new)), 2 ** len(shared))
        a_axes = [pos_w[q] for q in shared] + [pos_w[q] for q in old] + list(range(n, 2 * n))
        a_shape = (2 ** len(shared), 2 ** (len(old) + n))
        labels = [("r", q) for q in gate] + [("c", q) for q in new] + [("r", q) for q in old]
        labels += [("c", q) for q in group]
    where = {label: axis for axis, label in enumerate(labels)}
    union = union_qbits(group, gate)
    out_axes = [where[("r", q)] for q in union] + [where[("c", q)] for q in union]
    return {
        "side": side,
        "n": n,
        "k": k,
        "N": big_n,
        "a_axes": a_axes,
        "a_shape": a_shape,
        "g_axes": g_axes,
        "g_shape": g_shape,
        "out_axes": out_axes,
    }


def numpy_embed_product(plan, a, g):
    a2 = a.reshape((2,) * (2 * plan["n"])).transpose(plan["a_axes"]).reshape(plan["a_shape"])
    g2 = g.reshape((2,) * (2 * plan["k"])).transpose(plan["g_axes"]).reshape(plan["g_shape"])
    p = a2 @ g2 if plan["side"] == "right" else g2 @ a2
    dim = 2 ** plan["N"]
    return p.reshape((2,) * (2 * plan["N"])).transpose(plan["out_axes"]).reshape(dim, dim)


def naive_embed(m, qubits, union):
    """`m` on `qubits` as a matrix on `union`, the identity elsewhere, built element by element."""
    big_n = len(union)
    shift = [big_n - 1 - union.index(q) for q in qubits]
    mask = sum(1 << s for s in shift)
    dim = 2**big_n
    e = np.zeros((dim, dim), dtype=complex)
    for r in range(dim):
        for c in range(dim):
            if r & ~mask != c & ~mask:
                continue
            mr = mc = 0
            for s in shift:
                mr = 2 * mr + ((r >> s) & 1)
                mc = 2 * mc + ((c >> s) & 1)
            e[r, c] = m[mr, mc]
    return e


def random_unitaryish(qubits, rng):
    dim = 2**qubits
    return rng.standard_normal((dim, dim)) + 1j * rng.standard_normal((dim, dim))


def check_numpy_rendering(rng):
    """The numpy rendering must equal the explicit embedding on a few small merges, both sides."""
    cases = [([0, 1], [1, 2]), ([4, 1, 7], [9, 1, 4]), ([1, 0], [0, 1]), ([3, 5], [8])]
    for group, gate in cases:
        a = random_unitaryish(len(group), rng)
        g = random_unitaryish(len(gate), rng)
        union = union_qbits(group, gate)
        ea, eg = naive_embed(a, group, union), naive_embed(g, gate, union)
        for side, expected in (("right", ea @ eg), ("left", eg @ ea)):
            got = numpy_embed_product(plan_axes(side, group, gate), a, g)
            if not np.allclose(got, expected, rtol=1e-12, atol=1e-12):
                sys.exit(f"numpy rendering disagrees with the naive reference: group={group} gate={gate} {side}")


def bench_case(big_n, k):
    """The merge the C++ benchmark times: one shared qubit (the group's middle one), k-1 new ones."""
    n = big_n - k + 1
    group = list(range(n))
    gate = list(range(n, n + k - 1))
    gate.insert(1 if k > 1 else 0, group[n // 2])
    return group, gate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--perf-binary", default="build/kernels/embed_perf", help="path of the embed_perf executable")
    parser.add_argument("--max-n", type=int, default=8, help="largest union size to time")
    args = parser.parse_args()

    rng = np.random.default_rng(7)
    check_numpy_rendering(rng)
    cpp = run_perf(args.perf_binary, args.max_n)

    header = f"{'N':>2} {'k':>2} {'side':>5} {'C++ ns':>10} {'numpy ns':>10} {'speed-up':>9} {'arrays ns':>10} {'speed-up':>9}"
    print(header)
    # Lowest speed-ups against (whole function, array work only), for N <= 5 and overall.
    worst_small, worst_all = [float("inf")] * 2, [float("inf")] * 2
    for big_n in range(1, args.max_n + 1):
        for k in range(1, 4):
            if big_n < k:
                continue
            group, gate = bench_case(big_n, k)
            a, g = random_unitaryish(len(group), rng), random_unitaryish(len(gate), rng)
            for side in ("left", "right"):
                plan = plan_axes(side, group, gate)
                whole_ns = time_call(lambda: numpy_embed_product(plan_axes(side, group, gate), a, g))
                arrays_ns = time_call(lambda: numpy_embed_product(plan, a, g))
                cpp_ns = cpp[(big_n, k, side)]
                ratios = (whole_ns / cpp_ns, arrays_ns / cpp_ns)
                for i, ratio in enumerate(ratios):
                    worst_all[i] = min(worst_all[i], ratio)
                    if big_n <= 5:
                        worst_small[i] = min(worst_small[i], ratio)
                print(
                    f"{big_n:>2} {k:>2} {side:>5} {cpp_ns:>10.1f} {whole_ns:>10.1f} {ratios[0]:>8.1f}x"
                    f" {arrays_ns:>10.1f} {ratios[1]:>8.1f}x"
                )
    print()
    print(f"lowest speed-up, N <= 5 (target >= 10x): {worst_small[0]:.1f}x vs numpy, {worst_small[1]:.1f}x vs arrays")
    print(f"lowest speed-up, all N  (target >= 1x):  {worst_all[0]:.1f}x vs numpy, {worst_all[1]:.1f}x vs arrays")


if __name__ == "__main__":
    main()
