#include "meldix/kernels/gate_record.h"

#include <algorithm>

#include "meldix/kernels/controls.h"
#include "meldix/kernels/diagonal.h"
#include "meldix/kernels/sizes.h"

namespace meldix::kernels {

namespace {

constexpr const char* kTooLarge = "a gate on this many qubits is too large to hold";
constexpr const char* kTooLargeToAllocate = "gate array too large to allocate";

[[noreturn]] void fail(ErrorType type, const char* message) { throw RecordError(type, message); }
[[noreturn]] void value_error(const char* message) { fail(ErrorType::kValueError, message); }
[[noreturn]] void memory_error(const char* message) { fail(ErrorType::kMemoryError, message); }

// 2^qubits, when a matrix (`matrix`) or a diagonal of that many qubits can be held.
std::size_t checked_dimension(std::size_t qubits, bool matrix) {
    if (qubits > static_cast<std::size_t>(matrix ? kMaxMatrixQubits : kMaxDiagonalQubits)) {
        memory_error(kTooLarge);
    }
    return std::size_t{1} << qubits;
}

// What a gate object's `matrix` setter stores for a full matrix, given its control counts and diagonal flag. A twin
// of `Gate::set_matrix` (gate.cc), where the order of the field assignments is visible to Python code.
StoredMatrix reduced(const StoredMatrix& matrix, std::int64_t controls, bool has_ctrls, bool diagonal) {
    if (!diagonal && !has_ctrls) return matrix;
    StoredMatrix result = matrix;
    if (controls > 0) {
        if (!matrix.is_square()) value_error("a controlled gate's matrix must be a square two-dimensional matrix");
        const std::size_t block = matrix.rows() >> std::min<std::int64_t>(controls, 63);
        if (controls >= 64 || block == 0 || (block << controls) != matrix.rows()) {
            value_error("the matrix is too small for the gate's control qubits");
        }
        result = StoredMatrix::make(block, block, false,
                                    [&](Complex* out) { trailing_block(matrix.data(), matrix.rows(), block, out); });
    }
    if (diagonal) {
        if (result.is_vector()) value_error("a diagonal gate's matrix must be two-dimensional");
        const StoredMatrix full = result;
        const std::size_t length = std::min(full.rows(), full.cols());
        result = StoredMatrix::make(length, 1, true,
                                    [&](Complex* out) { matrix_diagonal(full.data(), full.rows(), full.cols(), out); });
    }
    return result;
}

// The group adopts the gate as a bundler does (a twin of the first branch of the grouper objects' `absorb` in
// strategies/, which assign fields in an order Python code sees): flags first, so that storing the gate's full
// matrix reduces it to the gate's own stored form; the group then stands for the gate.
void adopt(GateRecord& group, const GateRecord& gate, bool keep_own_flag) {
    if (!keep_own_flag) group.diagonal = gate.diagonal;
    group.ctrls = gate.ctrls;
    group.qubits = gate.qubits;
    group.stored = reduced(expanded(gate, false, false), group.nbctrls(), !group.ctrls.empty(), group.diagonal);
    group.origin = gate.origin;
    group.names = gate.names;
}

// The bundler's `_group_left`/`_group_right` on a group that is a plain gate: `matrix` (the gate's full
// unitary on `qubits`) multiplied in on the union of the qubits.
void multiply_in(GateRecord& group, Side side, const StoredMatrix& matrix, std::span<const Qubit> qubits) {
    const std::size_t k = qubits.size();
    if (!matrix.is_square() || k > static_cast<std::size_t>(kMaxMatrixQubits) ||
        matrix.rows() != (std::size_t{1} << k)) {
        // Unreachable for records whose stored forms fit their qubits, which is all the records path makes.
        fail(ErrorType::kValueError, "the gate's matrix does not fit its qubits");
    }
    const StoredMatrix own = expanded(group, false, false);
    const std::size_t n = group.qubits.size();
    if (n > static_cast<std::size_t>(kMaxMatrixQubits) || own.size() != (std::size_t{1} << (2 * n))) {
        value_error("the group's matrix does not fit its qubits");
    }
    if (!all_distinct(qubits) || !all_distinct(group.qubits)) value_error("a qubit occurs twice in a gate's qubit list");
    QubitVector united = union_qubits(group.qubits, qubits);
    const std::size_t dim = checked_dimension(united.size(), true);
    group.stored = StoredMatrix::make(dim, dim, false, [&](Complex* out) {
        embed_product(side, own.data(), group.qubits, matrix.data(), qubits, out);
    });
    group.qubits = std::move(united);
}

}  // namespace

std::int64_t GateRecord::nbctrls() const {
    std::int64_t total = 0;
    for (std::int64_t count : ctrls) {
        if (__builtin_add_overflow(total, count, &total)) fail(ErrorType::kOverflowError, "the sum of ctrls does not fit a 64-bit integer");
    }
    return total;
}

std::span<const Qubit> GateRecord::controls() const {
    const std::int64_t count = nbctrls();
    if (count < 0) value_error("a gate's control counts add up to a negative number");
    if (static_cast<std::uint64_t>(count) > qubits.size()) value_error("a gate has more control qubits than qubits");
    return std::span<const Qubit>(qubits).first(static_cast<std::size_t>(count));
}

std::span<const Qubit> GateRecord::targets() const { return std::span<const Qubit>(qubits).subspan(controls().size()); }

StoredMatrix expanded(const GateRecord& record, bool keep_diag, bool keep_ctrls) {
    if (!record.diagonal && record.ctrls.empty()) return record.stored;
    const std::int64_t controls = record.nbctrls();
    StoredMatrix result = record.stored;
    if (record.diagonal && !keep_diag) {
        if (!result.is_vector()) value_error("a diagonal gate's stored diagonal must be a one-dimensional vector");
        const StoredMatrix vector = result;
        if (vector.rows() > (std::size_t{1} << kMaxMatrixQubits)) memory_error(kTooLargeToAllocate);
        result = StoredMatrix::make(vector.rows(), vector.rows(), false,
                                    [&](Complex* out) { diagonal_matrix(vector.data(), vector.rows(), out); });
    }
    if (controls > 0 && !keep_ctrls) {
        if (record.diagonal && keep_diag) {
            const auto n = record.qubits.size();
            if (static_cast<std::uint64_t>(controls) > n) value_error("a gate has more control qubits than qubits");
            if (!result.is_vector()) value_error("a diagonal gate's stored diagonal must be a one-dimensional vector");
            const std::size_t full = checked_dimension(n, false);
            const std::size_t ones = full - (full >> controls);
            if (ones + result.rows() > kMaxEntries) memory_error(kTooLargeToAllocate);
            const StoredMatrix vector = result;
            result = StoredMatrix::make(ones + vector.rows(), 1, true, [&](Complex* out) {
                controlled_diagonal(vector.data(), vector.rows(), ones, out);
            });
        } else {
            if (!result.is_square()) value_error("a controlled gate's matrix must be a square two-dimensional matrix");
            const auto side = shifted(result.rows(), static_cast<std::uint64_t>(controls));
            if (!side) memory_error(kTooLarge);
            const auto entries = product(*side, *side);
            if (!entries || *entries > kMaxEntries) memory_error(kTooLargeToAllocate);
            const StoredMatrix inner = result;
            result = StoredMatrix::make(*side, *side, false,
                                        [&](Complex* out) { add_controls(inner.data(), inner.rows(), *side, out); });
        }
    }
    return result;
}

// Merges change the group in place: a merge that throws leaves it half changed, and the caller then drops the
// records altogether.
void bundler_absorb(GateRecord& group, const GateRecord& gate, Side side) {
    if (group.qubits.empty()) {
        adopt(group, gate, false);
        return;
    }
    group.stored = expanded(group, false, false);
    group.diagonal = false;
    group.ctrls = {};
    multiply_in(group, side, expanded(gate, false, false), gate.qubits);
    group.origin = -1;
    group.names = GateRecord::Names::kAnonymous;
}

void diagonal_absorb(GateRecord& group, const GateRecord& gate) {
    if (group.qubits.empty()) {
        adopt(group, gate, true);
        return;
    }
    const StoredMatrix g = expanded(gate, true, false), a = expanded(group, true, false);
    const std::size_t n = group.qubits.size(), k = gate.qubits.size();
    const auto fits = [](const StoredMatrix& diagonal, std::size_t qubits) {
        return diagonal.is_vector() && qubits <= static_cast<std::size_t>(kMaxDiagonalQubits) &&
               diagonal.rows() == (std::size_t{1} << qubits);
    };
    if (!fits(a, n)) value_error("the group's diagonal does not fit its qubits");
    if (!fits(g, k)) value_error("the gate's diagonal does not fit its qubits");
    if (!all_distinct(gate.qubits) || !all_distinct(group.qubits))
        value_error("a qubit occurs twice in a gate's qubit list");
    const QubitVector merged = union_old_shared_new(group.qubits, gate.qubits);
    const std::size_t length = checked_dimension(merged.size(), false);
    group.stored = StoredMatrix::make(
        length, 1, true, [&](Complex* out) { diagonal_product(a.data(), group.qubits, g.data(), gate.qubits, out); });
    group.ctrls = {};
    group.qubits = merged;
    group.origin = -1;
    group.names = GateRecord::Names::kAnonymous;
}

void control_absorb(GateRecord& group, const GateRecord& gate, Side side) {
    if (group.qubits.empty()) {
        adopt(group, gate, false);
        return;
    }
    const std::span<const Qubit> targets = gate.targets();
    const StoredMatrix inner = expanded(gate, false, true);
    group.stored = expanded(group, false, true);
    group.diagonal = false;
    // The group read as its uncontrolled subgate, then its controls put back in front of the grown targets.
    const std::span<const Qubit> controls = group.controls();
    GateRecord subgate;
    subgate.stored = group.stored;
    const std::span<const Qubit> own_targets = group.targets();
    subgate.qubits = QubitVector(own_targets.begin(), own_targets.end());
    multiply_in(subgate, side, inner, targets);
    group.stored = std::move(subgate.stored);
    group.qubits = QubitVector(controls.begin(), controls.end());
    for (Qubit qubit : subgate.qubits) group.qubits.push_back(qubit);
    group.origin = -1;
    group.names = GateRecord::Names::kAnonymousLevels;
}

GateRecord empty_group(bool diagonal) {
    // The one-entry diagonal over no qubits, shared by every new group: a group adopts its first gate before
    // anything reads it.
    static const Complex one = 1.0;
    GateRecord group;
    group.stored = StoredMatrix(&one, 1, 1, true);
    group.diagonal = diagonal;
    group.names = GateRecord::Names::kAnonymous;
    return group;
}

}  // namespace meldix::kernels
