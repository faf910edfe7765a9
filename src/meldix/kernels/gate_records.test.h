#pragma once
// Fake sequence operations for the loops' tests (linear_runs.h, neighbour_scan.h): gates as plain records (a
// name and a qubit list), groups that note the names of the gates they absorb, and a log of every call the loop
// makes, so that a test checks both the rewritten sequence and the order of the calls.

#include <cstdint>
#include <deque>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "meldix/kernels/types.h"

namespace meldix::kernels::records {

using Qubits = std::vector<Qubit>;

struct Record {
    std::string name;
    Qubits qubits;
    friend bool operator==(const Record&, const Record&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Record& record) {
    os << record.name << '(';
    for (std::size_t i = 0; i < record.qubits.size(); ++i) os << (i ? "," : "") << record.qubits[i];
    return os << ')';
}

/// A group being formed: its qubits, and the names of its gates written as a product, the one acting last first
/// ("c*b*a" applies a first).
struct Group {
    Qubits qubits;
    std::deque<std::string> factors;

    void absorb(const Record& gate, bool left) {
        if (left) {
            factors.push_front(gate.name);
        } else {
            factors.push_back(gate.name);
        }
    }
    /// What takes the group's place in the sequence: a record named "group(<product>)" on the group's qubits.
    Record record() const {
        std::string product;
        for (const std::string& factor : factors) product += (product.empty() ? "" : "*") + factor;
        return {"group(" + product + ")", qubits};
    }
};

/// Fake sequence operations over a vector of records, each call noted in `calls`; a position outside the vector
/// throws std::out_of_range. The gate handed to the loop is a copy of its record. Derived classes add the
/// grouper's operations, and call `examine` from `can_group`.
template <class Grouper>
class LoggedSequenceOps {
public:
    using Gate = Record;

    explicit LoggedSequenceOps(std::vector<Record> records) : records(std::move(records)) {}

    std::int64_t size() {
        note("size");
        return static_cast<std::int64_t>(records.size());
    }
    Record gate(std::int64_t position) {
        note("gate " + std::to_string(position));
        return records[index(position)];
    }
    void replace(std::int64_t position, Grouper& grouper) {
        note("replace " + std::to_string(position));
        records[index(position)] = grouper.record();
    }
    void remove(std::int64_t first, std::int64_t last) {
        note("remove " + std::to_string(first) + ".." + std::to_string(last));
        if (first < 0 || last < first || static_cast<std::size_t>(last) > records.size()) {
            throw std::out_of_range("remove");
        }
        records.erase(records.begin() + first, records.begin() + last);
    }
    void remove(std::int64_t position) {
        note("remove " + std::to_string(position));
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(index(position)));
    }

    std::vector<Record> records;
    std::vector<std::string> calls;
    /// The name of a gate whose `can_group` throws std::runtime_error; none when empty.
    std::string failing;

protected:
    void note(std::string call) { calls.push_back(std::move(call)); }
    void examine(const Record& gate) {
        note("can_group " + gate.name);
        if (!failing.empty() && gate.name == failing) throw std::runtime_error("can_group failed on " + gate.name);
    }

private:
    std::size_t index(std::int64_t position) const {
        if (position < 0 || static_cast<std::size_t>(position) >= records.size()) throw std::out_of_range("position");
        return static_cast<std::size_t>(position);
    }
};

}  // namespace meldix::kernels::records
