#pragma once
// A host circuit read into gate records (kernels/gate_record.h), and records written back as a new host circuit:
// what the gate builder and the circuit writer do with gate objects, without making one. Both read and write
// the host records in the very order the objects' path does, and write the same operations, qubit lists, names,
// definitions and matrices.
//
// Reading refuses (NotRepresentable) what records cannot stand for, before any policy runs: the caller then
// compiles through the objects, which handle every case and raise every error as they always do.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "meldix/export.h"
#include "meldix/kernels/gate_record.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// Input that only the objects' path handles as it should: an operation that is not a gate, a qubit or a count
/// that is not an exact integer, a key that is not an exact text, an array of an unexpected form.
struct NotRepresentable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The gates of one host circuit as records, with the Python objects the output needs.
class CircuitRecords {
public:
    /// Reads every operation of `circuit` (through the host's `ops_iterate`), storing diagonal gates as their
    /// diagonal (`with_diag`) and unwrapping controlled definitions (`with_ctrl`), as the gate builder does.
    CircuitRecords(nb::handle circuit, bool with_diag, bool with_ctrl);

    std::vector<kernels::GateRecord> gates;

    /// A new host circuit of `records` (those with at least one qubit), as wide as the input.
    nb::object write(const std::vector<kernels::GateRecord>& records) const;

private:
    /// What an input gate brings to the output: its operation's qubit list and its name (or names per level).
    struct Origin {
        nb::object qbits;
        nb::object names;
    };

    /// The stored form of the definition `key`: read once per key, shared by every gate of that key.
    kernels::StoredMatrix stored_matrix(nb::handle key, bool& diagonal);
    /// A host array as a stored form; the array is kept for as long as the records.
    kernels::StoredMatrix keep(nb::object array, bool vector);
    /// The stored form `stored` as a numpy array: the host's own when it is one, else a new one.
    nb::object array_of(const kernels::StoredMatrix& stored) const;

    nb::object circuit_;
    nb::object gate_dic_;
    bool with_diag_;
    std::vector<Origin> origins_;
    struct Cached {
        kernels::StoredMatrix stored;
        bool diagonal;
    };
    std::vector<nb::object> arrays_;  ///< host arrays, by StoredMatrix::host()
    std::vector<Cached> cached_;      ///< stored forms read, one per definition key
    nb::dict matrices_;               ///< definition key -> its number in cached_
};

}  // namespace MELDIX_EXPORT meldix
