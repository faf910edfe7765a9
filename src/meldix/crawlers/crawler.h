#pragma once
// The crawler walks a host circuit in steps and hands each step's chunk of gates to every policy in
// turn, inside the per-circuit scopes the policies set up. Walkers decide what a step is.

#include <nanobind/nanobind.h>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class Crawler {
public:
    /// Asks the policies which gate forms they need, then makes the gate builder over `circuit`.
    Crawler(nb::object circuit, nb::object strategies);
    virtual ~Crawler() = default;

    nb::object circuit;       ///< the input host circuit, as given
    nb::object strategies;    ///< the caller's policy list itself, never copied
    nb::object gate_builder;  ///< GateBuilder over `circuit` with the forms the policies asked for
    nb::object new_circuit;   ///< the working list of gates

    /// The next chunk of gates, or an invalid object once the walk is over.
    virtual nb::object step();

    /// Sets up every policy for the circuit, applies them all to each step of `self` (this crawler's
    /// Python instance), then leaves their scopes, newest first.
    void crawl(nb::handle self);

    /// A new host circuit of the working list's gates that act on at least one qubit, as wide as the input.
    nb::object get_circuit() const;

    /// Visits the Python objects held, for the cyclic garbage collector.
    int traverse(visitproc visit, void* arg) const;
    /// Replaces the Python objects held by None, breaking the reference cycles they are part of.
    void clear();

protected:
    /// `gate_builder.create_gate(op)`; no Python call for a plain GateBuilder.
    nb::object create_gate(nb::handle op) const;

private:
    nb::object next_chunk(nb::handle self);
};

}  // namespace meldix
