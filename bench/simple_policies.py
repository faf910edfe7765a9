"""Time per gate of LinearPolicy.apply and NeighbourPolicy.apply on random chunks of 1- to 3-qubit gates on
20 qubits, at 10^3 to 10^6 gates.

Only `apply` is timed: each round applies the policy to a fresh shallow copy of a chunk built beforehand
(the gates' matrices come from a small pool, shared between gates as the gate builder shares them). The
best round is kept. Target: the time per gate varies by less than a factor 2 across the sizes, that is the
pass costs O(n) for a chunk of n gates.

Usage: python bench/simple_policies.py [--sizes 1000,10000,100000,1000000] [--seed 1]
"""
import argparse
import time

import numpy as np

from vantle.meldix.gate import Gate
from vantle.meldix.strategies import LinearPolicy, NeighbourPolicy

NBQBITS = 20
POOL = 32


def random_unitary(dim, rng):
    q, r = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def random_chunk(size, rng):
    pool = {k: [random_unitary(2 ** k, rng) for _ in range(POOL)] for k in (1, 2, 3)}
    arities = rng.integers(1, 4, size=size)
    qubits = np.argsort(rng.random((size, NBQBITS)), axis=1)[:, :3].tolist()
    picks = rng.integers(0, POOL, size=size).tolist()
    return [Gate(pool[k][pick], qbits[:k]) for k, qbits, pick in zip(arities.tolist(), qubits, picks)]


def best_time(policy, chunk, rounds):
    best = float("inf")
    for _ in range(rounds):
        circuit = list(chunk)
        start = time.perf_counter()
        policy.apply(circuit)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1000,10000,100000,1000000")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",")]
    rng = np.random.default_rng(args.seed)
    policies = {"linear": LinearPolicy(), "neighbour": NeighbourPolicy(), "loop only": LinearPolicy(0)}

    per_gate = {name: [] for name in policies}
    print(f"{'gates':>9} {'linear ns/gate':>15} {'neighbour ns/gate':>18} {'loop only ns/gate':>18} "
          f"{'linear kept':>12} {'neighbour kept':>15}")
    for size in sizes:
        chunk = random_chunk(size, rng)
        rounds = max(3, min(20, 200_000 // size))
        row = [f"{size:>9}"]
        kept = []
        for name, policy in policies.items():
            seconds = best_time(policy, chunk, rounds)
            per_gate[name].append(seconds / size * 1e9)
            circuit = list(chunk)
            policy.apply(circuit)
            kept.append(len(circuit) / size)
        row += [f"{per_gate['linear'][-1]:>15.0f}", f"{per_gate['neighbour'][-1]:>18.0f}",
                f"{per_gate['loop only'][-1]:>18.0f}"]
        row += [f"{kept[0]:>12.2f}", f"{kept[1]:>15.2f}"]
        print(" ".join(row))
    spreads = {name: max(times) / min(times) for name, times in per_gate.items()}
    print("spread (slowest / fastest per gate): " + ", ".join(f"{name} {spread:.2f}" for name, spread in spreads.items()))


if __name__ == "__main__":
    main()
