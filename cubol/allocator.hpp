// Heap access of the engine's growable storage. The default goes to the C allocator;
// tests substitute one that fails on demand to exercise every out-of-memory path.
#pragma once

#include <cstddef>

namespace cubol {

struct Allocator {
    void* (*reallocate)(void* context, void* pointer, size_t bytes);  // realloc semantics
    void (*release)(void* context, void* pointer);
    void* context;
};

Allocator allocator_default();

}  // namespace cubol
