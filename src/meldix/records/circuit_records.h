#pragma once
// A host circuit read into gate records (kernels/gate_record.h), and records written back as a new host circuit:
// what the gate builder and the circuit writer do with gate objects, without making one. Both read and write
// the host records in the very order the objects' path does, and write the same operations, qubit lists, names,
// definitions and matrices.
//
// Reading is in two steps, so that no input is ever read by both paths:
// 1. `read` takes the operations and the definitions they name, when every object met is of an exact host type
//    whose fields are plain values (an exact list of exact integers for the qubits, an exact text for a key, ...),
//    and the host's record classes read their fields without running Python code (reads_plainly). It runs no
//    Python code of the input, so that when it refuses, the objects' path starts from a circuit that nothing has
//    touched.
// 2. The conversion of each definition's matrix, once, in the order of first use, with the gate builder's own
//    conversion; a failure there is the failure the objects would meet, and propagates.
//    - When no conversion runs Python code of the input (matrix data that is a numeric numpy array or a list of
//      numbers), what step 1 read stands: `convert` converts them all. When it meets an array that records do not
//      hold, the caller hands the circuit to the objects with the conversions made (their gate builder's cache).
//    - Otherwise that code may change anything step 1 read, and anything the caller decided: `read_converting`
//      reads the operations again, each definition converted at its first use as the gate builder converts it, and
//      after each conversion that ran Python code of the input reads the circuit's dictionary and gate type again
//      and asks the caller whether its decision still holds. Where something no longer holds, it stops, and tells
//      where (Unfinished): the objects' path goes on from that very operation, with the gates read so far
//      (gate_object) and the conversions made, so that nothing is read or converted twice and every call on the
//      input happens when the objects alone would make it.

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "meldix/export.h"
#include "meldix/kernels/gate_record.h"

namespace MELDIX_EXPORT meldix {

namespace nb = nanobind;

class CircuitWriter;

/// The gates of one host circuit as records, with the Python objects the output needs.
class CircuitRecords {
public:
    /// The operations of `circuit` (those the host's `ops_iterate` yields), storing diagonal gates as their diagonal
    /// (`with_diag`) and unwrapping controlled definitions (`with_ctrl`), as the gate builder does; nothing when
    /// the circuit holds anything that records do not stand for, or that the objects' path reports as an error.
    static std::optional<CircuitRecords> read(nb::handle circuit, bool with_diag, bool with_ctrl);

    /// Whether reading the fields the records read (`ops`, `gateDic`, `nbqbits` of a circuit; `type`, `gate`,
    /// `qbits` of an operation; `matrix`, `nbctrls`, `subgate` of a definition; `nRows`, `nCols`, `data` of a
    /// matrix; `OpType.GATETYPE`) on exact instances of the host's classes runs no Python code: no class replaces
    /// its attribute lookup or holds a descriptor under one of those names (a slot excepted).
    static bool reads_plainly();

    /// Whether converting the definitions step 1 read runs no Python code of the input.
    bool converts_plainly() const { return plain_conversions_; }

    /// Converts the matrix of every definition the gates use, for a circuit whose conversions are plain, and gives
    /// `gates` their stored forms. False when an array is of another form or does not fit the qubits of a gate of
    /// that definition: the caller then hands the circuit to the objects with `conversions()`.
    bool convert();

    /// Where read_converting stopped.
    struct Unfinished {
        /// The operation the records did not finish, or invalid when they read every operation and stopped after
        /// (a qubit list that the last conversions changed).
        nb::object operation;
        /// Whether the definition of `operation` was converted: its gate is then made from `data`, `names`,
        /// `diagonal` and `ctrls` (GateBuilder::make_gate); otherwise nothing of it was done that Python code saw.
        bool converted = false;
        nb::object data;
        nb::object names;
        bool diagonal = false;
        std::vector<std::int64_t> ctrls;
        /// The host's iterator of the operations after it.
        nb::object rest;
    };

    /// Step 2 for a circuit whose conversions may run Python code of the input (see the file comment): reads the
    /// operations again, converting. `still_holds` is asked after each conversion that ran such code, once the
    /// dictionary and the gate type are read again; false stops the reading there. Nothing when every gate was read
    /// and given its stored form.
    std::optional<Unfinished> read_converting(const std::function<bool()>& still_holds);

    /// The arrays converted so far by definition key, as the gate builder's cache would hold them.
    const nb::dict& conversions() const { return conversions_; }

    /// The gates, their stored forms given by `convert` or `read_converting`.
    std::vector<kernels::GateRecord> gates;

    /// The Gate object that the gate builder makes for the operation of `gates[gate]` (read by read_converting):
    /// the converted array itself, the operation's own qubit list, its name or names, a new list of its counts.
    nb::object gate_object(std::size_t gate) const;

    /// A new host circuit of `records` (those with at least one qubit), as wide as the input. Takes the records as
    /// it writes them, and gives their memory back: `records` is left empty.
    nb::object write(std::vector<kernels::GateRecord>& records) const;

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
    /// and kept while no Python code of the input runs: until the next such conversion, in read_converting.
    struct KeyReading {
        std::uint32_t number = 0;              ///< the innermost definition's number in keys_
        decltype(kernels::GateRecord::ctrls) ctrls;  ///< control counts per level, outermost first
        std::int64_t controls = 0;             ///< their sum, or -1 beyond 64 bits
        nb::object names;                      ///< the gate's name, or its names per level
    };

    /// How reading one operation ended.
    enum class OperationRead {
        kRead,       ///< a gate record was added
        kRefused,    ///< records do not stand for it; nothing of it was done that Python code saw
        kConverted,  ///< its definition was converted, then the reading stopped (read_converting only)
    };

    /// Reads every operation (step 1), `ops` being the circuit's `ops` as `read` found them; false at the first one
    /// that records do not stand for.
    bool read_operations(nb::handle ops);
    /// Reads one operation; a refused one adds no record.
    OperationRead read_operation(nb::handle op);
    /// The reading of the operation key `key` (a plain text), made on its first use since the last conversion that
    /// ran Python code of the input; null for a key that records do not take, or when the reading stopped at the
    /// conversion it made (converted_ then names the definition converted, and unshared_ holds the reading).
    const KeyReading* reading_of(nb::handle key);
    /// Drops every reading: a conversion that runs Python code of the input may change what they read.
    void forget_readings();
    /// The number of `key` in keys_, added on first use (and converted then in read_converting); none for a key
    /// without a definition to convert, whose array records do not hold, or after which the reading stops.
    std::optional<std::uint32_t> key_number(nb::handle key);
    /// Converts the matrix of keys_[number]; false for an array of a form that records do not hold.
    bool convert_key(std::size_t number);
    /// After a conversion that ran Python code of the input: reads the circuit's dictionary and the gate type again,
    /// and asks still_holds_; false when the reading must stop.
    bool read_again_after_conversion();
    /// Gives `gates[gate]` the stored form of keys_[key]; false when it does not fit the gate's qubits.
    bool settle(std::size_t gate, std::uint32_t key);
    /// A host array as a stored form, kept for as long as the records; false for an array of another form.
    bool keep(nb::object array, bool vector, kernels::StoredMatrix& stored);
    /// Writes the gate of `record` (with at least one qubit) through `writer`.
    void write_record(CircuitWriter& writer, const kernels::GateRecord& record) const;
    /// The stored form `stored` as a numpy array: the host's own when it is one, else a new one.
    nb::object array_of(const kernels::StoredMatrix& stored) const;

    nb::object circuit_;
    nb::object gate_dic_;
    nb::object gate_type_;  ///< the type of a gate operation
    bool with_diag_, with_ctrl_;
    bool plain_conversions_ = true;  ///< whether no conversion of the keys read runs Python code of the input
    bool converting_ = false;        ///< whether reading converts each key at its first use
    const std::function<bool()>* still_holds_ = nullptr;  ///< read_converting's question, while it reads
    std::optional<std::uint32_t> converted_;  ///< the key converted while the current operation was read
    std::size_t read_before_conversion_ = 0;  ///< the gates read before the last conversion that ran input code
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
    /// A reading that holds for the operation being read only: its key was converted as it was read, or is a numpy
    /// text, or the reading stopped at its conversion.
    KeyReading unshared_;
    std::size_t forgotten_ = 0;       ///< how many times the readings were forgotten
    nb::dict conversions_;            ///< definition key -> converted array, in the order converted
    std::vector<nb::object> arrays_;  ///< host arrays, by StoredMatrix::host()
};

}  // namespace MELDIX_EXPORT meldix
