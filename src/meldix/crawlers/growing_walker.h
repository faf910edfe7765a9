#pragma once
// A linear walk: each step adds the next operation's gate to the working list and yields the whole list.

#include <nanobind/nanobind.h>

#include <cstdint>

#include "meldix/crawlers/crawler.h"
#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

class GrowingWalker : public Crawler {
public:
    using Crawler::Crawler;

    std::int64_t current_index = 0;  ///< position of the next operation to convert

    /// Appends the gate of the operation at `current_index` to the working list and returns the list;
    /// nothing past the circuit's current length. A failure leaves the index and the list as they were.
    nb::object step() override;
};

}  // namespace meldix
