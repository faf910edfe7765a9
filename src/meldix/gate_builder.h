#pragma once
// Host gate operations to Gate records, with a cache of converted matrices per definition key.
// Its fields are read and assigned by Python's attribute rules (fields.h), like every other class's.

#include <nanobind/nanobind.h>

#include "meldix/construction.h"
#include "meldix/export.h"
#include "meldix/fields.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class GateBuilder {
public:
    explicit GateBuilder(Blank)
        : circuit(nb::none()), matrices(nb::none()), with_diag(nb::none()), with_ctrl(nb::none()) {}

    /// Stores `circuit`, a new empty cache in `matrices`, then `_with_diag` and `_with_ctrl`.
    void build(const Construction& steps, nb::object circuit, nb::object with_diag, nb::object with_ctrl);

    nb::object circuit;    ///< the host circuit whose operations are converted
    nb::object matrices;   ///< the cache, a mapping: definition key -> stored array, shared by every gate of that key
    nb::object with_diag;  ///< `_with_diag`: store diagonal gates as their diagonal
    nb::object with_ctrl;  ///< `_with_ctrl`: unwrap controlled definitions into the innermost gate and control counts

    /// A new Gate for the host operation `op`; raises GateBuilderException for an operation that is not a gate.
    /// `self` is this builder's Python instance.
    nb::object create_gate(nb::handle self, nb::handle op);
    /// The last steps of create_gate, once the stored form of the operation's definition is known: reads the qubits
    /// of `op` and makes its Gate of `data`, `name`, `diagonal` and `ctrls` (a new list of the control counts).
    static nb::object make_gate(nb::handle op, nb::object data, nb::object name, bool diagonal, nb::list ctrls);

    /// Walks the fields (fields.h).
    int for_each_field(const FieldVisitor& visit);
    static const FieldList<GateBuilder, 4>& fields();
    /// Garbage-collector support over every field.
    int traverse(visitproc visit, void* arg) const { return traverse_fields(*this, visit, arg); }
    void clear() { clear_fields(*this); }

private:
    /// The cached array for `key`; on a miss, converted from the definition in `gate_dic`, which is read from the
    /// builder's circuit first when the caller has not read it yet.
    nb::object stored_matrix(nb::handle self, nb::object& gate_dic, nb::handle key, bool& diagonal);
};

namespace gate_builder_fields {
inline const Field<GateBuilder> circuit{"circuit", &GateBuilder::circuit};
inline const Field<GateBuilder> matrices{"matrices", &GateBuilder::matrices};
inline const Field<GateBuilder> with_diag{"_with_diag", &GateBuilder::with_diag};
inline const Field<GateBuilder> with_ctrl{"_with_ctrl", &GateBuilder::with_ctrl};
inline const FieldList<GateBuilder, 4> all{&circuit, &matrices, &with_diag, &with_ctrl};
}  // namespace gate_builder_fields
inline const FieldList<GateBuilder, 4>& GateBuilder::fields() { return gate_builder_fields::all; }

/// A definition key's name in a gate: none for a key that starts with "_", else the key itself.
nb::object name_of_key(nb::handle key);

/// Unwraps the control levels of the definition named `key`, as the gate builder reads them for a gate of that key:
/// while the definition's control count counts, one level of that count, then its `subgate`'s definition. On return
/// `key` is the innermost definition's key and, when there was a level, `names` the list of every level's name,
/// outermost first (on entry, `names` is name_of_key(key)). The gate builder and the circuit records both read a
/// circuit through it; what differs between them is how a field is read and what a field that records do not take
/// does, which `reader` gives:
///   nb::object definition(nb::handle key)                the definition of `key`; invalid to refuse
///   bool read_count(nb::handle definition, Count& count)  its control count (`nbctrls`); false to refuse
///   bool counts(const Count& count)                      whether that count makes a level
///   void level(Count&& count)                            a level of `count` controls, outermost first
///   nb::object subgate(nb::handle definition)            the key of the definition it controls; invalid to refuse
///   bool loops_back(nb::handle key)                      the chain came back to `key`: raises, or false to refuse
/// False when the reader refused. The first definition's count is read twice, as the gate builder always has.
template <class Reader>
bool unwrap_levels(Reader& reader, nb::object& key, nb::object& names) {
    nb::object definition = reader.definition(key);
    if (!definition.is_valid()) return false;
    typename Reader::Count count{};
    if (!reader.read_count(definition, count)) return false;
    if (!reader.counts(count)) return true;
    nb::list levels;
    levels.append(names);
    names = levels;
    // A chain of subgates that comes back to a key it met would never end.
    nb::set seen;
    seen.add(key);
    while (true) {
        if (!reader.read_count(definition, count)) return false;
        if (!reader.counts(count)) return true;
        reader.level(std::move(count));
        key = reader.subgate(definition);
        if (!key.is_valid()) return false;
        levels.append(name_of_key(key));
        if (seen.contains(key)) return reader.loops_back(key);
        seen.add(key);
        definition = reader.definition(key);
        if (!definition.is_valid()) return false;
    }
}

/// `datamodel.OpType.GATETYPE` as the gate module reads it: the type of a gate operation.
nb::object gate_type();

/// The stored form of the definition `key` of the gate dictionary `gate_dic`, as a gate builder makes it on a
/// cache miss: the host's `circ_to_np` of the definition's `matrix` and, with `with_diag`, the vector of its
/// diagonal when that matrix is diagonal (`diagonal` is then true). Failures are the host's and `is_diagonal`'s.
nb::object convert_definition(nb::handle gate_dic, nb::handle key, bool with_diag, bool& diagonal);

/// The Python exception type GateBuilderException; created by the gate module.
nb::handle gate_builder_exception();
/// Creates the type `vantle.meldix.gate.GateBuilderException` (an Exception), which the builder raises from then on.
nb::object create_gate_builder_exception();

}  // namespace MELDIX_EXPORT meldix
