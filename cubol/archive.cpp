// Saving and loading archives (layout in archive.hpp). Saving walks each record with a
// writer that only counts when it has nowhere to write; loading reads through a cursor
// that refuses to pass the end, and checks every count against the bytes left before
// anything is allocated for it.
#include "archive.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

namespace cubol {

namespace {

constexpr uint8_t MAGIC[8] = {0x89, 'R', 'D', 'V', 'Z', 0x0D, 0x0A, 0x1A};

// Builds the 256-entry lookup table at compile time. Entry i is byte value i put through eight
// shift-and-conditional-xor steps, which lets archive_crc32 advance the checksum a whole byte per
// lookup instead of a bit at a time.
constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// Evaluated once as a constant, so the table costs nothing at run time and every save and load
// shares it.
constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();

// ---- writing ---------------------------------------------------------------------------

struct Writer {
    uint8_t* out;  // null: count only
    // Counts the bytes written or counted so far and is also the offset of the next write. After a
    // counting pass it is exactly the payload length that save then writes.
    size_t size;

    // Advances size even when out is null. The same put_ functions therefore give the byte count
    // on one pass and the bytes on the next, with no separate size logic.
    void bytes(const void* p, size_t n) {
        if (out != nullptr) std::memcpy(out + size, p, n);
        size += n;
    }
    void u32(uint32_t v) {
        // Splits the value low byte first, so the archive is little-endian whatever the host's
        // byte order: 0x01020304 goes out as 04 03 02 01.
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t v) {
        // Writes the low word and then the high word, the order in which Reader::u64 reassembles
        // them.
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    // Stores the two's-complement bit pattern: -1 becomes FF FF FF FF, and the reading side's i32
    // casts it back.
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    // Copies the float's exact bits rather than converting its value, so every float round-trips
    // unchanged, NaN and negative zero included.
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void vec3(Vec3 v) {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    void quat(Quat q) {
        f32(q.x);
        f32(q.y);
        f32(q.z);
        f32(q.w);
    }
};

// A box is a 12-byte center, 12-byte half extents, a 16-byte orientation and a 4-byte kind, 44
// bytes in all; get_box reads the same fields in the same order.
void put_box(Writer& w, const Box& box) {
    w.vec3(box.center);
    w.vec3(box.half_extents);
    w.quat(box.orientation);
    w.i32(box.kind);
}

void put_capsule(Writer& w, const CapsuleShape& capsule) {
    w.vec3(capsule.center);
    w.quat(capsule.orientation);
    w.f32(capsule.radius);
    w.f32(capsule.half_height);
}

// Writes only the first vertex_count vertices, so a hull costs 12 + 16 + 4 bytes plus 12 per
// vertex; get_hull reads the count back and stops there.
void put_hull(Writer& w, const HullShape& hull) {
    w.vec3(hull.center);
    w.quat(hull.orientation);
    w.i32(hull.vertex_count);
    for (int32_t i = 0; i < hull.vertex_count; ++i) w.vec3(hull.vertices[i]);
}

// A compound child carries its own type tag so get_leaf can pick the layout; get_leaf refuses a
// compound here, so compounds never nest.
void put_leaf(Writer& w, const LeafShape& leaf) {
    w.i32(leaf.type);
    switch (leaf.type) {
        case SHAPE_BOX: put_box(w, leaf.box); break;
        case SHAPE_SPHERE:
            w.vec3(leaf.sphere.center);
            w.f32(leaf.sphere.radius);
            break;
        case SHAPE_CAPSULE: put_capsule(w, leaf.capsule); break;
        case SHAPE_HULL: put_hull(w, leaf.hull); break;
        default: break;  // compound children are never anything else
    }
}

// Writes a 4-byte type tag, then that type's fields. The smallest shape is a sphere at 4 + 12 + 4
// = 20 bytes, the figure MIN_SHAPE_BYTES relies on.
void put_shape(Writer& w, const Shape& shape) {
    w.i32(shape.type);
    switch (shape.type) {
        case SHAPE_BOX: put_box(w, shape.box); break;
        case SHAPE_SPHERE:
            w.vec3(shape.sphere.center);
            w.f32(shape.sphere.radius);
            break;
        case SHAPE_CAPSULE: put_capsule(w, shape.capsule); break;
        case SHAPE_HULL: put_hull(w, shape.hull); break;
        case SHAPE_COMPOUND: {
            const CompoundShape& c = shape.compound;
            w.vec3(c.center);
            w.quat(c.orientation);
            w.i32(c.child_count);
            // Each child is its local pose (12 + 16 bytes) followed by its tagged leaf.
            for (int32_t i = 0; i < c.child_count; ++i) {
                w.vec3(c.children[i].local_position);
                w.quat(c.children[i].local_orientation);
                put_leaf(w, c.children[i].leaf);
            }
            break;
        }
        case SHAPE_MESH: {
            const MeshShape& m = shape.mesh;
            w.vec3(m.center);
            w.quat(m.orientation);
            w.i32(m.triangle_count);
            // Writes three vertices per triangle, 36 bytes each, in the order get_shape reads them
            // back.
            for (int32_t i = 0; i < m.triangle_count; ++i) {
                for (const Vec3& v : m.triangles[i].v) w.vec3(v);
            }
            break;
        }
        case SHAPE_HEIGHTFIELD: {
            const HeightFieldShape& h = shape.heightfield;
            w.vec3(h.center);
            w.quat(h.orientation);
            w.f32(h.cell_size);
            w.i32(h.rows);
            w.i32(h.cols);
            // Writes the heights row by row, rows * cols floats after the two counts, so the
            // reader can fill heights[row][col] in the same nested order.
            for (int32_t r = 0; r < h.rows; ++r) {
                for (int32_t c = 0; c < h.cols; ++c) w.f32(h.heights[r][c]);
            }
            break;
        }
    }
}

// Sets the layout that get_body reads and MIN_BODY_BYTES counts: 27 four-byte values, then the
// shape, then 4 more four-byte values and the 8-byte handle.
void put_body(Writer& w, const Body& b) {
    w.vec3(b.position);
    w.quat(b.orientation);
    w.vec3(b.linear_velocity);
    w.vec3(b.angular_velocity);
    w.f32(b.mass);
    w.f32(b.inv_mass);
    w.vec3(b.inertia);
    w.vec3(b.inv_inertia);
    w.vec3(b.force);
    w.vec3(b.torque);
    put_shape(w, b.shape);
    w.f32(b.restitution);
    w.f32(b.friction);
    w.f32(b.sleep_timer);
    w.i32(b.sleeping);
    w.u64(b.handle);
}

// The joint parameters go out as raw 32-bit words, so they round-trip bit for bit whatever each
// joint kind makes of them. The fixed-length params and impulse arrays give every joint the same
// size, JOINT_BYTES.
void put_joint(Writer& w, const Joint& j) {
    w.u64(j.body_a);
    w.u64(j.body_b);
    w.i32(j.type);
    w.vec3(j.anchor_a);
    w.vec3(j.anchor_b);
    for (uint32_t word : j.params.words) w.u32(word);
    w.u64(j.handle);
    w.quat(j.reference);
    for (float impulse : j.impulses) w.f32(impulse);
}

// Takes 40 bytes per entry: two 8-byte handles, key, feature, normal impulse and a 12-byte
// friction impulse. This is the CACHE_ENTRY_BYTES the loaders check counts against.
void put_cache_entry(Writer& w, const ContactCacheEntry& e) {
    w.u64(e.a);
    w.u64(e.b);
    w.u32(e.key);
    w.u32(e.feature);
    w.f32(e.normal_impulse);
    w.vec3(e.friction_impulse);
}

void put_joint_impulses(Writer& w, const JointImpulseRecord& r) {
    w.u64(r.handle);
    for (float impulse : r.impulses) w.f32(impulse);
}

// Takes 60 bytes per record (handle, position, orientation and both velocities), which is
// SNAPSHOT_RECORD_BYTES on the reading side.
void put_snapshot_record(Writer& w, const SnapshotRecord& r) {
    w.u64(r.handle);
    w.vec3(r.position);
    w.quat(r.orientation);
    w.vec3(r.linear_velocity);
    w.vec3(r.angular_velocity);
}

// Writes only the pairs. The count went out earlier with the world's other counts, and capacity is
// not saved at all.
void put_pairs(Writer& w, const BodyPairList& list) {
    for (int32_t i = 0; i < list.count; ++i) {
        w.u64(list.items[i].a);
        w.u64(list.items[i].b);
    }
}

// The header's generation and free-slot arrays; which slot each live record sits in is
// read back from the records' own handles.
void put_handle_table(Writer& w, const HandleTable& table) {
    // Writes one generation per slot, slot_count of them, so no per-entry length is needed.
    for (int32_t s = 0; s < table.slot_count; ++s) w.u32(table.generation[s]);
    for (int32_t i = 0; i < table.free_count; ++i) w.i32(table.free_slots[i]);
}

// Writes the settings first, then every count, then the sections in a fixed order: body table,
// bodies, joint table, joints, the three pair lists and the contact cache. archive_load_world
// reads them back in exactly this order.
void put_world(Writer& w, const World& world) {
    w.vec3(world.gravity);
    w.i32(world.solver);
    w.i32(world.solver_iterations);
    w.i32(world.sleeping_enabled);
    w.f32(world.sleep_linear_threshold);
    w.f32(world.sleep_angular_threshold);
    w.f32(world.sleep_time_threshold);
    // Every count first, so a loader can check them all against the size before it
    // allocates anything.
    w.i32(world.body_handles.slot_count);
    w.i32(world.body_handles.free_count);
    w.i32(world.body_count);
    w.i32(world.joint_handles.slot_count);
    w.i32(world.joint_handles.free_count);
    w.i32(world.joint_count);
    w.i32(world.previous_pairs.count);
    w.i32(world.contacts_began.count);
    w.i32(world.contacts_ended.count);
    w.i32(world.contact_cache.count);
    put_handle_table(w, world.body_handles);
    for (int32_t i = 0; i < world.body_count; ++i) put_body(w, world.bodies[i]);
    put_handle_table(w, world.joint_handles);
    for (int32_t i = 0; i < world.joint_count; ++i) put_joint(w, world.joints[i]);
    put_pairs(w, world.previous_pairs);
    put_pairs(w, world.contacts_began);
    put_pairs(w, world.contacts_ended);
    for (int32_t i = 0; i < world.contact_cache.count; ++i) put_cache_entry(w, world.contact_cache.items[i]);
}

// The mover's shape can be any type put_shape writes, so its size varies; get_mover checks the
// flag, skin width and iteration count when reading them back.
void put_mover(Writer& w, const CharacterMover& m) {
    w.vec3(m.position);
    put_shape(w, m.shape);
    w.vec3(m.velocity);
    w.i32(m.is_grounded);
    w.f32(m.skin_width);
    w.i32(m.max_slide_iterations);
    w.f32(m.ground_normal_min_y);
}

// Writes three counts, then three fixed-size arrays, so the payload is exactly 12 bytes plus 60
// per record, 40 per contact and JOINT_IMPULSE_BYTES per joint. archive_snapshot_counts checks
// that total before anything is read.
void put_snapshot(Writer& w, const SnapshotArchive& s) {
    w.i32(s.record_count);
    w.i32(s.contact_count);
    w.i32(s.joint_count);
    for (int32_t i = 0; i < s.record_count; ++i) put_snapshot_record(w, s.records[i]);
    for (int32_t i = 0; i < s.contact_count; ++i) put_cache_entry(w, s.contacts[i]);
    for (int32_t i = 0; i < s.joint_count; ++i) put_joint_impulses(w, s.joints[i]);
}

// Sizes the payload, then writes header and payload when they fit.
template <typename Put>
size_t save(ArchiveKind kind, Put put, uint8_t* out, size_t capacity) {
    // The first pass writes nothing and only sums sizes. Because put runs twice, it has to produce
    // the same bytes both times.
    Writer counter{nullptr, 0};
    put(counter);
    const size_t total = ARCHIVE_HEADER_SIZE + counter.size;
    // With no buffer, or one too small, nothing is written and the required size is returned, so a
    // caller can size its buffer with a null call and then call again. A capacity of exactly total
    // is enough.
    if (out == nullptr || capacity < total) return total;
    // The payload goes in first, after a gap left for the header, because the header's checksum is
    // taken over the payload bytes.
    Writer payload{out + ARCHIVE_HEADER_SIZE, 0};
    put(payload);
    Writer header{out, 0};
    header.bytes(MAGIC, sizeof MAGIC);
    header.u32(ARCHIVE_VERSION);
    header.u32(kind);
    header.u64(counter.size);
    header.u32(archive_crc32(out + ARCHIVE_HEADER_SIZE, counter.size));
    // The reserved word is always zero; archive_open rejects an archive whose reserved word is
    // anything else.
    header.u32(0);
    return total;
}

// ---- reading ---------------------------------------------------------------------------

// A cursor that never passes `end`: a read past it sets `failed` and yields zeros, so a
// loader checks once at the end of a record instead of after every field.
struct Reader {
    // Points at the next unread byte. take advances it only on a successful read, so after a
    // failure it stays where the failing read began.
    const uint8_t* p;
    const uint8_t* end;
    // Once set, every later take fails too, even when enough bytes remain, so reading never
    // resumes from a misaligned position.
    bool failed;
    const char* detail;  // the first invariant found broken

    // p never passes end, so this difference is never negative.
    size_t left() const { return static_cast<size_t>(end - p); }
    bool take(void* out, size_t n) {
        // Zero-fills the destination so callers get defined values they can carry on with, and
        // loaders test failed only at the end.
        if (failed || left() < n) {
            failed = true;
            std::memset(out, 0, n);
            return false;
        }
        std::memcpy(out, p, n);
        p += n;
        return true;
    }
    uint32_t u32() {
        uint8_t b[4];
        take(b, 4);
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
               (static_cast<uint32_t>(b[3]) << 24);
    }
    uint64_t u64() {
        // lo is read in its own statement because the evaluation order of the two operands of | is
        // unspecified; this keeps the low word first, as Writer::u64 wrote it.
        const uint64_t lo = u32();
        return lo | (static_cast<uint64_t>(u32()) << 32);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32() { return std::bit_cast<float>(u32()); }
    Vec3 vec3() {
        Vec3 v;
        v.x = f32();
        v.y = f32();
        v.z = f32();
        return v;
    }
    Quat quat() {
        Quat q;
        q.x = f32();
        q.y = f32();
        q.z = f32();
        q.w = f32();
        return q;
    }
    // Records a broken invariant (the first one wins) and stops all further reading.
    void corrupt(const char* what) {
        // Keeping only the first detail reports the earliest broken field rather than some later
        // one read from already-bad data.
        if (detail == nullptr) detail = what;
        failed = true;
    }
    // A count in [lo, hi]; 0 after a failure.
    int32_t count(int32_t lo, int32_t hi, const char* what) {
        const int32_t n = i32();
        // Returns 0 on failure, so any loop bounded by this count runs no iterations, and a fixed
        // array sized by hi cannot be overrun.
        if (failed) return 0;
        // For example, count(0, 8, ...) reading 9 records the detail and returns 0.
        if (n < lo || n > hi) {
            corrupt(what);
            return 0;
        }
        return n;
    }
};

// Fewest bytes each record takes in an archive: a count above left / min cannot be real.
constexpr size_t MIN_SHAPE_BYTES = 4 + 16;  // a sphere
// Counts 27 four-byte fields before the shape and 4 after it, the 20-byte sphere and the 8-byte
// handle: 124 + 20 + 8 = 152. A body count above left / 152 therefore cannot fit.
constexpr size_t MIN_BODY_BYTES = 4 * (3 + 4 + 3 + 3 + 2 + 3 * 4 + 4) + MIN_SHAPE_BYTES + 8;
// Every joint has exactly this size: two handles, type, two anchors, the parameter words, handle,
// reference quaternion and one impulse per row.
constexpr size_t JOINT_BYTES = 8 + 8 + 4 + 24 + 4 * JOINT_PARAMETER_WORDS + 8 + 16 + 4 * JOINT_MAX_ROWS;
// 8 + 8 + 4 + 4 + 4 + 12 = 40 bytes, matching put_cache_entry.
constexpr size_t CACHE_ENTRY_BYTES = 8 + 8 + 4 + 4 + 4 + 12;
constexpr size_t JOINT_IMPULSE_BYTES = 8 + 4 * JOINT_MAX_ROWS;
// 8 + 12 + 16 + 12 + 12 = 60 bytes, matching put_snapshot_record.
constexpr size_t SNAPSHOT_RECORD_BYTES = 8 + 12 + 16 + 12 + 12;
constexpr size_t PAIR_BYTES = 16;

void get_box(Reader& r, Box& box) {
    box.center = r.vec3();
    box.half_extents = r.vec3();
    box.orientation = r.quat();
    box.kind = r.i32();
    // Accepts only the two known box kinds; the other fields are taken as read.
    if (box.kind != BOX_KIND_AABB && box.kind != BOX_KIND_OBB) r.corrupt("a box kind out of range");
}

void get_sphere(Reader& r, SphereShape& sphere) {
    sphere.center = r.vec3();
    sphere.radius = r.f32();
}

void get_capsule(Reader& r, CapsuleShape& capsule) {
    capsule.center = r.vec3();
    capsule.orientation = r.quat();
    capsule.radius = r.f32();
    capsule.half_height = r.f32();
}

void get_hull(Reader& r, HullShape& hull) {
    hull.center = r.vec3();
    hull.orientation = r.quat();
    // The cap of HULL_MAX_VERTICES bounds the loop that fills the fixed vertices array.
    hull.vertex_count = r.count(0, HULL_MAX_VERTICES, "a hull vertex count out of range");
    for (int32_t i = 0; i < hull.vertex_count; ++i) hull.vertices[i] = r.vec3();
}

// Accepts only box, sphere, capsule and hull. On anything else it returns before setting
// leaf.type, so the child keeps the zero it started with.
void get_leaf(Reader& r, LeafShape& leaf) {
    const int32_t type = r.i32();
    switch (type) {
        case SHAPE_BOX: get_box(r, leaf.box); break;
        case SHAPE_SPHERE: get_sphere(r, leaf.sphere); break;
        case SHAPE_CAPSULE: get_capsule(r, leaf.capsule); break;
        case SHAPE_HULL: get_hull(r, leaf.hull); break;
        default: r.corrupt("a compound child of a kind compounds cannot hold"); return;
    }
    leaf.type = static_cast<ShapeType>(type);
}

// Fills a zeroed shape.
void get_shape(Reader& r, Shape& shape) {
    const int32_t type = r.i32();
    switch (type) {
        case SHAPE_BOX: get_box(r, shape.box); break;
        case SHAPE_SPHERE: get_sphere(r, shape.sphere); break;
        case SHAPE_CAPSULE: get_capsule(r, shape.capsule); break;
        case SHAPE_HULL: get_hull(r, shape.hull); break;
        case SHAPE_COMPOUND: {
            CompoundShape& c = shape.compound;
            c.center = r.vec3();
            c.orientation = r.quat();
            c.child_count = r.count(0, COMPOUND_MAX_CHILDREN, "a compound child count out of range");
            // The extra !r.failed test ends the loop at the first failed child instead of reading
            // zeros for every child left.
            for (int32_t i = 0; i < c.child_count && !r.failed; ++i) {
                c.children[i].local_position = r.vec3();
                c.children[i].local_orientation = r.quat();
                get_leaf(r, c.children[i].leaf);
            }
            break;
        }
        case SHAPE_MESH: {
            MeshShape& m = shape.mesh;
            m.center = r.vec3();
            m.orientation = r.quat();
            m.triangle_count = r.count(0, MESH_MAX_TRIANGLES, "a mesh triangle count out of range");
            for (int32_t i = 0; i < m.triangle_count; ++i) {
                for (Vec3& v : m.triangles[i].v) v = r.vec3();
            }
            break;
        }
        case SHAPE_HEIGHTFIELD: {
            HeightFieldShape& h = shape.heightfield;
            h.center = r.vec3();
            h.orientation = r.quat();
            h.cell_size = r.f32();
            // Requires at least one row, while columns may be zero; both are capped by the
            // HEIGHTFIELD_MAX constants, which also bound the loop below.
            h.rows = r.count(1, HEIGHTFIELD_MAX_ROWS, "a height field row count out of range");
            h.cols = r.count(0, HEIGHTFIELD_MAX_COLS, "a height field column count out of range");
            for (int32_t row = 0; row < h.rows; ++row) {
                for (int32_t col = 0; col < h.cols; ++col) h.heights[row][col] = r.f32();
            }
            break;
        }
        // The type tag is set only after a known case, so an unknown tag leaves the shape zeroed
        // and corrupt records why.
        default: r.corrupt("a shape type out of range"); return;
    }
    shape.type = static_cast<ShapeType>(type);
}

void get_body(Reader& r, Body& b) {
    b.position = r.vec3();
    b.orientation = r.quat();
    b.linear_velocity = r.vec3();
    b.angular_velocity = r.vec3();
    b.mass = r.f32();
    b.inv_mass = r.f32();
    b.inertia = r.vec3();
    b.inv_inertia = r.vec3();
    b.force = r.vec3();
    b.torque = r.vec3();
    // A shape's size depends on its type, so the fields after it can be found only by reading the
    // shape through.
    get_shape(r, b.shape);
    b.restitution = r.f32();
    b.friction = r.f32();
    b.sleep_timer = r.f32();
    b.sleeping = r.i32();
    // The flag is checked but kept as read; load_record and the world loader discard the record
    // once the reader has failed.
    if (b.sleeping != 0 && b.sleeping != 1) r.corrupt("a sleep flag other than 0 or 1");
    b.handle = r.u64();
}

void get_joint(Reader& r, Joint& j) {
    j.body_a = r.u64();
    j.body_b = r.u64();
    const int32_t type = r.i32();
    // An out-of-range kind is still stored, but the reader is marked failed, so the joint never
    // leaves the loader.
    if (type < JOINT_DISTANCE || type > JOINT_PARALLEL) r.corrupt("a joint kind out of range");
    j.type = static_cast<JointType>(type);
    j.anchor_a = r.vec3();
    j.anchor_b = r.vec3();
    for (uint32_t& word : j.params.words) word = r.u32();
    j.handle = r.u64();
    j.reference = r.quat();
    for (float& impulse : j.impulses) impulse = r.f32();
}

void get_cache_entry(Reader& r, ContactCacheEntry& e) {
    e.a = r.u64();
    e.b = r.u64();
    e.key = r.u32();
    e.feature = r.u32();
    e.normal_impulse = r.f32();
    e.friction_impulse = r.vec3();
}

void get_joint_impulses(Reader& r, JointImpulseRecord& rec) {
    rec.handle = r.u64();
    for (float& impulse : rec.impulses) impulse = r.f32();
}

void get_snapshot_record(Reader& r, SnapshotRecord& rec) {
    rec.handle = r.u64();
    rec.position = r.vec3();
    rec.orientation = r.quat();
    rec.linear_velocity = r.vec3();
    rec.angular_velocity = r.vec3();
}

void get_mover(Reader& r, CharacterMover& m) {
    m.position = r.vec3();
    get_shape(r, m.shape);
    m.velocity = r.vec3();
    m.is_grounded = r.i32();
    if (m.is_grounded != 0 && m.is_grounded != 1) r.corrupt("a grounded flag other than 0 or 1");
    m.skin_width = r.f32();
    if (m.skin_width < 0.0f) r.corrupt("a negative skin width");
    m.max_slide_iterations = r.i32();
    if (m.max_slide_iterations < 1) r.corrupt("a slide iteration count below 1");
    m.ground_normal_min_y = r.f32();
}

// Fills problem only when the caller passed one and always returns STATUS_INVALID_ARGUMENT, so
// every archive fault maps to one status while problem carries the reason. Only the version check
// passes a version.
Status fail(ArchiveProblem* problem, ArchiveError error, const char* detail = nullptr, uint32_t version = 0) {
    if (problem != nullptr) *problem = ArchiveProblem{error, version, detail};
    return STATUS_INVALID_ARGUMENT;
}

// Frames the payload of an archive of `kind`.
Status open_payload(const uint8_t* data, size_t size, ArchiveKind kind, Reader* payload, ArchiveProblem* problem) {
    ArchiveKind found;
    // archive_open has already required the payload length to equal size minus the header, so the
    // reader built below ends exactly at the payload's end.
    const Status status = archive_open(data, size, &found, problem);
    if (status != STATUS_OK) return status;
    // Refuses a well-formed archive of another kind, for example a saved body offered as a shape.
    if (found != kind) return fail(problem, ARCHIVE_ERROR_KIND);
    *payload = Reader{data + ARCHIVE_HEADER_SIZE, data + size, false, nullptr};
    return STATUS_OK;
}

// A record must use its payload exactly.
Status finish(const Reader& r, ArchiveProblem* problem) {
    // A recorded invariant outranks truncation, because a bad value can itself send the reads
    // after it past the end.
    if (r.detail != nullptr) return fail(problem, ARCHIVE_ERROR_CORRUPT, r.detail);
    if (r.failed) return fail(problem, ARCHIVE_ERROR_CORRUPT, "a record runs past the end of the payload");
    // With every record read, the payload must be used to the last byte.
    if (r.left() != 0) return fail(problem, ARCHIVE_ERROR_CORRUPT, "bytes left over after the last record");
    return STATUS_OK;
}

// Rebuilds a handle table from the live records' handles and the saved free list. Every
// slot must be live exactly once or free exactly once, with the generation on record.
template <typename Record>
const char* load_handle_table(HandleTable& table, const uint32_t* generations, const int32_t* free_slots,
                              int32_t slot_count, int32_t free_count, const Record* records, int32_t count) {
    // Every slot starts unclaimed (-2). Live records then claim slots with their index and
    // free-list entries with -1, and any second claim on a slot is refused.
    for (int32_t s = 0; s < slot_count; ++s) {
        table.generation[s] = generations[s];
        table.index_of_slot[s] = -2;  // unclaimed
    }
    for (int32_t i = 0; i < count; ++i) {
        // Each handle carries a slot and a generation. A record whose handle names slot 3 needs
        // slot 3 unclaimed and generation[3] equal to the handle's generation.
        const uint32_t slot = handle_slot(records[i].handle);
        if (slot >= static_cast<uint32_t>(slot_count)) return "a handle names a slot the table does not have";
        if (table.index_of_slot[slot] != -2) return "two records share a handle slot";
        if (table.generation[slot] != handle_generation(records[i].handle)) return "a handle's generation is stale";
        table.index_of_slot[slot] = i;
    }
    for (int32_t k = 0; k < free_count; ++k) {
        const int32_t slot = free_slots[k];
        if (slot < 0 || slot >= slot_count) return "a free slot out of range";
        if (table.index_of_slot[slot] != -2) return "a free slot that is live or listed twice";
        // A free slot resolves nothing: its generation already moved past every handle
        // that named it, and -1 keeps it that way for any handle that claims otherwise.
        table.index_of_slot[slot] = -1;
        table.free_slots[k] = slot;
    }
    // Both loops claimed distinct slots, and archive_load_world has already required free_count ==
    // slot_count - count, so by now every slot is live or free and none is left at -2.
    table.slot_count = slot_count;
    table.free_count = free_count;
    return nullptr;
}

template <typename T>
bool allocate(const Allocator& alloc, T*& array, int32_t n) {
    // A count of zero or less allocates nothing and leaves the pointer as it was, null in every
    // caller here, which release_scratch skips.
    if (n <= 0) return true;
    // n is at most left / bytes_each for its record, so the request stays proportional to the
    // archive's size.
    void* p = alloc.reallocate(alloc.context, nullptr, static_cast<size_t>(n) * sizeof(T));
    array = static_cast<T*>(p);
    return p != nullptr;
}

bool load_pairs(Reader& r, BodyPairList& list, int32_t n, const Allocator& alloc) {
    // Returns false only when allocation fails; a short read is left for the caller to catch
    // through r.failed.
    if (!allocate(alloc, list.items, n)) return false;
    list.capacity = n;
    for (int32_t i = 0; i < n; ++i) {
        list.items[i].a = r.u64();
        list.items[i].b = r.u64();
    }
    // After a failed read the list keeps its storage but reports no pairs.
    list.count = r.failed ? 0 : n;
    return true;
}

}  // namespace

// Starts from all ones and inverts at the end, folding in each byte with one lookup indexed by the
// low byte of the running value xor the data byte. An empty input gives 0.
uint32_t archive_crc32(const uint8_t* data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = CRC_TABLE[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

const char* archive_error_text(ArchiveError error) {
    switch (error) {
        case ARCHIVE_ERROR_NONE: return "no error";
        case ARCHIVE_ERROR_NOT_AN_ARCHIVE: return "not rodoviz saved state";
        case ARCHIVE_ERROR_VERSION: return "saved by another format version";
        case ARCHIVE_ERROR_KIND: return "holds another kind of object";
        case ARCHIVE_ERROR_TRUNCATED: return "truncated";
        case ARCHIVE_ERROR_TRAILING: return "extra bytes after the saved state";
        case ARCHIVE_ERROR_CHECKSUM: return "checksum mismatch (the bytes were changed)";
        case ARCHIVE_ERROR_CORRUPT: return "corrupted";
    }
    // Reached only for a value outside the enumerators, which gets the generic text.
    return "corrupted";
}

size_t archive_save_shape(const Shape& shape, uint8_t* out, size_t capacity) {
    // Returns the full archive size, header included, whether or not anything was written.
    return save(ARCHIVE_SHAPE, [&](Writer& w) { put_shape(w, shape); }, out, capacity);
}

size_t archive_save_body(const Body& body, uint8_t* out, size_t capacity) {
    return save(ARCHIVE_BODY, [&](Writer& w) { put_body(w, body); }, out, capacity);
}

size_t archive_save_mover(const CharacterMover& mover, uint8_t* out, size_t capacity) {
    return save(ARCHIVE_MOVER, [&](Writer& w) { put_mover(w, mover); }, out, capacity);
}

size_t archive_save_snapshot(const SnapshotArchive& snapshot, uint8_t* out, size_t capacity) {
    return save(ARCHIVE_SNAPSHOT, [&](Writer& w) { put_snapshot(w, snapshot); }, out, capacity);
}

size_t archive_save_world(const World& world, uint8_t* out, size_t capacity) {
    return save(ARCHIVE_WORLD, [&](Writer& w) { put_world(w, world); }, out, capacity);
}

Status archive_open(const uint8_t* data, size_t size, ArchiveKind* kind, ArchiveProblem* problem) {
    // Checked first so that arbitrary bytes report "not an archive" rather than some header fault.
    if (data == nullptr || size < sizeof MAGIC || std::memcmp(data, MAGIC, sizeof MAGIC) != 0) {
        return fail(problem, ARCHIVE_ERROR_NOT_AN_ARCHIVE);
    }
    // Bytes that start right but stop inside the header are reported as truncated, not as foreign.
    if (size < ARCHIVE_HEADER_SIZE) return fail(problem, ARCHIVE_ERROR_TRUNCATED);
    Reader header{data + sizeof MAGIC, data + ARCHIVE_HEADER_SIZE, false, nullptr};
    const uint32_t version = header.u32();
    const uint32_t found = header.u32();
    const uint64_t length = header.u64();
    const uint32_t checksum = header.u32();
    const uint32_t reserved = header.u32();
    // Version is checked before length and checksum, so an archive of another format version
    // reports that version rather than a misleading size or checksum failure.
    if (version != ARCHIVE_VERSION) return fail(problem, ARCHIVE_ERROR_VERSION, nullptr, version);
    // Cannot wrap, because size is at least ARCHIVE_HEADER_SIZE here.
    const uint64_t available = size - ARCHIVE_HEADER_SIZE;
    if (length > available) return fail(problem, ARCHIVE_ERROR_TRUNCATED);
    if (length < available) return fail(problem, ARCHIVE_ERROR_TRAILING);
    // The checksum covers only the payload; the header's own fields are checked one by one.
    if (archive_crc32(data + ARCHIVE_HEADER_SIZE, static_cast<size_t>(length)) != checksum) {
        return fail(problem, ARCHIVE_ERROR_CHECKSUM);
    }
    // Checked after the checksum, so a changed payload reports as a checksum mismatch first.
    if (reserved != 0) return fail(problem, ARCHIVE_ERROR_CORRUPT, "a reserved header field is not zero");
    if (found < ARCHIVE_SHAPE || found > ARCHIVE_WORLD) {
        return fail(problem, ARCHIVE_ERROR_CORRUPT, "an unknown kind of object");
    }
    *kind = static_cast<ArchiveKind>(found);
    return STATUS_OK;
}

// Frames an archive of `kind`, reads one record with get(reader, record) into a zeroed T,
// and hands it out only when the whole payload was read and sound.
template <typename T, typename Get>
Status load_record(const uint8_t* data, size_t size, ArchiveKind kind, T* out, ArchiveProblem* problem, Get get) {
    Reader r{};
    if (Status s = open_payload(data, size, kind, &r, problem); s != STATUS_OK) return s;
    // The record is read into a zeroed local and copied out only after finish succeeds, so out is
    // untouched whenever loading fails.
    T record{};
    get(r, record);
    if (Status s = finish(r, problem); s != STATUS_OK) return s;
    *out = record;
    return STATUS_OK;
}

Status archive_load_shape(const uint8_t* data, size_t size, Shape* out, ArchiveProblem* problem) {
    return load_record(data, size, ARCHIVE_SHAPE, out, problem, get_shape);
}

Status archive_load_body(const uint8_t* data, size_t size, Body* out, ArchiveProblem* problem) {
    return load_record(data, size, ARCHIVE_BODY, out, problem, [](Reader& r, Body& body) {
        get_body(r, body);
        // A body loaded on its own has to carry BODY_HANDLE_NONE, since any other handle names a
        // slot in a world's table.
        if (!r.failed && body.handle != BODY_HANDLE_NONE) r.corrupt("a body outside any world with a world's handle");
    });
}

Status archive_load_mover(const uint8_t* data, size_t size, CharacterMover* out, ArchiveProblem* problem) {
    return load_record(data, size, ARCHIVE_MOVER, out, problem, get_mover);
}

Status archive_snapshot_counts(const uint8_t* data, size_t size, SnapshotCounts* counts, ArchiveProblem* problem) {
    Reader r{};
    if (Status s = open_payload(data, size, ARCHIVE_SNAPSHOT, &r, problem); s != STATUS_OK) return s;
    // Bounded above only by INT32_MAX here; the exact size check below is what ties the counts to
    // the payload.
    const int32_t records = r.count(0, INT32_MAX, "a negative record count");
    const int32_t contacts = r.count(0, INT32_MAX, "a negative contact count");
    const int32_t joints = r.count(0, INT32_MAX, "a negative joint count");
    if (r.detail != nullptr) return fail(problem, ARCHIVE_ERROR_CORRUPT, r.detail);
    if (r.failed) return fail(problem, ARCHIVE_ERROR_CORRUPT, "a record runs past the end of the payload");
    // Computed in 64 bits so that three counts near INT32_MAX cannot wrap. For example, 2 records,
    // 1 contact and no joints need 2 * 60 + 40 = 160 bytes after the counts, no more and no less.
    const uint64_t need = static_cast<uint64_t>(records) * SNAPSHOT_RECORD_BYTES +
                          static_cast<uint64_t>(contacts) * CACHE_ENTRY_BYTES +
                          static_cast<uint64_t>(joints) * JOINT_IMPULSE_BYTES;
    if (need != r.left()) return fail(problem, ARCHIVE_ERROR_CORRUPT, "counts that do not match the payload's size");
    *counts = SnapshotCounts{records, contacts, joints};
    return STATUS_OK;
}

Status archive_load_snapshot(const uint8_t* data, size_t size, SnapshotRecord* records, ContactCacheEntry* contacts,
                             JointImpulseRecord* joints, ArchiveProblem* problem) {
    SnapshotCounts counts;
    if (Status s = archive_snapshot_counts(data, size, &counts, problem); s != STATUS_OK) return s;
    // Starts past the 12 bytes of the three counts already read. The caller's arrays must hold at
    // least the counts archive_snapshot_counts reports.
    Reader r{data + ARCHIVE_HEADER_SIZE + 12, data + size, false, nullptr};
    for (int32_t i = 0; i < counts.records; ++i) get_snapshot_record(r, records[i]);
    for (int32_t i = 0; i < counts.contacts; ++i) get_cache_entry(r, contacts[i]);
    for (int32_t i = 0; i < counts.joints; ++i) get_joint_impulses(r, joints[i]);
    return finish(r, problem);
}

Status archive_load_world(const uint8_t* data, size_t size, World& out, const Allocator& alloc,
                          ArchiveProblem* problem) {
    // Cleared first so that every return before world_init_with_allocator leaves out all zeros.
    std::memset(static_cast<void*>(&out), 0, sizeof out);
    Reader r{};
    if (Status s = open_payload(data, size, ARCHIVE_WORLD, &r, problem); s != STATUS_OK) return s;
    const Vec3 gravity = r.vec3();
    const int32_t solver = r.i32();
    // A broken setting marks the reader but reading goes on, and the first detail is reported once
    // the counts have been read.
    if (solver != WORLD_SOLVER_SIMPLE && solver != WORLD_SOLVER_STABLE) r.corrupt("a solver out of range");
    const int32_t solver_iterations = r.i32();
    if (solver_iterations < 1) r.corrupt("a solver iteration count below 1");
    const int32_t sleeping_enabled = r.i32();
    if (sleeping_enabled != 0 && sleeping_enabled != 1) r.corrupt("a sleeping flag other than 0 or 1");
    const float sleep_linear = r.f32();
    const float sleep_angular = r.f32();
    const float sleep_time = r.f32();
    // Counts are bounded by the bytes left, so nothing below allocates more than a small
    // multiple of the archive's own size.
    const size_t left = r.left();
    auto bounded = [&](size_t bytes_each, const char* what) {
        // For example, with 1000 bytes left the body count may be at most 1000 / 152 = 6 and a
        // slot count at most 250; the min keeps the bound representable as int32_t.
        return r.count(0, static_cast<int32_t>(std::min<size_t>(left / bytes_each, INT32_MAX)), what);
    };
    const int32_t body_slots = bounded(4, "a body slot count out of range");
    const int32_t body_free = bounded(4, "a free body slot count out of range");
    const int32_t body_count = bounded(MIN_BODY_BYTES, "a body count out of range");
    const int32_t joint_slots = bounded(4, "a joint slot count out of range");
    const int32_t joint_free = bounded(4, "a free joint slot count out of range");
    const int32_t joint_count = bounded(JOINT_BYTES, "a joint count out of range");
    const int32_t previous_count = bounded(PAIR_BYTES, "a contact pair count out of range");
    const int32_t began_count = bounded(PAIR_BYTES, "a contact pair count out of range");
    const int32_t ended_count = bounded(PAIR_BYTES, "a contact pair count out of range");
    const int32_t cache_count = bounded(CACHE_ENTRY_BYTES, "a contact cache count out of range");
    // Every slot is live or free, so the free count must equal slots minus live records: 5 body
    // slots holding 3 bodies need exactly 2 free slots.
    if (!r.failed && (body_free != body_slots - body_count || joint_free != joint_slots - joint_count)) {
        r.corrupt("free slot counts that do not match the live records");
    }
    // Returns through finish so that a broken count or setting is reported with its detail while
    // out is still the zeroed struct.
    if (r.failed) return finish(r, problem);

    // The world itself, sized for what the archive holds (at least what world_init gives).
    int32_t cap = 4;
    // cap is the largest of the four counts and never below 4, so the one size given to
    // world_init_with_allocator is no smaller than any slot table or record array filled below.
    for (int32_t n : {body_slots, body_count, joint_slots, joint_count}) cap = n > cap ? n : cap;
    // An init failure is reported as out of memory, with problem left unset.
    if (world_init_with_allocator(out, gravity, cap, alloc) != STATUS_OK) return STATUS_OUT_OF_MEMORY;
    uint32_t* generations = nullptr;
    int32_t* free_slots = nullptr;
    ContactCacheEntry* cache = nullptr;
    // Every exit after this point releases these scratch arrays; null pointers, whether
    // zero-length or never allocated, are skipped.
    auto release_scratch = [&] {
        for (void* p : {static_cast<void*>(generations), static_cast<void*>(free_slots), static_cast<void*>(cache)}) {
            if (p != nullptr) alloc.release(alloc.context, p);
        }
    };
    // Every error after init destroys the partly loaded world before returning.
    auto out_of_memory = [&] {
        release_scratch();
        world_destroy(out);
        return STATUS_OUT_OF_MEMORY;
    };
    auto corrupt = [&](const char* detail) {
        release_scratch();
        world_destroy(out);
        return fail(problem, ARCHIVE_ERROR_CORRUPT, detail);
    };
    // One pair of scratch arrays serves both tables, so each is sized for the larger of the two,
    // and the joint pass overwrites what the body pass left.
    const int32_t most_slots = body_slots > joint_slots ? body_slots : joint_slots;
    const int32_t most_free = body_free > joint_free ? body_free : joint_free;
    if (!allocate(alloc, generations, most_slots) || !allocate(alloc, free_slots, most_free)) return out_of_memory();

    out.solver = static_cast<WorldSolver>(solver);
    out.solver_iterations = solver_iterations;
    out.sleeping_enabled = sleeping_enabled;
    out.sleep_linear_threshold = sleep_linear;
    out.sleep_angular_threshold = sleep_angular;
    out.sleep_time_threshold = sleep_time;

    // Follows put_world's order: the body table's generations and free list, then the bodies,
    // before anything about joints.
    for (int32_t s = 0; s < body_slots; ++s) generations[s] = r.u32();
    for (int32_t k = 0; k < body_free; ++k) free_slots[k] = r.i32();
    // Each body starts from Body{} because get_shape expects a zeroed shape; the loop ends at the
    // first failed read.
    for (int32_t i = 0; i < body_count && !r.failed; ++i) {
        out.bodies[i] = Body{};
        get_body(r, out.bodies[i]);
    }
    if (r.failed) return corrupt(r.detail != nullptr ? r.detail : "a record runs past the end of the payload");
    out.body_count = body_count;
    if (const char* bad = load_handle_table(out.body_handles, generations, free_slots, body_slots, body_free,
                                            out.bodies, body_count)) {
        return corrupt(bad);
    }

    for (int32_t s = 0; s < joint_slots; ++s) generations[s] = r.u32();
    for (int32_t k = 0; k < joint_free; ++k) free_slots[k] = r.i32();
    for (int32_t i = 0; i < joint_count && !r.failed; ++i) {
        out.joints[i] = Joint{};
        get_joint(r, out.joints[i]);
    }
    if (r.failed) return corrupt(r.detail != nullptr ? r.detail : "a record runs past the end of the payload");
    out.joint_count = joint_count;
    if (const char* bad = load_handle_table(out.joint_handles, generations, free_slots, joint_slots, joint_free,
                                            out.joints, joint_count)) {
        return corrupt(bad);
    }
    // The solvers take a joint's two bodies as live and distinct.
    for (int32_t i = 0; i < joint_count; ++i) {
        const Joint& j = out.joints[i];
        // Runs only after the body handle table is rebuilt, since world_body_index resolves each
        // joint's handles against the loaded world; a negative index is treated as a missing body.
        if (world_body_index(out, j.body_a) < 0 || world_body_index(out, j.body_b) < 0) {
            return corrupt("a joint names a body the world does not have");
        }
        if (j.body_a == j.body_b) return corrupt("a joint joins a body to itself");
    }

    // Each pair list gets storage sized to its count. An allocation failure here frees everything,
    // while a short read is caught after the cache.
    if (!load_pairs(r, out.previous_pairs, previous_count, alloc) ||
        !load_pairs(r, out.contacts_began, began_count, alloc) || !load_pairs(r, out.contacts_ended, ended_count, alloc)) {
        return out_of_memory();
    }
    if (!allocate(alloc, cache, cache_count)) return out_of_memory();
    // The cache is read into scratch first because contact_cache_assign takes the whole array in
    // one call.
    for (int32_t i = 0; i < cache_count; ++i) get_cache_entry(r, cache[i]);
    if (r.failed) return corrupt("a record runs past the end of the payload");
    // With every section read, any bytes still left mean the counts and the payload disagree.
    if (r.left() != 0) return corrupt("bytes left over after the last record");
    // Sorted again here: the step finds its warm start by binary search.
    if (cache_count > 0 && !contact_cache_assign(out.contact_cache, cache, static_cast<size_t>(cache_count), alloc)) {
        return out_of_memory();
    }
    // Only the scratch arrays are released; the world and its pair lists go back to the caller.
    release_scratch();
    return STATUS_OK;
}

}  // namespace cubol
