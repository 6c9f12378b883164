// Observation points of the configuration store for its tests only; nothing
// in the add-on reads them.
#pragma once

#include <cstdint>

namespace talvern::config::testing {

// How many times configure_native has gone on to read a document (whether
// the read then succeeded or not). A call answered from the installed slot
// does not count.
std::uint64_t document_reads();

}  // namespace talvern::config::testing
