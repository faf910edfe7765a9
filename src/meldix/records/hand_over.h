#pragma once
// Circuits that the records path gives to the objects' path. Before any Python code of the input has run, it gives
// the whole circuit, with the definitions it converted already (take_conversions). Once such code has run, starting
// over would run it again, or at other moments: the objects' walker goes on from where the records stopped
// (walk_on_objects), as if it had read every operation before that itself.

#include <nanobind/nanobind.h>

#include "meldix/export.h"
#include "meldix/records/circuit_records.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// Gives the gate builder of `walker` the definitions that the records converted (definition key -> array), as
/// the cache the builder would have filled itself. Only a plain walker and builder with an empty cache take them;
/// anything else converts again.
void take_conversions(nb::handle walker, nb::handle conversions);

/// The walk of `walker`, a SinglePassWalker made by the records' compile before it ran any Python code of the input
/// and whose scopes that compile entered, from where `records` stopped (`stop`, read_converting): the gates of the
/// operations read so far, the unfinished operation's, those of the operations after it, then every policy applied
/// to each step, as the walker's own crawl applies them. The caller then leaves the scopes and writes the circuit.
void walk_on_objects(nb::handle walker, const CircuitRecords& records, CircuitRecords::Unfinished stop);

}  // namespace MELDIX_EXPORT meldix
