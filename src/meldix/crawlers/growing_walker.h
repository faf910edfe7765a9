#pragma once
// A linear walk: each step adds the next operation's gate to the working list and yields the whole list.

#include <nanobind/nanobind.h>

#include "meldix/crawlers/crawler.h"
#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

class GrowingWalker : public Crawler {
public:
    explicit GrowingWalker(Blank blank) : Crawler(blank), current_index(nb::none()) {}

    /// The crawler's steps, then `_current_index` 0.
    void build(const Construction& steps, nb::object circuit, nb::object strategies);

    nb::object current_index;  ///< `_current_index`: position of the next operation to convert, a Python int

    /// Appends the gate of the operation at `_current_index` to the working list and returns the list;
    /// nothing past the circuit's current length. A failure leaves the index and the list as they were.
    nb::object step(nb::handle self) override;

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<GrowingWalker, 1>& fields();
};

namespace growing_walker_fields {
inline const Field<GrowingWalker> current_index{"_current_index", &GrowingWalker::current_index};
inline const FieldList<GrowingWalker, 1> all{&current_index};
}  // namespace growing_walker_fields
inline const FieldList<GrowingWalker, 1>& GrowingWalker::fields() { return growing_walker_fields::all; }

}  // namespace MELDIX_EXPORT meldix
