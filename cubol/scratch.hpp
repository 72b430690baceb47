// A growable array that lives for one pass of the step and gives its memory back to the
// world's allocator on scope exit. A failed growth is reported, never thrown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "allocator.hpp"

namespace cubol {

template <typename T>
struct Scratch {
    const Allocator& alloc;
    T* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    explicit Scratch(const Allocator& a) : alloc(a) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        if (items != nullptr) alloc.release(alloc.context, items);
    }

    bool reserve(size_t n) {
        if (n <= capacity) return true;
        if (n > SIZE_MAX / sizeof(T)) return false;
        void* p = alloc.reallocate(alloc.context, items, n * sizeof(T));
        if (p == nullptr) return false;
        items = static_cast<T*>(p);
        capacity = n;
        return true;
    }

    // Grows by doubling; false (nothing appended) when the growth fails.
    bool push(const T& value) {
        if (count == capacity && !reserve(capacity < 4 ? 4 : capacity * 2)) return false;
        items[count++] = value;
        return true;
    }
};

}  // namespace cubol
