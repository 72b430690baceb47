// Result codes of the engine's fallible operations (those that allocate or take an
// index or handle). Geometric and per-body operations are total and return values.
#pragma once

namespace cubol {

enum Status : int {
    STATUS_OK = 0,
    STATUS_OUT_OF_MEMORY = 1,
    STATUS_INVALID_ARGUMENT = 2,
    // No engine operation returns this today: shape limits are enforced by the
    // constructors' callers and world arrays grow. Kept so the code space is complete.
    STATUS_CAPACITY_EXCEEDED = 3,
    STATUS_INDEX_OUT_OF_RANGE = 4,
};

// Short upper-case name of a status ("STATUS_OK", ...), or "STATUS_UNKNOWN".
const char* status_name(Status status);

}  // namespace cubol
