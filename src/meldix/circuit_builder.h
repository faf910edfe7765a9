#pragma once
// Gate records to a new host circuit: one definition per control level, generated names ("_0", "_1", ...)
// for anonymous levels, one operation per gate. The builder's fields are read and assigned by Python's attribute
// rules (fields.h), like every other class's.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <span>

#include "meldix/construction.h"
#include "meldix/export.h"
#include "meldix/fields.h"
#include "meldix/kernels/types.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class CircuitBuilder {
public:
    explicit CircuitBuilder(Blank) : circuit(nb::none()), key(nb::none()) {}

    /// Stores a new empty output circuit in `circuit` (`gateDic` a new dict, `ops` a new list, `nbqbits` 0), then
    /// 0 in `key`.
    void build(const Construction& steps);

    nb::object circuit;  ///< the output host circuit, filled in place
    nb::object key;      ///< counter of generated definition names, a Python int from 0

    // Operations on `self`, this builder's Python instance, whose fields they read by Python's rules.

    /// Makes the missing definitions of the gate's levels; returns the name of the outermost level.
    nb::object populate_gatedic(nb::handle self, nb::handle gate);
    /// Writes the gate's definitions (through `self._populate_gatedic`, a replacement included) and one operation,
    /// and widens `nbqbits` to its qubits.
    void append_gate(nb::handle self, nb::handle gate);

    /// Walks the fields (fields.h).
    int for_each_field(const FieldVisitor& visit);
    static const FieldList<CircuitBuilder, 2>& fields();
    /// Garbage-collector support over every field.
    int traverse(visitproc visit, void* arg) const { return traverse_fields(*this, visit, arg); }
    void clear() { clear_fields(*this); }

private:
    friend class CircuitWriter;

    /// populate_gatedic, with the circuit's `gateDic` already read unless `gate_dic` is null.
    nb::object populate(nb::handle self, nb::handle gate, const nb::object* gate_dic);
    /// `self._populate_gatedic(gate)`: populate, or a Python replacement.
    nb::object populate_through(nb::handle self, nb::handle gate, const nb::object* gate_dic);
    /// "_" followed by the counter `key`, which moves on by one.
    nb::object next_generated_name(nb::handle self);
    /// Writes the missing definitions of a gate's levels into `gate_dic`, innermost first; returns the name of the
    /// outermost level. `matrix` is the innermost gate's full matrix; `names` a name (without controls) or one per
    /// level.
    nb::object write_levels(nb::handle self, const nb::object& gate_dic, nb::handle names,
                            std::span<const std::int64_t> ctrls, std::int64_t total_controls, std::int64_t nbqbits,
                            nb::object matrix);
};

namespace circuit_builder_fields {
inline const Field<CircuitBuilder> circuit{"circuit", &CircuitBuilder::circuit};
inline const Field<CircuitBuilder> key{"key", &CircuitBuilder::key};
inline const FieldList<CircuitBuilder, 2> all{&circuit, &key};
}  // namespace circuit_builder_fields
inline const FieldList<CircuitBuilder, 2>& CircuitBuilder::fields() { return circuit_builder_fields::all; }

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
    /// `builder` is a CircuitBuilder instance.
    explicit CircuitWriter(nb::handle builder);

    void append_gate(nb::handle gate);
    /// Writes a gate given by its parts, as append_gate writes a gate object with these fields: its `names`, its
    /// qubit list `qbits` (whose values are `qubits`, not empty), its control counts `ctrls`, and `matrix`, the
    /// innermost gate's full matrix (what `get_matrix(keep_ctrls=True)` gives).
    void append_parts(nb::handle names, nb::handle qbits, std::span<const kernels::Qubit> qubits,
                      std::span<const std::int64_t> ctrls, nb::object matrix);
    /// Sets `nbqbits` to the widest gate appended when that is wider than it is.
    void finish();
    /// The circuit written, as the builder's `circuit` gave it.
    const nb::object& circuit() const { return circuit_; }

private:
    nb::object self_;
    CircuitBuilder& builder_;
    nb::object circuit_, gate_dic_, ops_;
    bool any_ = false;
    std::int64_t largest_ = 0;  ///< largest qubit of the gates appended
};

}  // namespace MELDIX_EXPORT meldix
