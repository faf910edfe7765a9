#pragma once
// Gate records to a new host circuit: one definition per control level, generated names ("_0", "_1", ...)
// for anonymous levels, one operation per gate. The builder's fields are read and assigned by Python's attribute
// rules (fields.h), like every other class's.

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "meldix/construction.h"
#include "meldix/export.h"
#include "meldix/fields.h"
#include "meldix/kernels/types.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// What a CircuitWriter knows of the definition names in the dictionary that it alone fills, an exact dict that was
/// empty when it began, so that writing a gate need not look them up. A lookup it spares could not have run Python
/// code: every key is then an exact text.
class KnownNames {
public:
    /// For the builder's counter `key`: an exact integer within 64 bits, or the builder itself makes the names.
    explicit KnownNames(nb::handle key);

    /// The next generated name ("_" and the counter, which moves on), or invalid when the builder makes them.
    nb::object generate();
    /// The counter as the builder keeps it.
    nb::object key() const;
    /// Whether `name` is in the dictionary, where that is known without asking it: a text put there before (the
    /// very object) is; a name just `generated` is not, while no other name written took that form.
    std::optional<bool> present(nb::handle name, bool generated) const;
    /// Notes that `name`, just `generated` or not, is in the dictionary now.
    void note(nb::handle name, bool generated);

private:
    static std::size_t slot(nb::handle name);

    long long next_ = 0;
    bool counting_ = false;
    bool generated_are_new_ = true;     ///< every other name written is an exact text not starting with "_"
    std::array<nb::object, 256> seen_;  ///< names written, by a hash of their address
};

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

    /// populate_gatedic, with the circuit's `gateDic` already read unless `gate_dic` is null (and `known` of it).
    nb::object populate(nb::handle self, nb::handle gate, const nb::object* gate_dic, KnownNames* known = nullptr);
    /// `self._populate_gatedic(gate)`: populate, or a Python replacement.
    nb::object populate_through(nb::handle self, nb::handle gate, const nb::object* gate_dic);
    /// "_" followed by the counter `key`, which moves on by one.
    nb::object next_generated_name(nb::handle self);
    /// Writes the missing definitions of a gate's levels into `gate_dic`, innermost first; returns the name of the
    /// outermost level. `matrix` is the innermost gate's full matrix; `names` a name (without controls) or one per
    /// level. `known`, when given, is what a CircuitWriter knows of `gate_dic`, and makes the generated names.
    nb::object write_levels(nb::handle self, const nb::object& gate_dic, nb::handle names,
                            std::span<const std::int64_t> ctrls, std::int64_t total_controls, std::int64_t nbqbits,
                            nb::object matrix, KnownNames* known = nullptr);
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
    /// Sets `nbqbits` to the widest gate appended when that is wider than it is, and the builder's `key` to the
    /// names generated.
    void finish();
    /// The circuit written, as the builder's `circuit` gave it.
    const nb::object& circuit() const { return circuit_; }

private:
    nb::object self_;
    CircuitBuilder& builder_;
    nb::object circuit_, gate_dic_, ops_;
    KnownNames* known() { return known_ ? &*known_ : nullptr; }

    std::optional<KnownNames> known_;  ///< for an exact dict, empty at first
    bool any_ = false;
    std::int64_t largest_ = 0;  ///< largest qubit of the gates appended
};

}  // namespace MELDIX_EXPORT meldix
