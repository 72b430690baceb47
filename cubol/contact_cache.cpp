// The stable mode's contact impulse cache: sorted entries, binary-searched by key.
#include "contact_cache.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

namespace cubol {

namespace {

// Inlined into the sort and the search (a function pointer would not be).
inline bool entry_less(const ContactCacheEntry& x, const ContactCacheEntry& y) {
    // Compares a, then b, then key, then feature, and the first field that differs decides. For
    // example, any entry with a=1, b=2 sorts before one with a=1, b=3, whatever their keys. The
    // sort in contact_cache_assign and the search in contact_cache_find must both use this one
    // order.
    if (x.a != y.a) return x.a < y.a;
    if (x.b != y.b) return x.b < y.b;
    if (x.key != y.key) return x.key < y.key;
    return x.feature < y.feature;
}

// Wraps the same order as a function-object type, which std::sort and std::lower_bound then take
// as their comparator.
struct EntryLess {
    bool operator()(const ContactCacheEntry& x, const ContactCacheEntry& y) const { return entry_less(x, y); }
};

}  // namespace

bool contact_cache_entry_less(const ContactCacheEntry& x, const ContactCacheEntry& y) { return entry_less(x, y); }

const ContactCacheEntry* contact_cache_find(const ContactCache& cache, BodyHandle a, BodyHandle b, uint32_t key,
                                            uint32_t feature) {
    // An empty cache returns null before anything reads items, which is null after
    // contact_cache_free.
    if (cache.count <= 0) return nullptr;
    // Only the four key fields take part in the comparison, so the impulse fields of the probe are
    // left zero.
    ContactCacheEntry probe{};
    probe.a = a;
    probe.b = b;
    probe.key = key;
    probe.feature = feature;
    const ContactCacheEntry* first = cache.items;
    const ContactCacheEntry* end = first + cache.count;
    // lower_bound yields the first entry not less than the probe. On a miss this is the next
    // greater entry or end, so all four fields are checked again.
    const ContactCacheEntry* it = std::lower_bound(first, end, probe, EntryLess{});
    if (it == end || it->a != a || it->b != b || it->key != key || it->feature != feature) return nullptr;
    return it;
}

bool contact_cache_assign(ContactCache& cache, const ContactCacheEntry* entries, size_t n, const Allocator& alloc) {
    // Count is cleared first, so every false return leaves the cache empty.
    cache.count = 0;
    if (n > static_cast<size_t>(INT32_MAX)) return false;
    // Storage only grows, to exactly n entries. A smaller n reuses the block already held.
    if (static_cast<int32_t>(n) > cache.capacity) {
        void* p = alloc.reallocate(alloc.context, cache.items, n * sizeof(ContactCacheEntry));
        if (p == nullptr) return false;
        cache.items = static_cast<ContactCacheEntry*>(p);
        cache.capacity = static_cast<int32_t>(n);
    }
    // Returning here keeps memcpy away from a null items or entries pointer when there is nothing
    // to copy.
    if (n == 0) return true;
    std::memcpy(cache.items, entries, n * sizeof(ContactCacheEntry));
    // Sorting after the copy means callers may pass entries in any order. Equal keys end up
    // adjacent, and contact_cache_find returns the first of them.
    std::sort(cache.items, cache.items + n, EntryLess{});
    cache.count = static_cast<int32_t>(n);
    return true;
}

void contact_cache_free(ContactCache& cache, const Allocator& alloc) {
    if (cache.items != nullptr) alloc.release(alloc.context, cache.items);
    // Resetting to null and zero lets a later assign reallocate from null, and makes a second free
    // do nothing.
    cache = ContactCache{nullptr, 0, 0};
}

}  // namespace cubol
