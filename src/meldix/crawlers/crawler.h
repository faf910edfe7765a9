#pragma once
// The crawler walks a host circuit in steps and hands each step's chunk of gates to every policy in
// turn, inside the per-circuit scopes the policies set up. Walkers decide what a step is.

#include <nanobind/nanobind.h>

#include "meldix/construction.h"
#include "meldix/export.h"
#include "meldix/fields.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class Crawler {
public:
    explicit Crawler(Blank)
        : circuit(nb::none()), strategies(nb::none()), gate_builder(nb::none()), new_circuit(nb::none()) {}

    /// Stores `circuit` and `strategies`, asks the stored policies which gate forms they need (`requires_ctrl()`
    /// until one answers true, then `requires_diag()` the same way), makes `gate_builder` over the `circuit`
    /// given, then starts `new_circuit` empty.
    void build(const Construction& steps, nb::object circuit, nb::object strategies);
    virtual ~Crawler() = default;

    nb::object circuit;       ///< the input host circuit, as given
    nb::object strategies;    ///< the caller's policy list itself, never copied
    nb::object gate_builder;  ///< GateBuilder over `circuit` with the forms the policies asked for
    nb::object new_circuit;   ///< the working list of gates

    /// The next chunk of gates, or an invalid object once the walk is over. `self` is this crawler's Python
    /// instance, whose fields the step reads by Python's rules.
    virtual nb::object step(nb::handle self);

    /// Sets up every policy for the circuit, applies them all to each step of `self` (this crawler's
    /// Python instance), then leaves their scopes, newest first.
    void crawl(nb::handle self);

    /// The walk inside the scopes, from a step's `chunk` taken already: applies every policy to it, then to each
    /// further chunk of `steps` (what `iter(self)` gave). A compile that began the first step itself goes on here.
    void apply_steps(nb::handle self, nb::handle steps, nb::object chunk);

    /// A new host circuit of the working list's gates that act on at least one qubit, as wide as the input.
    nb::object get_circuit(nb::handle self) const;

    /// Walks the fields (fields.h), base classes' first; walkers that add fields extend it.
    virtual int for_each_field(const FieldVisitor& visit);
    static const FieldList<Crawler, 4>& fields();
    /// Garbage-collector support: visits the fields, or replaces them by None to break cycles.
    int traverse(visitproc visit, void* arg) const { return traverse_fields(*this, visit, arg); }
    void clear() { clear_fields(*this); }

    /// `self.gate_builder.create_gate(op)`; no Python call for a plain GateBuilder.
    nb::object create_gate(nb::handle self, nb::handle op) const;

private:
    /// The next chunk of the iterator `steps` that `iter(self)` gave, or an invalid object at the end.
    nb::object next_chunk(nb::handle self, nb::handle steps);
};

namespace crawler_fields {
inline const Field<Crawler> circuit{"circuit", &Crawler::circuit};
inline const Field<Crawler> strategies{"strategies", &Crawler::strategies};
inline const Field<Crawler> gate_builder{"gate_builder", &Crawler::gate_builder};
inline const Field<Crawler> new_circuit{"new_circuit", &Crawler::new_circuit};
inline const FieldList<Crawler, 4> all{&circuit, &strategies, &gate_builder, &new_circuit};
}  // namespace crawler_fields
inline const FieldList<Crawler, 4>& Crawler::fields() { return crawler_fields::all; }

}  // namespace MELDIX_EXPORT meldix
