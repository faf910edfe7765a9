#include "meldix/strategies/control_qubits.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "meldix/gate.h"
#include "meldix/module_names.h"
#include "meldix/python.h"

namespace meldix {

namespace {

using kernels::Qubit;

// A gate's qubits read once, split into its control qubits and its target qubits.
struct SplitQubits {
    QubitList read;
    std::size_t nbctrls = 0;

    std::span<const Qubit> controls() const { return std::span<const Qubit>(read.qubits).first(nbctrls); }
    std::span<const Qubit> targets() const { return std::span<const Qubit>(read.qubits).subspan(nbctrls); }
};

SplitQubits split_qubits(nb::handle gate) {
    SplitQubits split{gate_qubits(gate)};
    split.nbctrls = control_count(gate_nbctrls(gate), split.read.size());
    return split;
}

// The part of the gate's qubits that `split` (the module's own `_target_qbits` or `_ctrl_qbits`) gives: split off
// `known` (the gate's qubits as the caller read them) or, without it, off `gate.qbits` read now; or the answer of
// what the module binds in its place.
kernels::QubitVector part_of(const ModuleName& split, nb::handle gate, const std::span<const Qubit>* known,
                             bool targets) {
    if (!split.untouched()) return read_qubits(split.get()(gate)).qubits;
    const auto pick = [targets](std::span<const Qubit> qubits, std::size_t count) {
        const std::span<const Qubit> part = targets ? qubits.subspan(count) : qubits.first(count);
        return kernels::QubitVector(part.begin(), part.end());
    };
    if (known) return pick(*known, control_count(gate_nbctrls(gate), known->size()));
    const SplitQubits read = split_qubits(gate);
    return pick(read.read.qubits, read.nbctrls);
}

nb::object call_split(const ModuleName& split, nb::handle gate, bool targets) {
    if (!split.untouched()) return split.get()(gate);
    return targets ? target_qbits(gate) : ctrl_qbits(gate);
}

}  // namespace

std::size_t control_count(std::int64_t nbctrls, std::size_t nbqbits) {
    if (nbctrls < 0) raise(PyExc_ValueError, "a gate's control counts add up to a negative number");
    if (static_cast<std::uint64_t>(nbctrls) > nbqbits) {
        raise(PyExc_ValueError, "a gate has more control qubits than qubits");
    }
    return static_cast<std::size_t>(nbctrls);
}

nb::object target_qbits(nb::handle gate) { return int_list(split_qubits(gate).targets()); }

nb::object ctrl_qbits(nb::handle gate) { return int_list(split_qubits(gate).controls()); }

nb::object call_target_qbits(nb::handle gate) {
    return call_split(module_globals::guarded_policy::target_qbits, gate, true);
}

nb::object call_ctrl_qbits(nb::handle gate) {
    return call_split(module_globals::guarded_policy::ctrl_qbits, gate, false);
}

kernels::QubitVector targets_of(nb::handle gate) {
    return part_of(module_globals::guarded_policy::target_qbits, gate, nullptr, true);
}

kernels::QubitVector controls_of(nb::handle gate) {
    return part_of(module_globals::guarded_policy::ctrl_qbits, gate, nullptr, false);
}

kernels::QubitVector targets_of(nb::handle gate, std::span<const Qubit> qubits) {
    return part_of(module_globals::guarded_policy::target_qbits, gate, &qubits, true);
}

kernels::QubitVector controls_of(nb::handle gate, std::span<const Qubit> qubits) {
    return part_of(module_globals::guarded_policy::ctrl_qbits, gate, &qubits, false);
}

}  // namespace meldix
