#pragma once
// The simplest walk: one step, whose chunk is the whole circuit.

#include <nanobind/nanobind.h>

#include "meldix/crawlers/crawler.h"
#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

class SinglePassWalker : public Crawler {
public:
    using Crawler::Crawler;

    bool step_done = false;  ///< whether the one step has been taken

    /// Converts every operation into a new working list and returns it; nothing once done. A failure leaves
    /// the working list and `step_done` as they were.
    nb::object step() override;
};

}  // namespace MELDIX_EXPORT meldix
