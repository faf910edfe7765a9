#pragma once
// Gate records to a new host circuit: one definition per control level, generated names ("_0", "_1", ...)
// for anonymous levels, one operation per gate.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <span>

#include "meldix/export.h"
#include "meldix/kernels/types.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class CircuitBuilder {
public:
    CircuitBuilder();

    nb::object circuit;    ///< the output host circuit, filled in place
    std::int64_t key = 0;  ///< counter of generated definition names

    /// Makes the missing definitions of the gate's levels; returns the name of the outermost level.
    nb::object populate_gatedic(nb::handle gate);
    /// Writes the gate's definitions (through `self._populate_gatedic`, a replacement included) and one operation,
    /// and widens `nbqbits` to its qubits. `self` is this builder's Python instance.
    void append_gate(nb::handle self, nb::handle gate);

private:
    friend class CircuitWriter;

    /// populate_gatedic, with the circuit's `gateDic` already read unless `gate_dic` is null.
    nb::object populate(nb::handle gate, const nb::object* gate_dic);
    /// `self._populate_gatedic(gate)`: populate, or a Python replacement.
    nb::object populate_through(nb::handle self, nb::handle gate, const nb::object* gate_dic);
    /// "_" followed by the counter, which moves on; OverflowError once it has no value left.
    nb::object next_generated_name();
    /// Writes the missing definitions of a gate's levels into `gate_dic`, innermost first; returns the name of the
    /// outermost level. `matrix` is the innermost gate's full matrix; `names` a name (without controls) or one per
    /// level.
    nb::object write_levels(const nb::object& gate_dic, nb::handle names, std::span<const std::int64_t> ctrls,
                            std::int64_t total_controls, std::int64_t nbqbits, nb::object matrix);
};

/// `builder.append_gate(gate)`, calling a Python replacement when there is one.
void builder_append_gate(nb::handle builder, nb::handle gate);
/// `builder.get_circuit()`, calling a Python replacement when there is one.
nb::object builder_get_circuit(nb::handle builder);

/// Appends gates through one builder whose circuit nobody else holds yet (the crawler's output, before it is
/// handed out), and whose class Python code has not changed (none of its operations can run Python code in
/// between): the circuit's `gateDic` and `ops` are read once, and `nbqbits`, which only grows, is written once by
/// `finish`. Each gate is written as `append_gate` writes it, failures included.
class CircuitWriter {
public:
    explicit CircuitWriter(CircuitBuilder& builder);

    void append_gate(nb::handle gate);
    /// Writes a gate given by its parts, as append_gate writes a gate object with these fields: its `names`, its
    /// qubit list `qbits` (whose values are `qubits`, not empty), its control counts `ctrls`, and `matrix`, the
    /// innermost gate's full matrix (what `get_matrix(keep_ctrls=True)` gives).
    void append_parts(nb::handle names, nb::handle qbits, std::span<const kernels::Qubit> qubits,
                      std::span<const std::int64_t> ctrls, nb::object matrix);
    /// Sets `nbqbits` to the widest gate appended when that is wider than it is.
    void finish();

private:
    CircuitBuilder& builder_;
    nb::object gate_dic_, ops_;
    bool any_ = false;
    std::int64_t largest_ = 0;  ///< largest qubit of the gates appended
};

}  // namespace MELDIX_EXPORT meldix
