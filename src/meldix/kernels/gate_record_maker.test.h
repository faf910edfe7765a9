#pragma once
// Gate records for the tests of gate_record.h and record_rules.h: stored forms over entries the maker keeps alive,
// as the records path keeps its host arrays, and the checks that read records back.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "meldix/kernels/gate_record.h"
#include "meldix/kernels/reference.test.h"

namespace meldix::kernels::reference {

class RecordMaker {
public:
    StoredMatrix hold(std::vector<Complex> entries, std::size_t rows, std::size_t cols, bool vector) {
        held_.push_back(std::move(entries));
        return StoredMatrix(held_.back().data(), rows, cols, vector);
    }
    StoredMatrix hold(const Matrix& m) { return hold(m.data, m.dim, m.dim, false); }
    StoredMatrix hold(const Diagonal& d) { return hold(d, d.size(), 1, true); }

    /// A record of input gate `origin` on `qubits`.
    static GateRecord record(const Qubits& qubits, StoredMatrix stored, bool diagonal = false,
                             const std::vector<std::int64_t>& ctrls = {}, std::int64_t origin = 0) {
        GateRecord r;
        r.qubits = QubitVector(qubits.begin(), qubits.end());
        r.stored = stored;
        r.diagonal = diagonal;
        for (std::int64_t c : ctrls) r.ctrls.push_back(c);
        r.origin = origin;
        return r;
    }
    /// A record of input gate `origin` on `qubits`, its matrix the identity (or its diagonal).
    GateRecord identity_on(const Qubits& qubits, std::int64_t origin = 0, bool diagonal = false,
                           const std::vector<std::int64_t>& ctrls = {}) {
        const std::size_t dim = std::size_t{1} << (qubits.size() - total(ctrls));
        return record(qubits, diagonal ? hold(Diagonal(dim, 1.0)) : hold(identity(dim)), diagonal, ctrls, origin);
    }

private:
    static std::size_t total(const std::vector<std::int64_t>& ctrls) {
        std::size_t sum = 0;
        for (std::int64_t c : ctrls) sum += static_cast<std::size_t>(c);
        return sum;
    }

    std::deque<std::vector<Complex>> held_;
};

inline Qubits qubits_of(const GateRecord& r) { return {r.qubits.begin(), r.qubits.end()}; }

/// Runs `call`, which must throw RecordError of `type`.
template <class Call>
void expect_record_error(ErrorType type, Call&& call) {
    try {
        call();
        ADD_FAILURE() << "no RecordError";
    } catch (const RecordError& error) {
        EXPECT_EQ(error.type, type) << error.what();
    }
}

}  // namespace meldix::kernels::reference
