#pragma once
// Gates as plain records, and the merges of the groupers on them: what the built-in policies compute when no
// Python code takes part. A record holds what a gate object holds, in C++: its qubits, its stored matrix (the
// innermost gate's matrix, or its diagonal), its control counts per level, and where it came from.
//
// Layout as everywhere: a gate on k qubits has a 2^k x 2^k row-major matrix whose index has qubits[0] as its most
// significant bit; a diagonal is the vector of its 2^k diagonal entries in the same order; a controlled gate lists
// its control qubits first and is the identity except on its last block.
//
// Every merge computes exactly what the grouper objects compute, with the same kernels in the same order, so
// that both give bitwise the same matrices. Where a grouper object fails (a stored form that does not fit its
// qubits, a qubit listed twice, a result too large to hold), the merge throws RecordError naming the very
// Python exception and message of that failure, checked in the same order, so that the caller raises what the
// objects would have raised.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "meldix/kernels/embed.h"
#include "meldix/kernels/qubits.h"
#include "meldix/kernels/small_vector.h"
#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// The Python exception type a failure on records stands for.
enum class ErrorType : std::uint8_t { kValueError, kMemoryError, kOverflowError, kTypeError, kRuntimeError };

/// A failure on records: what the gate and grouper objects raise in the same case, type and message alike.
struct RecordError : std::runtime_error {
    RecordError(ErrorType type, const char* message) : std::runtime_error(message), type(type) {}
    ErrorType type;
};

/// A matrix or a diagonal, immutable once made: shared by every record that stores it.
///
/// Entries the records made are counted without atomics, as records are: a StoredMatrix and its copies belong to
/// one thread at a time (a compile holds its records from reading to writing, never across threads).
class StoredMatrix {
public:
    StoredMatrix() = default;
    /// Entries held elsewhere (a host array that the caller keeps alive for as long as any record uses it, and
    /// numbers `host`): a `rows` x `cols` matrix, or with `vector` a vector of `rows` entries (cols 1).
    StoredMatrix(const Complex* data, std::size_t rows, std::size_t cols, bool vector, std::int64_t host = -1)
        : data_(data), rows_(rows), cols_(vector ? 1 : cols), host_(host), vector_(vector) {}
    /// New entries, filled by `fill(buffer)` before the matrix is shared.
    template <class Fill>
    static StoredMatrix make(std::size_t rows, std::size_t cols, bool vector, Fill&& fill) {
        // One allocation holds the count and the entries, which `fill` writes once.
        Owned* owned = Owned::allocate(rows * (vector ? 1 : cols));
        StoredMatrix matrix(owned->entries(), rows, cols, vector);
        matrix.owned_ = owned;
        fill(owned->entries());
        return matrix;
    }

    StoredMatrix(const StoredMatrix& other) noexcept
        : data_(other.data_), rows_(other.rows_), cols_(other.cols_), host_(other.host_), owned_(other.owned_),
          vector_(other.vector_) {
        if (owned_) ++owned_->count;
    }
    StoredMatrix(StoredMatrix&& other) noexcept
        : data_(other.data_), rows_(other.rows_), cols_(other.cols_), host_(other.host_), owned_(other.owned_),
          vector_(other.vector_) {
        other.owned_ = nullptr;
    }
    StoredMatrix& operator=(const StoredMatrix& other) noexcept {
        if (other.owned_) ++other.owned_->count;  // first: `other` may be this matrix
        drop();
        fields_of(other);
        return *this;
    }
    StoredMatrix& operator=(StoredMatrix&& other) noexcept {
        if (this != &other) {
            drop();
            fields_of(other);
            other.owned_ = nullptr;
        }
        return *this;
    }
    ~StoredMatrix() { drop(); }

    const Complex* data() const { return data_; }
    std::size_t rows() const { return rows_; }  ///< the length of a vector
    std::size_t cols() const { return cols_; }  ///< 1 for a vector
    std::size_t size() const { return rows_ * cols_; }
    bool is_vector() const { return vector_; }
    bool is_square() const { return !vector_ && rows_ == cols_; }
    /// The number of the host array holding the entries, or -1 for entries the records made (a product, an
    /// expansion).
    std::int64_t host() const { return host_; }

private:
    // The count of the StoredMatrix objects sharing the entries, which follow it in the same allocation.
    struct alignas(16) Owned {
        std::size_t count;

        static Owned* allocate(std::size_t entries) {
            if (entries > (SIZE_MAX - sizeof(Owned)) / sizeof(Complex)) throw std::bad_alloc();
            return new (::operator new(sizeof(Owned) + entries * sizeof(Complex))) Owned{1};
        }
        static void release(Owned* owned) { ::operator delete(owned); }
        Complex* entries() { return reinterpret_cast<Complex*>(this + 1); }
    };

    void drop() noexcept {
        if (owned_ && --owned_->count == 0) Owned::release(owned_);
    }
    // Takes every field of `other`, its share of the entries included (counted by the caller).
    void fields_of(const StoredMatrix& other) noexcept {
        data_ = other.data_;
        rows_ = other.rows_;
        cols_ = other.cols_;
        host_ = other.host_;
        owned_ = other.owned_;
        vector_ = other.vector_;
    }

    const Complex* data_ = nullptr;
    std::size_t rows_ = 0, cols_ = 0;
    std::int64_t host_ = -1;
    Owned* owned_ = nullptr;
    bool vector_ = false;
};

/// A gate, or a group of merged gates.
struct GateRecord {
    /// How the names of a record's levels are written: those of the input gate it stands for unchanged, or,
    /// once merged, none (one anonymous level) or one anonymous name per control level and one for the gate.
    enum class Names : std::uint8_t { kOrigin, kAnonymous, kAnonymousLevels };

    QubitVector qubits;   ///< control qubits first; distinct (read so, and merged as unions of distinct lists)
    StoredMatrix stored;  ///< the innermost gate's matrix, or its diagonal when `diagonal`
    bool diagonal = false;
    SmallVector<std::int64_t, 2> ctrls;  ///< control qubits added by each level, outermost first
    std::int64_t origin = -1;            ///< the input gate this record stands for unchanged, or -1
    Names names = Names::kOrigin;

    /// Sum of `ctrls`.
    std::int64_t nbctrls() const;
    /// The control qubits and the target qubits (ValueError when the controls do not fit the qubits).
    std::span<const Qubit> controls() const;
    std::span<const Qubit> targets() const;
};

// The stored form expanded, as a gate object's `get_matrix(keep_diag, keep_ctrls)` gives it: the stored matrix
// itself when nothing is expanded. A twin of `Gate::get_matrix` (gate.cc), which reads the fields as Python
// code sees them.
StoredMatrix expanded(const GateRecord& record, bool keep_diag, bool keep_ctrls);

// --- The groupers' merges ------------------------------------------------------------------------------------
// Twins of the grouper objects' `absorb` (strategies/basic_bundler.cc, diagonal_grouper.cc, control_grouper.cc),
// kept apart on purpose: there each step is an attribute assignment that Python code may see or replace, in an
// order these merges follow without the assignments. Their admission rules are not twins (conditions.h).

/// The basic bundler's `group(gate, left)`: an empty group adopts the gate; a non-empty one multiplies the gate's
/// full matrix in on the union of the qubits (kLeft: G·A), and becomes a plain anonymous gate.
void bundler_absorb(GateRecord& group, const GateRecord& gate, Side side);

/// The diagonal grouper's `group(gate, left)`: adopts, or multiplies the two full diagonals entry by entry on the
/// group's qubits the gate lacks, then the shared ones and the gate's new ones (gate order).
void diagonal_absorb(GateRecord& group, const GateRecord& gate);

/// The control grouper's `group(gate, left)`: adopts, or multiplies the gates' innermost matrices on the union of
/// their targets behind the group's controls, which stay; every level becomes anonymous.
void control_absorb(GateRecord& group, const GateRecord& gate, Side side);

/// A new empty group: no qubits, the one-element stored form [1], flagged diagonal for a diagonal grouper.
GateRecord empty_group(bool diagonal);

// How a group of records is opened and absorbs a gate, as a grouper class names it in its `Admission`
// (conditions.h).

/// The basic bundler's merge.
struct BundlerMerge {
    static constexpr bool kDiagonalGroup = false;
    static void absorb(GateRecord& group, const GateRecord& gate, Side side) { bundler_absorb(group, gate, side); }
};

/// The diagonal grouper's merge; its empty group is flagged diagonal.
struct DiagonalMerge {
    static constexpr bool kDiagonalGroup = true;
    static void absorb(GateRecord& group, const GateRecord& gate, Side) { diagonal_absorb(group, gate); }
};

/// The control grouper's merge.
struct ControlMerge {
    static constexpr bool kDiagonalGroup = false;
    static void absorb(GateRecord& group, const GateRecord& gate, Side side) { control_absorb(group, gate, side); }
};

}  // namespace meldix::kernels
