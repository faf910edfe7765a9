#pragma once
// How many circuits each compile path took: the records path (compile_on_records.h), the objects' path, and the
// circuits the records started on and the objects finished with the definitions converted already. Read by the tests,
// which check that a compile took the path it should.

#include <cstdint>

#include "meldix/export.h"

namespace MELDIX_EXPORT meldix {

/// Counts since the process started, failed compiles included.
struct PathCounts {
    std::uint64_t records = 0;            ///< circuits the records path started to convert
    std::uint64_t objects = 0;            ///< circuits the objects' path compiled, wholly or from where the records left
    std::uint64_t conversions_taken = 0;  ///< of those, circuits whose conversions the objects took from the records
};

/// The process's counts, changed only while the GIL is held.
PathCounts& path_counts();

}  // namespace MELDIX_EXPORT meldix
