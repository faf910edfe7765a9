#pragma once
// A host circuit read into gate records (kernels/gate_record.h), and records written back as a new host circuit:
// what the gate builder and the circuit writer do with gate objects, without making one. Both read and write
// the host records in the very order the objects' path does, and write the same operations, qubit lists, names,
// definitions and matrices.
//
// Reading is in two steps, so that no input is ever read by both paths:
// 1. `read` takes the operations and the definitions they name, when every object met is of an exact host type
//    whose fields are plain values (an exact list of exact integers for the qubits, an exact text for a key, ...).
//    It runs no Python code of the input, so that when it refuses, the objects' path starts from a circuit that
//    nothing has touched.
// 2. `convert` converts the matrix of each definition once, in the order of first use, with the gate builder's
//    own conversion; a failure there is the failure the objects would meet, and propagates. When a conversion may
//    run Python code of the input (matrix data other than a numeric numpy array or a list of numbers), that code
//    may change what step 1 read: the operations are then read again, each definition converted at its first use
//    as the gate builder converts it, and the qubits of the gates read before the last conversion once more after
//    it, as the objects read their gates' lists once every conversion has run. When an array comes back in a form
//    that records do not hold, or the second reading meets an operation that records do not take, the conversions
//    made so far go to the objects' path with the circuit (as its gate builder's cache), so that no conversion
//    runs twice.

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "meldix/export.h"
#include "meldix/kernels/gate_record.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

/// The gates of one host circuit as records, with the Python objects the output needs.
class CircuitRecords {
public:
    /// The operations of `circuit` (through the host's `ops_iterate`), storing diagonal gates as their diagonal
    /// (`with_diag`) and unwrapping controlled definitions (`with_ctrl`), as the gate builder does; nothing when
    /// the circuit holds anything that records do not stand for, or that the objects' path reports as an error.
    static std::optional<CircuitRecords> read(nb::handle circuit, bool with_diag, bool with_ctrl);

    /// Converts the matrix of every definition the gates use (step 2 of the file comment) and gives `gates` their
    /// stored forms.
    /// False when an array is of another form or does not fit the qubits of a gate of that definition: the
    /// caller then hands the circuit to the objects with `conversions()`.
    bool convert();

    /// The arrays converted so far by definition key, as the gate builder's cache would hold them.
    const nb::dict& conversions() const { return conversions_; }

    /// The gates, their stored forms given by `convert`.
    std::vector<kernels::GateRecord> gates;

    /// A new host circuit of `records` (those with at least one qubit), as wide as the input.
    nb::object write(const std::vector<kernels::GateRecord>& records) const;

private:
    CircuitRecords(nb::handle circuit, nb::object gate_dic, nb::object gate_type, bool with_diag, bool with_ctrl);

    /// What an input gate brings to the output: its operation's qubit list and its name (or names per level).
    struct Origin {
        nb::object qbits;
        nb::object names;
    };
    /// A definition whose matrix the gates use, and what converting it gave.
    struct Key {
        nb::object key;
        kernels::StoredMatrix stored;
        bool diagonal = false;
    };

    /// What the gates of one operation key take from its definitions (unwrap_levels), read at the key's first use
    /// and kept while no Python code of the input runs: until the next conversion, in the second reading.
    struct KeyReading {
        std::uint32_t number = 0;              ///< the innermost definition's number in keys_
        decltype(kernels::GateRecord::ctrls) ctrls;  ///< control counts per level, outermost first
        std::int64_t controls = 0;             ///< their sum, or -1 beyond 64 bits
        nb::object names;                      ///< the gate's name, or its names per level
    };

    /// Reads every operation (step 1, or the second reading of step 2); false at the first one that records do
    /// not stand for.
    bool read_operations();
    /// Reads one operation; false when it is not one records stand for.
    bool read_operation(nb::handle op);
    /// The reading of the operation key `key` (an exact text), made on its first use since the last conversion;
    /// null for a key that records do not take.
    const KeyReading* reading_of(nb::handle key);
    /// Drops every reading: a conversion may change what they read.
    void forget_readings();
    /// The number of `key` in keys_, added on first use (and converted then in the second reading); none for a key
    /// without a definition to convert, or whose array records do not hold.
    std::optional<std::uint32_t> key_number(nb::handle key);
    /// Converts the matrix of keys_[number]; false for an array of a form that records do not hold.
    bool convert_key(std::size_t number);
    /// The second reading of step 2.
    bool read_again_converting();
    /// Gives `gates[gate]` the stored form of its key; false when it does not fit the gate's qubits.
    bool settle(std::size_t gate);
    /// A host array as a stored form, kept for as long as the records; false for an array of another form.
    bool keep(nb::object array, bool vector, kernels::StoredMatrix& stored);
    /// The stored form `stored` as a numpy array: the host's own when it is one, else a new one.
    nb::object array_of(const kernels::StoredMatrix& stored) const;

    nb::object circuit_;
    nb::object gate_dic_;
    nb::object gate_type_;  ///< the type of a gate operation
    bool with_diag_, with_ctrl_;
    bool plain_conversions_ = true;  ///< whether no conversion of the keys read runs Python code of the input
    bool converting_ = false;        ///< whether reading converts each key at its first use
    std::size_t read_before_conversion_ = 0;  ///< the gates read before the last conversion
    std::vector<std::uint32_t> gate_keys_;  ///< for each gate, the number of its stored form's key in keys_
    std::vector<Origin> origins_;
    std::vector<Key> keys_;
    nb::dict key_numbers_;            ///< definition key -> its number in keys_
    std::vector<KeyReading> readings_;
    nb::dict reading_numbers_;        ///< operation key -> its number in readings_
    /// An operation key met lately, by its address, and its number in readings_.
    struct RecentKey {
        nb::object key;
        std::uint32_t reading = 0;
    };
    std::array<RecentKey, 256> recent_keys_;  ///< by the top 8 bits of a hash of the address
    KeyReading across_conversion_;    ///< the reading of an operation whose key was converted as it was read
    nb::dict conversions_;            ///< definition key -> converted array, in the order converted
    std::vector<nb::object> arrays_;  ///< host arrays, by StoredMatrix::host()
};

}  // namespace MELDIX_EXPORT meldix
