#pragma once
// The simplest walk: one step, whose chunk is the whole circuit.

#include <nanobind/nanobind.h>

#include "meldix/crawlers/crawler.h"
#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

class SinglePassWalker : public Crawler {
public:
    explicit SinglePassWalker(Blank blank) : Crawler(blank), step_done(nb::none()) {}

    /// The crawler's steps, then `_step_done` False.
    void build(const Construction& steps, nb::object circuit, nb::object strategies);

    nb::object step_done;  ///< `_step_done`: whether the one step has been taken, a Python bool

    /// Converts every operation into a new working list and returns it; nothing once done. A failure leaves
    /// the working list and `_step_done` as they were.
    nb::object step(nb::handle self) override;
    /// The rest of `step` for a step that another reader began: appends to `chunk` the gates of the operations that
    /// `operations` (an iterator) still yields, then stores it as the working list, as `step` does.
    nb::object finish_step(nb::handle self, nb::list chunk, nb::handle operations);

    int for_each_field(const FieldVisitor& visit) override;
    static const FieldList<SinglePassWalker, 1>& fields();
};

namespace single_pass_walker_fields {
inline const Field<SinglePassWalker> step_done{"_step_done", &SinglePassWalker::step_done};
inline const FieldList<SinglePassWalker, 1> all{&step_done};
}  // namespace single_pass_walker_fields
inline const FieldList<SinglePassWalker, 1>& SinglePassWalker::fields() { return single_pass_walker_fields::all; }

}  // namespace MELDIX_EXPORT meldix
