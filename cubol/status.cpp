// Names of the engine's result codes, for diagnostics and test output.
#include "status.hpp"

namespace cubol {

const char* status_name(Status status) {
    switch (status) {
        case STATUS_OK: return "STATUS_OK";
        case STATUS_OUT_OF_MEMORY: return "STATUS_OUT_OF_MEMORY";
        case STATUS_INVALID_ARGUMENT: return "STATUS_INVALID_ARGUMENT";
        case STATUS_CAPACITY_EXCEEDED: return "STATUS_CAPACITY_EXCEEDED";
        case STATUS_INDEX_OUT_OF_RANGE: return "STATUS_INDEX_OUT_OF_RANGE";
    }
    return "STATUS_UNKNOWN";
}

}  // namespace cubol
