// Saved state: a compact, versioned, little-endian binary form of shapes, bodies,
// character movers, snapshots and whole worlds, and loaders that check every count, enum
// and cross-reference before anything is built, so no input can make them over-read,
// allocate beyond a small multiple of its own size, or build a world that breaks the
// engine's invariants.
//
// An archive is a 32-byte header followed by the payload:
//   magic     8 bytes  89 'R' 'D' 'V' 'Z' 0D 0A 1A  (catches text-mode and truncated copies)
//   version   u32      ARCHIVE_VERSION
//   kind      u32      ArchiveKind
//   length    u64      payload bytes
//   checksum  u32      CRC-32 of the payload
//   reserved  u32      zero
// Floats are stored as their IEEE-754 bits, so every value (NaN payloads included)
// comes back exactly and a loaded world steps bit for bit like the one saved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "allocator.hpp"
#include "body.hpp"
#include "character.hpp"
#include "shape.hpp"
#include "status.hpp"
#include "world.hpp"

namespace cubol {

inline constexpr uint32_t ARCHIVE_VERSION = 1;
inline constexpr size_t ARCHIVE_HEADER_SIZE = 32;

enum ArchiveKind : uint32_t {
    ARCHIVE_SHAPE = 1,
    ARCHIVE_BODY = 2,  // a body outside any world
    ARCHIVE_MOVER = 3,
    ARCHIVE_SNAPSHOT = 4,
    ARCHIVE_WORLD = 5,
};

// What a loader found wrong, for the caller's message. `version` is set for
// ARCHIVE_ERROR_VERSION.
enum ArchiveError : int32_t {
    ARCHIVE_ERROR_NONE = 0,
    ARCHIVE_ERROR_NOT_AN_ARCHIVE,  // too short for a header, or the magic differs
    ARCHIVE_ERROR_VERSION,         // written by another format version
    ARCHIVE_ERROR_KIND,            // holds another kind of record than asked for
    ARCHIVE_ERROR_TRUNCATED,       // shorter than the header says
    ARCHIVE_ERROR_TRAILING,        // longer than the header says
    ARCHIVE_ERROR_CHECKSUM,        // the payload's bytes changed
    ARCHIVE_ERROR_CORRUPT,         // well framed, but a value breaks an invariant
};

struct ArchiveProblem {
    ArchiveError error;
    uint32_t version;    // the archive's version, for ARCHIVE_ERROR_VERSION
    const char* detail;  // what broke, for ARCHIVE_ERROR_CORRUPT ("a shape type out of range", ...)
};

// A short text for an error ("not rodoviz saved state", "truncated", ...).
const char* archive_error_text(ArchiveError error);

uint32_t archive_crc32(const uint8_t* data, size_t size);

// Each save writes the whole archive when `capacity` is at least its size, and returns
// that size either way (call with capacity 0 to learn it).
size_t archive_save_shape(const Shape& shape, uint8_t* out, size_t capacity);
size_t archive_save_body(const Body& body, uint8_t* out, size_t capacity);
size_t archive_save_mover(const CharacterMover& mover, uint8_t* out, size_t capacity);
size_t archive_save_world(const World& world, uint8_t* out, size_t capacity);

// A snapshot's three arrays, owned by the caller.
struct SnapshotArchive {
    const SnapshotRecord* records;
    int32_t record_count;
    const ContactCacheEntry* contacts;
    int32_t contact_count;
    const JointImpulseRecord* joints;
    int32_t joint_count;
};
size_t archive_save_snapshot(const SnapshotArchive& snapshot, uint8_t* out, size_t capacity);

// The kind of a well-framed archive (header, length and checksum all sound). On failure
// returns STATUS_INVALID_ARGUMENT with *problem filled in.
Status archive_open(const uint8_t* data, size_t size, ArchiveKind* kind, ArchiveProblem* problem);

// The loaders check the frame (as archive_open, and that the kind is theirs) and then
// every value; STATUS_INVALID_ARGUMENT with *problem filled in when anything is wrong,
// and the output untouched.
Status archive_load_shape(const uint8_t* data, size_t size, Shape* out, ArchiveProblem* problem);
Status archive_load_body(const uint8_t* data, size_t size, Body* out, ArchiveProblem* problem);
Status archive_load_mover(const uint8_t* data, size_t size, CharacterMover* out, ArchiveProblem* problem);

// Snapshots load in two calls: the counts (checked against the archive's size), then the
// records into arrays the caller sized from them.
struct SnapshotCounts {
    int32_t records;
    int32_t contacts;
    int32_t joints;
};
Status archive_snapshot_counts(const uint8_t* data, size_t size, SnapshotCounts* counts, ArchiveProblem* problem);
Status archive_load_snapshot(const uint8_t* data, size_t size, SnapshotRecord* records, ContactCacheEntry* contacts,
                             JointImpulseRecord* joints, ArchiveProblem* problem);

// Builds a new world in `out` (not initialised before; on failure it is left destroyed,
// safe to destroy again). STATUS_OUT_OF_MEMORY when memory runs out.
Status archive_load_world(const uint8_t* data, size_t size, World& out, const Allocator& alloc,
                          ArchiveProblem* problem);

}  // namespace cubol
