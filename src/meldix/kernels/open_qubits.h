#pragma once
// The adjacent grouper's rule (the neighbour policy's groups): a group holds its seed's qubits, each open or
// closed. A gate is admitted when every one of its qubits is open; a refused gate closes all of its qubits, so
// that no later gate on one of them is moved past it. A reset opens the group's qubits again.

#include <cstddef>
#include <span>
#include <utility>

#include "meldix/kernels/qubits.h"
#include "meldix/kernels/types.h"

namespace meldix::kernels {

/// The rule over any set of open qubits `open`, which offers `contains(qubit)` and `close(qubits)`: asks
/// `contains` for the gate's qubits in order, up to the first one closed; then, on that refusal, calls
/// `close(gate)` once. True when every qubit of `gate` is open, so always for a gate on no qubit. Whatever the
/// set's operations throw passes through.
template <class Open>
bool admit_or_close(Open& open, std::span<const Qubit> gate) {
    for (Qubit qubit : gate) {
        if (!open.contains(qubit)) {
            open.close(gate);
            return false;
        }
    }
    return true;
}

/// The open qubits of a group, held in C++.
class OpenQubits {
public:
    OpenQubits() = default;
    /// Every qubit of `group` open.
    explicit OpenQubits(std::span<const Qubit> group) { reset(group); }

    /// Opens exactly the qubits of `group` (a repeated one counts once); any other is closed.
    void reset(std::span<const Qubit> group) {
        open_.clear();
        for (Qubit qubit : group) {
            if (!kernels::contains(open_, qubit)) open_.push_back(qubit);
        }
    }
    bool contains(Qubit qubit) const { return kernels::contains(open_, qubit); }
    /// Closes every qubit of `qubits` that is open; the others are left as they are.
    void close(std::span<const Qubit> qubits) {
        std::size_t still = 0;  // in place: a scan closes qubits at every refused gate
        for (Qubit qubit : open_) {
            if (!kernels::contains(qubits, qubit)) open_[still++] = qubit;
        }
        open_.truncate(still);
    }
    /// Whether any qubit is open.
    bool any() const { return !open_.empty(); }
    /// The open qubits, each once.
    std::span<const Qubit> qubits() const { return open_; }

    /// The rule (admit_or_close) on these qubits.
    bool admits(std::span<const Qubit> gate) { return admit_or_close(*this, gate); }

private:
    QubitVector open_;  // distinct; a seed's qubits are few, so a scan beats hashing
};

}  // namespace meldix::kernels
