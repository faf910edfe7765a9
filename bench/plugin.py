"""Whole compilations through MeldixPlugin.compile, the host's entry point, on circuits of growing size.

Workloads (20 qubits each): the quantum Fourier transform; the size series, random circuits of 1- to 3-qubit
gates at 10^3, 10^4, 10^5 and 10^6 gates (--quick stops at 10^5); layered random two-qubit circuits (each
layer pairs up every qubit). Gate definitions come from a pool of 64 per arity, shared by name as host programs
share them.

Each workload is compiled with the default plugin (MeldixPlugin(): the eager policy, qbit_limit 3), with the
other named strategies, and with an empty strategy list, the floor: reading the circuit into gates and writing
them back out with no merging at all.

Beside each strategy, its host-bound limit, measured in the same rounds: what any compiler of the host's circuits
must do to give that strategy's output, as a tight Python loop from plain data prepared beforehand (the output's
operations as gate names and qubit lists, its definitions as numpy arrays and fields, taken from one compile before
the rounds). It reads every input operation (gate name, qubit list, type), converts each distinct input definition
once with the host's circ_to_np, and builds the output's Python objects: one GateDefinition per output definition
with its matrix made by np_to_circ, one Op per output operation (by keyword, as host programs build them), and the
Circuit. The collector is paused as a compile pauses it (first threshold 0) and restored before the Circuit is made,
so the collection a compile sets off once the collector is back on, over the objects it kept, is set off here too.

The size series also gets a reference row, "qsim fuser k=3": qsim's C++ gate fuser (qsimcirq, MultiQubitGateFuser
with max_fused_gate_size=3) on the same circuits, built in cirq from the same gates: cirq.LineQubit(q) for qubit q,
cirq.MatrixGate of the same matrix (both take the first qubit as the most significant bit), the operations in
circuit order appended with cirq's default insertion, so qsim's time steps are cirq's moments. qsimcirq is
installed by `make bench` only; without it the row reads "n/a (qsimcirq not installed)".

With verbosity 3, qsim's run prints through C printf to stdout, in this order:
  init time is T seconds.       creating the state space and simulator objects (the state is allocated before)
  N1 1-qubit, N2 2-qubit, N3 3-qubit gates are fused into M gates
                                the fuser's own statistics, printed at the end of the fuse step (inside its
                                timer: one line)
  fuse time is T seconds.       MultiQubitGateFuser::FuseGates alone: grouping the gates and multiplying each
                                group's matrices into its fused matrix (single-precision complex, where Meldix
                                multiplies in double)
  simu time is T seconds.       applying the fused gates to the 2^20 amplitudes
The fuse time is thus reported apart even when the simulation runs, and it covers neither the translation of the
cirq circuit into qsim's nor the simulation. The simulation is what costs: about 0.5 ms per fused gate on one
thread at 20 qubits, half a minute per run at 10^5 gates and several at 10^6. So a worker process builds and
translates the circuit once, outside any timer, and for each round forks a child that calls qsimcirq's
full-state simulation (the call behind QSimSimulator.simulate) with C stdout line-buffered onto a pipe; the
worker reads up to the "fuse time" line, parses it and kills the child, which has by then simulated at most a
few gates. The child shares the worker's heap copy-on-write, so the fuser may pay a page copy where a fresh
process would pay a zero-filled page; in-process runs with the simulation gave the same fuse times within the
noise. Cirq's objects never live in the timed process, whose collector would otherwise walk them.

Columns:
  in, out      gates of the input and of the compiled circuit
  time         best of the rounds; a round compiles the workload once with every strategy in turn, so that a
               slow spell of the machine reaches all of them alike. Circuit building is excluded. The collector
               runs as a caller would have it: a collection set off inside compile() once the collector is back
               on, over the objects the compile kept, is included.
  per gate     time / gates in
  peak B/gate  tracemalloc's peak over one separate compile, per input gate: Python objects and numpy arrays
               allocated during the compilation. C++ allocations are not traced, among them nanobind's map of
               live instances: 50 to 100 bytes per live gate or grouper, more while the map grows.
  x floor      time / the floor's time on the same workload
  limit        the strategy's host-bound limit, per input gate
  x limit      time / that limit
For the qsim row: out is its count of fused gates, time the best of its fuse times over as many rounds as
Meldix's, each taken within Meldix's round; its C++ allocations are not traced, so it has no peak.

Peak resident memory at 10^5 gates: the growth of the peak RSS over one compile with the default plugin and with
the floor, and over making the default's output alone (its Python objects from plain data, as the host-bound limit
makes them), each in a new interpreter whose collector and malloc have given back what they could, the peak reset
through /proc/self/clear_refs just before: memory an earlier compile freed would otherwise serve the next one
without growing the process.

The merge passes alone: bench/merge_passes.perf.cc (built by `make bench`, no Python) times the greedy, linear and
neighbour passes on gate records as the plugin's records path runs them, with the default's, "naive"'s and
"adjacent"'s options, on the random circuits of 10^3 to 10^5 gates, which this script writes for it (write_gate_list).
Each pass must leave as many records as its strategy's compile wrote operations, or the script stops. Its time per
gate is printed beside qsim's fuse time per gate on the same circuits, from the qsim row.

Targets, checked on the size series after the table:
  floor     at most 1.2 us per gate at every size
  limit     at 10^4, 10^5 and 10^6 gates: the floor and "naive" at most 1.1 times their host-bound limits, every
            other named strategy at most 1.3 times its own; each named strategy's ratio to its limit at 10^6 at most
            1.15 times its ratio at 10^4
  flat      the time per gate of every named strategy varies by less than a factor 1.5 across the sizes
  default   the default compile at most 1.5 times the floor at every size
  vs qsim   the default compile's time above the floor, per gate, at most qsim's fuse time per gate, at 10^4
            and 10^5 gates
  memory    at 10^5 gates, the default compile's peak RSS growth at most 2 times the floor's and at most 1.6 times
            what its output takes built alone
  passes    the greedy pass alone at most 0.25 times qsim's fuse time per gate, at 10^3, 10^4 and 10^5 gates

Usage: python bench/plugin.py [--quick] [--passes-binary build/kernels/merge_passes_perf]
       (after make setup; make bench adds qsimcirq and builds the pass driver)
"""
import argparse
import contextlib
import ctypes
import gc
import importlib.util
import multiprocessing
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import tracemalloc

# The BLAS threads that build the random unitaries keep spinning for a while afterwards; on one thread they
# cannot compete with the timed compilations.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from vantle.comm.datamodel.ttypes import GateDefinition, Op, OpType  # noqa: E402
from vantle.core import Batch, Circuit, Job  # noqa: E402
from vantle.core.circuit_builder.matrix_util import circ_to_np, ctrl, np_to_circ  # noqa: E402
from vantle.meldix.plugin import MeldixPlugin  # noqa: E402

NBQBITS = 20
POOL = 64

FLOOR, DEFAULT, NAIVE = "floor: []", "default: eager", "naive qbit_limit=3"
OUTPUT = "default's output built alone"
STRATEGIES = [
    (FLOOR, lambda: MeldixPlugin(strategies=[])),
    (DEFAULT, lambda: MeldixPlugin()),
    (NAIVE, lambda: MeldixPlugin("naive", qbit_limit=3)),
    ("adjacent nbqbits_target=2", lambda: MeldixPlugin("adjacent", nbqbits_target=2)),
]

QSIM = "qsim fuser k=3"
QSIM_MISSING = "n/a (qsimcirq not installed)"
# Looked up, not imported: cirq's objects must stay out of the timed process.
HAS_QSIM = importlib.util.find_spec("qsimcirq") is not None
QSIM_SIZES = (10 ** 4, 10 ** 5)

FLOOR_LIMIT_US = 1.2
LIMIT_SIZES = (10 ** 4, 10 ** 5, 10 ** 6)
# Each strategy's bound on its time over its host-bound limit: the writing-bound ones close to it.
TO_LIMIT = {FLOOR: 1.1, NAIVE: 1.1}
STRATEGY_TO_LIMIT = 1.3
LIMIT_DRIFT = 1.15
FLAT_LIMIT = 1.5
DEFAULT_LIMIT = 1.5

# The merge passes alone (bench/merge_passes.perf.cc), each beside the plugin strategy whose pass it times.
PASSES_BINARY = "build/kernels/merge_passes_perf"
PASS_SIZES = (10 ** 3, 10 ** 4, 10 ** 5)
PASS_STRATEGIES = {"greedy": DEFAULT, "linear": NAIVE, "neighbour": "adjacent nbqbits_target=2"}
GREEDY_TO_QSIM = 0.25

# Peak resident memory, each figure from a fresh process.
RSS_SIZE = 10 ** 5
RSS_TO_FLOOR = 2.0
RSS_TO_OUTPUT = 1.6
MIB = 2 ** 20


def random_unitary(dim, rng):
    q, r = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    return q * (np.diag(r) / np.abs(np.diag(r)))


def definition(name, matrix, subgate=None, nbctrls=None):
    return GateDefinition(name=name, matrix=np_to_circ(matrix), arity=int(np.log2(len(matrix))), subgate=subgate,
                          nbctrls=nbctrls, is_ctrl=nbctrls is not None)


def pool(gate_dic, arity, rng):
    names = [f"U{arity}_{index}" for index in range(POOL)]
    for name in names:
        gate_dic[name] = definition(name, random_unitary(2 ** arity, rng))
    return names


def qft(nbqbits):
    gate_dic = {"H": definition("H", np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2))}
    ops = []
    for target in range(nbqbits):
        ops.append(Op(gate="H", qbits=[target], type=OpType.GATETYPE))
        for k, control in enumerate(range(target + 1, nbqbits), start=2):
            if f"CP{k}" not in gate_dic:
                angle = np.diag([1, np.exp(2j * np.pi / 2 ** k)])
                gate_dic[f"P{k}"] = definition(f"P{k}", angle)
                gate_dic[f"CP{k}"] = definition(f"CP{k}", ctrl(angle), subgate=f"P{k}", nbctrls=1)
            ops.append(Op(gate=f"CP{k}", qbits=[control, target], type=OpType.GATETYPE))
    return Circuit(gateDic=gate_dic, ops=ops, nbqbits=nbqbits)


def random_circuit(nbqbits, nbgates, seed=1):
    rng = np.random.default_rng(seed)
    gate_dic = {}
    names = {arity: pool(gate_dic, arity, rng) for arity in (1, 2, 3)}
    arities = rng.integers(1, 4, size=nbgates)
    choices = rng.integers(0, POOL, size=nbgates)
    qubits = np.argsort(rng.random((nbgates, nbqbits)), axis=1)[:, :3].tolist()  # distinct qubits per gate
    ops = [Op(gate=names[arity][choice], qbits=qubits[index][:arity], type=OpType.GATETYPE)
           for index, (arity, choice) in enumerate(zip(arities.tolist(), choices.tolist()))]
    return Circuit(gateDic=gate_dic, ops=ops, nbqbits=nbqbits)


def layered_circuit(nbqbits, layers, seed=2):
    rng = np.random.default_rng(seed)
    gate_dic = {}
    names = pool(gate_dic, 2, rng)
    ops = []
    for _ in range(layers):
        order = rng.permutation(nbqbits).tolist()
        for first, second in zip(order[::2], order[1::2]):
            ops.append(Op(gate=names[rng.integers(POOL)], qbits=[first, second], type=OpType.GATETYPE))
    return Circuit(gateDic=gate_dic, ops=ops, nbqbits=nbqbits)


def fuse_once(qsim, options):
    """(qsim's fuse seconds, its count of fused gates) from one run, killed as soon as it has printed its fuse time."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            os.dup2(write_end, 1)
            # printf to a pipe is block-buffered: the fuse line would wait for the whole simulation.
            libc = ctypes.CDLL(None)
            libc.setvbuf(ctypes.c_void_p.in_dll(libc, "stdout"), None, 1, 0)  # _IOLBF
            qsim.qsim_simulate_fullstate(options, 0)
        except BaseException:
            traceback.print_exc()  # onto stderr, still the terminal's
        finally:
            os._exit(0)
    os.close(write_end)
    output = []
    try:
        with os.fdopen(read_end) as lines:
            for line in lines:
                output.append(line)
                if line.startswith("fuse time is"):
                    break
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    text = "".join(output)
    seconds = re.search(r"^fuse time is (\S+) seconds", text, re.MULTILINE)
    fused = re.search(r"are fused into (\d+) gates", text)
    if seconds is None or fused is None:
        raise RuntimeError(f"no fuse time in qsim's output:\n{text}")
    return float(seconds.group(1)), int(fused.group(1))


def serve_qsim_fuser(connection, nbgates):
    """Worker process: builds the random circuit of `nbgates` gates in cirq and translates it for qsim once, then
    answers each request with fuse_once's result until the other end closes."""
    import cirq
    import qsimcirq

    circuit = random_circuit(NBQBITS, nbgates)
    qubits = cirq.LineQubit.range(NBQBITS)
    gates = {name: cirq.MatrixGate(circ_to_np(gate.matrix)) for name, gate in circuit.gateDic.items()}
    program = cirq.Circuit(gates[op.gate].on(*(qubits[qbit] for qbit in op.qbits)) for op in circuit.ops)
    del circuit
    options = qsimcirq.QSimOptions(max_fused_gate_size=3, verbosity=3, cpu_threads=1).as_dict()
    options["c"], _ = qsimcirq.QSimCircuit(program).translate_cirq_to_qsim()
    options["s"] = 1
    del program
    sys.stdout.flush()  # nothing of ours pending in a buffer the forked children would inherit
    connection.send("ready")
    while True:
        try:
            connection.recv()
        except EOFError:
            return
        connection.send(fuse_once(qsimcirq.qsim, options))


@contextlib.contextmanager
def qsim_reference(nbgates):
    """Yields a function returning one (fuse seconds, fused gates) of qsim on the random circuit of `nbgates`
    gates, or None without qsimcirq. The worker is ready, its circuit built, before this yields."""
    if not HAS_QSIM:
        yield None
        return
    context = multiprocessing.get_context("spawn")  # a fresh interpreter: nothing of this process's heap
    ours, theirs = context.Pipe()
    worker = context.Process(target=serve_qsim_fuser, args=(theirs, nbgates))
    worker.start()
    theirs.close()
    try:
        ours.recv()

        def fuse():
            ours.send(True)
            return ours.recv()

        yield fuse
    finally:
        ours.close()
        worker.join()


def write_gate_list(circuit, path):
    """Writes the circuit's gates for the pass driver (its file comment gives the format): definitions numbered in
    the dictionary's order, entries as float.hex, which the driver reads back to the bit."""
    numbers = {name: number for number, name in enumerate(circuit.gateDic)}
    with open(path, "w") as out:
        out.write(f"{len(numbers)}\n")
        for definition in circuit.gateDic.values():
            matrix = circ_to_np(definition.matrix)
            entries = " ".join(f"{z.real.hex()} {z.imag.hex()}" for z in matrix.flat)
            out.write(f"{matrix.shape[0]} {entries}\n")
        out.write(f"{len(circuit.ops)}\n")
        for op in circuit.ops:
            out.write(f"{numbers[op.gate]} {len(op.qbits)} {' '.join(map(str, op.qbits))}\n")


def run_passes(binary, paths):
    """{gates: {pass: (ns per gate, records out)}} from the pass driver on the gate lists at `paths`, or None when
    the driver is not built."""
    if not os.path.exists(binary):
        return None
    output = subprocess.run([binary, *paths], check=True, capture_output=True, text=True).stdout
    times = {}
    for line in output.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, gates, ns, out = line.split()
        times.setdefault(int(gates), {})[name] = (float(ns), int(out))
    return times


def current_kib(field):
    """A field of /proc/self/status in KiB (VmRSS, VmHWM)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def peak_rss_growth(work):
    """Bytes by which the process's peak resident size grows over `work()`, from what it holds once the collector
    and malloc have given back what they can; None where Linux cannot reset the peak (/proc/self/clear_refs)."""
    gc.collect()
    ctypes.CDLL(None).malloc_trim(0)
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # the peak starts again from the current size
    except OSError:
        return None
    before = current_kib("VmRSS")
    kept = work()
    growth = (current_kib("VmHWM") - before) * 1024
    del kept
    return growth


def rss_worker(connection, strategy, nbgates, plan):
    """Fresh process: peak_rss_growth of one compile of the random circuit of `nbgates` gates with `strategy`, or,
    with a `plan`, of making that output's objects alone as the host-bound limit makes them. A small run before
    leaves the lazily made caches made."""
    if plan is None:
        make_plugin = dict(STRATEGIES)[strategy]
        plugin = make_plugin()
        plugin.compile(Batch(jobs=[Job(circuit=random_circuit(NBQBITS, 50))], meta_data=None), None)
        batch = Batch(jobs=[Job(circuit=random_circuit(NBQBITS, nbgates))], meta_data=None)

        def work():
            return plugin.compile(batch, None)
    else:
        output_objects((plan[0][:50], plan[1][:50]))

        def work():
            out_dic, out_ops = output_objects(plan)
            return Circuit(gateDic=out_dic, ops=out_ops, nbqbits=NBQBITS)
    connection.send(peak_rss_growth(work))


def rss_growth_in_fresh_process(strategy, nbgates, plan=None):
    """rss_worker's figure, from a new interpreter: nothing that this process freed can mask the growth."""
    context = multiprocessing.get_context("spawn")
    ours, theirs = context.Pipe()
    worker = context.Process(target=rss_worker, args=(theirs, strategy, nbgates, plan))
    worker.start()
    theirs.close()
    try:
        return ours.recv()
    finally:
        ours.close()
        worker.join()


def memory_figures(circuit):
    """{FLOOR, DEFAULT, OUTPUT: peak RSS growth in bytes} on the random circuit `circuit` (see the module comment)."""
    nbgates = len(circuit.ops)
    figures = {name: rss_growth_in_fresh_process(name, nbgates) for name in (FLOOR, DEFAULT)}
    figures[OUTPUT] = rss_growth_in_fresh_process(DEFAULT, nbgates, output_plan(dict(STRATEGIES)[DEFAULT], circuit))
    return figures


def compile_once(make_plugin, circuit):
    plugin = make_plugin()
    batch = Batch(jobs=[Job(circuit=circuit)], meta_data=None)
    gc.collect()  # every case starts with nothing left for the collector from the cases before
    start = time.perf_counter()
    result = plugin.compile(batch, None)
    return time.perf_counter() - start, len(result.jobs[0].circuit.ops)


def output_plan(make_plugin, circuit):
    """A strategy's output as plain data: (gate name, qubit list) per operation, and (name, numpy array, arity,
    subgate, nbctrls, is_ctrl) per definition."""
    batch = Batch(jobs=[Job(circuit=circuit)], meta_data=None)
    output = make_plugin().compile(batch, None).jobs[0].circuit
    ops = [(op.gate, list(op.qbits)) for op in output.ops]
    definitions = [(name, circ_to_np(d.matrix), d.arity, d.subgate, d.nbctrls, d.is_ctrl)
                   for name, d in output.gateDic.items()]
    return ops, definitions


def output_objects(plan):
    """The output's definitions (a dict) and operations (a list) made from `plan`, the plain data of output_plan, as
    host programs make them."""
    out_ops_plan, definitions = plan
    out_dic = {name: GateDefinition(name=name, matrix=np_to_circ(array), arity=arity, subgate=subgate,
                                    nbctrls=nbctrls, is_ctrl=is_ctrl)
               for name, array, arity, subgate, nbctrls, is_ctrl in definitions}
    gate_type = OpType.GATETYPE
    out_ops = [Op(gate=name, qbits=qbits, type=gate_type) for name, qbits in out_ops_plan]
    return out_dic, out_ops


def host_bound_once(circuit, plan):
    """Seconds of the host-bound work on `circuit` for the output `plan` (see the module comment)."""
    gate_dic, ops, nbqbits = circuit.gateDic, circuit.ops, circuit.nbqbits
    thresholds = gc.get_threshold()
    gc.collect()
    start = time.perf_counter()
    gc.set_threshold(0, *thresholds[1:])
    arrays = {}
    for op in ops:
        name, qbits, kind = op.gate, op.qbits, op.type
        if name not in arrays:
            arrays[name] = circ_to_np(gate_dic[name].matrix)
    out_dic, out_ops = output_objects(plan)
    gc.set_threshold(*thresholds)
    Circuit(gateDic=out_dic, ops=out_ops, nbqbits=nbqbits)
    return time.perf_counter() - start


def peak_memory(make_plugin, circuit):
    plugin = make_plugin()
    batch = Batch(jobs=[Job(circuit=circuit)], meta_data=None)
    gc.collect()
    tracemalloc.start()
    try:
        plugin.compile(batch, None)
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def rounds_for(nbgates, quick):
    if nbgates >= 10 ** 6:
        return 2
    return 3 if quick or nbgates >= 10 ** 5 else 5


def measure(circuit, quick, qsim_fuse=None):
    """{strategy: (best seconds, gates out, peak bytes, its host-bound limit's best seconds)} for one workload, the
    rounds interleaving the strategies, and qsim's best (fuse seconds, fused gates) when `qsim_fuse` is given, else
    None."""
    best = {name: (float("inf"), 0) for name, _ in STRATEGIES}
    limits = {name: float("inf") for name, _ in STRATEGIES}
    plans = {name: output_plan(make_plugin, circuit) for name, make_plugin in STRATEGIES}
    qsim_best = (float("inf"), 0)
    for _ in range(rounds_for(len(circuit.ops), quick)):
        for name, make_plugin in STRATEGIES:
            limits[name] = min(limits[name], host_bound_once(circuit, plans[name]))
            seconds, out = compile_once(make_plugin, circuit)
            best[name] = min(best[name], (seconds, out))
        if qsim_fuse is not None:
            qsim_best = min(qsim_best, qsim_fuse())
    del plans
    results = {name: (*best[name], peak_memory(make_plugin, circuit), limits[name]) for name, make_plugin in STRATEGIES}
    return results, (qsim_best if qsim_fuse is not None else None)


def verdict(met):
    return "met" if met else "NOT MET"


def report_targets(series, limits, memory, passes, rss):
    """`series`: {size: {strategy, or QSIM: seconds per gate (None for QSIM without qsimcirq)}},
    `limits`: {size: {strategy: its host-bound limit's seconds per gate}},
    `memory`: {size: {strategy: peak bytes per gate}},
    `passes`: run_passes' figures, or None without the driver,
    `rss`: memory_figures' figures, or None when the series stops below RSS_SIZE."""
    sizes = sorted(series)
    width = 48

    def line(label, values, unit, met=None):
        row = f"{label:<{width}}" + "".join(f"{value:>7.2f}{unit:<2}" for value in values)
        print(row if met is None else f"{row}  {verdict(met)}")

    print(f"\n{'Targets on the size series (random 1-3q)':<{width}}"
          + "".join(f"{f'10^{len(str(size)) - 1}':>7}  " for size in sizes))
    floor = [series[size][FLOOR] * 1e6 for size in sizes]
    line(f"  floor per gate <= {FLOOR_LIMIT_US} us", floor, "us", max(floor) <= FLOOR_LIMIT_US)
    ratios = [series[size][DEFAULT] / series[size][FLOOR] for size in sizes]
    line(f"  default / floor <= {DEFAULT_LIMIT}", ratios, "x", max(ratios) <= DEFAULT_LIMIT)
    checked = [size for size in QSIM_SIZES if size in series]
    print(f"  default - floor per gate <= qsim fuser per gate, at "
          + " and ".join(f"10^{len(str(size)) - 1}" for size in checked) + ":")
    above = [(series[size][DEFAULT] - series[size][FLOOR]) * 1e6 for size in sizes]
    line("    default - floor", above, "us")
    if any(series[size][QSIM] is None for size in sizes):
        print(f"{f'    {QSIM}':<{width}}{QSIM_MISSING}")
    else:
        qsim = [series[size][QSIM] * 1e6 for size in sizes]
        line(f"    {QSIM}", qsim, "us", bool(checked) and all(
            above[sizes.index(size)] <= qsim[sizes.index(size)] for size in checked))
    print(f"  each named strategy's time per gate / its best size's, < {FLAT_LIMIT}:")
    for name, _ in STRATEGIES:
        per_gate = [series[size][name] for size in sizes]
        relative = [value / min(per_gate) for value in per_gate]
        if name == FLOOR:
            line(f"    {name} (no strategy, for reference)", relative, "x")
        else:
            line(f"    {name}", relative, "x", max(relative) < FLAT_LIMIT)
    limited = [size for size in LIMIT_SIZES if size in series]
    print("  each strategy's time / its host-bound limit's, at "
          + " and ".join(f"10^{len(str(size)) - 1}" for size in limited) + ":")
    for name, _ in STRATEGIES:
        bound = TO_LIMIT.get(name, STRATEGY_TO_LIMIT)
        to_limit = [series[size][name] / limits[size][name] for size in sizes]
        line(f"    {name} <= {bound}", to_limit, "x",
             bool(limited) and all(to_limit[sizes.index(size)] <= bound for size in limited))
    if len(limited) > 1:
        first, last = limited[0], limited[-1]
        print(f"  each named strategy's ratio to its limit at 10^{len(str(last)) - 1} / at 10^{len(str(first)) - 1}"
              f" <= {LIMIT_DRIFT}:")
        for name, _ in STRATEGIES:
            if name == FLOOR:
                continue
            drift = (series[last][name] / limits[last][name]) / (series[first][name] / limits[first][name])
            line(f"    {name}", [drift], "x", drift <= LIMIT_DRIFT)
    print("  peak memory per input gate, bytes (tracemalloc):")
    for name, _ in STRATEGIES:
        print(f"{f'    {name}':<{width}}" + "".join(f"{memory[size][name]:>7.0f}  " for size in sizes))
    report_rss(rss, width)
    report_passes(passes, series, width)


def report_rss(rss, width):
    if rss is None:
        return
    print(f"  peak RSS growth over one compile at 10^{len(str(RSS_SIZE)) - 1} gates, each in a fresh process:")
    if any(value is None for value in rss.values()):
        print(f"{'    ':<{width}}n/a (Linux cannot reset the peak here: /proc/self/clear_refs)")
        return
    for name in (FLOOR, DEFAULT, OUTPUT):
        print(f"{f'    {name}':<{width}}{rss[name] / MIB:>7.1f}MiB")
    to_floor, to_output = rss[DEFAULT] / rss[FLOOR], rss[DEFAULT] / rss[OUTPUT]
    print(f"{f'    default / floor <= {RSS_TO_FLOOR}':<{width}}{to_floor:>7.2f}x   {verdict(to_floor <= RSS_TO_FLOOR)}")
    print(f"{f'    default / its output alone <= {RSS_TO_OUTPUT}':<{width}}{to_output:>7.2f}x   "
          f"{verdict(to_output <= RSS_TO_OUTPUT)}")


def report_passes(passes, series, width):
    sizes = [size for size in PASS_SIZES if size in series]
    print("  the merge passes alone on records (bench/merge_passes.perf.cc), per gate, beside qsim's fuse time:")
    if passes is None:
        print(f"{'    ':<{width}}n/a (the driver is not built: make bench builds it)")
        return
    print(f"{'':<{width}}" + "".join(f"{f'10^{len(str(size)) - 1}':>7}  " for size in sizes))
    for name, strategy in PASS_STRATEGIES.items():
        print(f"{f'    {name} ({strategy})':<{width}}" + "".join(f"{passes[size][name][0]:>7.0f}ns" for size in sizes))
    if any(series[size][QSIM] is None for size in sizes):
        print(f"{f'    {QSIM}':<{width}}{QSIM_MISSING}")
        return
    print(f"{f'    {QSIM}':<{width}}" + "".join(f"{series[size][QSIM] * 1e9:>7.0f}ns" for size in sizes))
    ratios = [passes[size]["greedy"][0] / (series[size][QSIM] * 1e9) for size in sizes]
    print(f"{f'    greedy / {QSIM} <= {GREEDY_TO_QSIM}':<{width}}" + "".join(f"{r:>7.2f}x " for r in ratios)
          + f"  {verdict(max(ratios) <= GREEDY_TO_QSIM)}")


def check_passes(passes, outs):
    """Fails unless each pass left as many records as its strategy's compile wrote operations, on every list: the
    driver ran the plugin's passes on the plugin's circuits."""
    for size, by_pass in passes.items():
        for name, (_, out) in by_pass.items():
            if out != outs[size][PASS_STRATEGIES[name]]:
                raise RuntimeError(f"the {name} pass left {out} records of the 10^{len(str(size)) - 1} gate list, "
                                   f"the plugin wrote {outs[size][PASS_STRATEGIES[name]]} operations")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="the size series up to 10^5 gates, fewer rounds")
    parser.add_argument("--passes-binary", default=PASSES_BINARY, help="the pass driver (make bench builds it)")
    args = parser.parse_args()

    sizes = [10 ** 3, 10 ** 4, 10 ** 5] + ([] if args.quick else [10 ** 6])
    workloads = [(f"QFT {NBQBITS}", lambda: qft(NBQBITS), None)]
    workloads += [(f"random 1-3q {n:.0e}", lambda n=n: random_circuit(NBQBITS, n), n) for n in sizes]
    workloads += [(f"layered 2q x{layers}", lambda layers=layers: layered_circuit(NBQBITS, layers), None)
                  for layers in (100, 1000)]

    print(f"{'workload':<22}{'strategy':<28}{'in':>9}{'out':>9}{'time':>11}{'per gate':>11}{'peak B/gate':>13}"
          f"{'x floor':>9}{'limit':>10}{'x limit':>9}", flush=True)
    series, limits, memory, outs, rss = {}, {}, {}, {}, None
    lists = tempfile.TemporaryDirectory()
    for label, make_circuit, size in workloads:
        circuit = make_circuit()
        nbgates = len(circuit.ops)
        if size in PASS_SIZES:
            write_gate_list(circuit, os.path.join(lists.name, f"{size}.gates"))
        if size == RSS_SIZE:
            rss = memory_figures(circuit)
        with (qsim_reference(nbgates) if size is not None else contextlib.nullcontext()) as qsim_fuse:
            results, qsim = measure(circuit, args.quick, qsim_fuse)
        floor = results[FLOOR][0]
        for name, _ in STRATEGIES:
            seconds, out, peak, limit = results[name]
            print(f"{label:<22}{name:<28}{nbgates:>9}{out:>9}{seconds * 1e3:>9.1f}ms{seconds / nbgates * 1e6:>9.2f}us"
                  f"{peak / nbgates:>13.0f}{seconds / floor:>9.2f}{limit / nbgates * 1e6:>8.2f}us{seconds / limit:>9.2f}",
                  flush=True)
        if size is not None:
            if qsim is None:
                print(f"{label:<22}{QSIM:<28}{nbgates:>9}  {QSIM_MISSING}", flush=True)
            else:
                seconds, out = qsim
                print(f"{label:<22}{QSIM:<28}{nbgates:>9}{out:>9}{seconds * 1e3:>9.1f}ms"
                      f"{seconds / nbgates * 1e6:>9.2f}us{'n/a':>13}{seconds / floor:>9.2f}", flush=True)
            series[size] = {name: results[name][0] / nbgates for name, _ in STRATEGIES}
            series[size][QSIM] = None if qsim is None else qsim[0] / nbgates
            limits[size] = {name: results[name][3] / nbgates for name, _ in STRATEGIES}
            memory[size] = {name: results[name][2] / nbgates for name, _ in STRATEGIES}
            outs[size] = {name: results[name][1] for name, _ in STRATEGIES}
        del circuit
    with lists:
        passes = run_passes(args.passes_binary, [os.path.join(lists.name, f"{size}.gates")
                                                 for size in PASS_SIZES if size in series])
    if passes is not None:
        check_passes(passes, outs)
    report_targets(series, limits, memory, passes, rss)


if __name__ == "__main__":
    main()
