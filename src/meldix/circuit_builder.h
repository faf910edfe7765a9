#pragma once
// Gate records to a new host circuit: one definition per control level, generated names ("_0", "_1", ...)
// for anonymous levels, one operation per gate.

#include <nanobind/nanobind.h>

#include <cstdint>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class CircuitBuilder {
public:
    CircuitBuilder();

    nb::object circuit;    ///< the output host circuit, filled in place
    std::int64_t key = 0;  ///< counter of generated definition names

    /// Makes the missing definitions of the gate's levels; returns the name of the outermost level.
    nb::object populate_gatedic(nb::handle gate);
    /// Writes the gate's definitions and one operation, and widens `nbqbits` to its qubits.
    void append_gate(nb::handle gate);

private:
    /// "_" followed by the counter, which moves on; OverflowError once it has no value left.
    nb::object next_generated_name();
};

}  // namespace MELDIX_EXPORT meldix
