// Wireframes of every shape kind, contact and joint-anchor records for visual debugging.
// Nothing here allocates: the caller owns the buffer and learns the size by asking first.
#include "debug.hpp"

#include "compound.hpp"
#include "dispatch.hpp"
#include "mesh.hpp"

namespace cubol {

namespace {

constexpr float DEBUG_PI = 3.1415927f;
// Squared length below which the capsule's helper axis falls back to x.
constexpr float DEBUG_AXIS_EPSILON = 1e-10f;

// The shared counter: write only below capacity, count always.
void emit(DebugLine* lines, int32_t capacity, int32_t* n, Vec3 start, Vec3 end) {
    // Records are written only below capacity, but the counter always grows. A call with capacity
    // 0 therefore returns the full size, and the caller repeats the call with a buffer of that
    // size.
    if (*n < capacity) lines[*n] = DebugLine{start, end};
    ++*n;
}

void box_lines(const Box& box, DebugLine* lines, int32_t capacity, int32_t* n) {
    Vec3 corners[8];
    const Vec3 h = box.half_extents;
    // Bit 2 of k picks the x sign, bit 1 the y sign and bit 0 the z sign. For example, k=5 (binary
    // 101) gives the corner (+x, -y, +z).
    for (int k = 0; k < 8; ++k) {
        Vec3 local{(k & 4) ? h.x : -h.x, (k & 2) ? h.y : -h.y, (k & 1) ? h.z : -h.z};
        corners[k] = vec3_add(box.center, quat_rotate(box.orientation, local));
    }
    // Each edge joins two corners whose indices differ in one bit. For example, 0-1 flips z, 0-2
    // flips y and 0-4 flips x, which gives the twelve edges.
    static constexpr int edges[12][2] = {{0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3},
                                         {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};
    for (const auto& e : edges) emit(lines, capacity, n, corners[e[0]], corners[e[1]]);
}

// Draws three circles in the world XY, XZ and YZ planes, 48 segments in all.
void sphere_lines(Vec3 center, float radius, DebugLine* lines, int32_t capacity, int32_t* n) {
    const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
    debug_circle(center, X, Y, radius, lines, capacity, n);
    debug_circle(center, X, Z, radius, lines, capacity, n);
    debug_circle(center, Y, Z, radius, lines, capacity, n);
}

void capsule_lines(const CapsuleShape& capsule, DebugLine* lines, int32_t capacity, int32_t* n) {
    Segment s = capsule_segment(capsule);
    Vec3 axis = vec3_normalize(vec3_sub(s.b, s.a));
    Vec3 u = vec3_cross(axis, vec3_make(0.0f, 1.0f, 0.0f));
    // When the axis is nearly parallel to y, the cross product with y is close to zero, so x is
    // used instead. Either way u, v and the axis end up mutually perpendicular.
    if (vec3_length_squared(u) < DEBUG_AXIS_EPSILON) u = vec3_cross(axis, vec3_make(1.0f, 0.0f, 0.0f));
    u = vec3_normalize(u);
    Vec3 v = vec3_normalize(vec3_cross(axis, u));
    const float r = capsule.radius;
    // Draws a ring at each segment end and four lines between them, 16+16+4 = 36 segments. The
    // rounded caps themselves are not drawn.
    debug_circle(s.a, u, v, r, lines, capacity, n);
    debug_circle(s.b, u, v, r, lines, capacity, n);
    for (int i = 0; i < 4; ++i) {
        // i times a quarter of 2π places the four side lines at 0, 90, 180 and 270 degrees around
        // the axis.
        float theta = static_cast<float>(i) * 0.25f * 2.0f * DEBUG_PI;
        Vec3 offset = vec3_add(vec3_scale(u, cosf(theta) * r), vec3_scale(v, sinf(theta) * r));
        emit(lines, capacity, n, vec3_add(s.a, offset), vec3_add(s.b, offset));
    }
}

void hull_lines(const HullShape& hull, DebugLine* lines, int32_t capacity, int32_t* n) {
    // A hull is drawn as its world bounding box, with centre (min+max)/2 and half size
    // (max-min)/2, not as its faces.
    Aabb b = hull_aabb(hull);
    box_lines(box_make_aabb(vec3_scale(vec3_add(b.min, b.max), 0.5f), vec3_scale(vec3_sub(b.max, b.min), 0.5f)),
              lines, capacity, n);
}

void heightfield_lines(const HeightFieldShape& hf, DebugLine* lines, int32_t capacity, int32_t* n) {
    // Negative counts clamp to zero and draw nothing. Counts above the maxima are cut to them.
    const int rows = hf.rows < 0 ? 0 : (hf.rows > HEIGHTFIELD_MAX_ROWS ? HEIGHTFIELD_MAX_ROWS : hf.rows);
    const int cols = hf.cols < 0 ? 0 : (hf.cols > HEIGHTFIELD_MAX_COLS ? HEIGHTFIELD_MAX_COLS : hf.cols);
    // Each row gives cols-1 segments and each column gives rows-1. A 3-row, 4-column grid gives
    // 3·3 + 4·2 = 17 segments.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c + 1 < cols; ++c) {
            emit(lines, capacity, n, heightfield_vertex(hf, r, c), heightfield_vertex(hf, r, c + 1));
        }
    }
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r + 1 < rows; ++r) {
            emit(lines, capacity, n, heightfield_vertex(hf, r, c), heightfield_vertex(hf, r + 1, c));
        }
    }
}

void compound_lines(const CompoundShape& compound, DebugLine* lines, int32_t capacity, int32_t* n) {
    int count = compound.child_count;
    // A child count above the maximum is clamped so that compound_world_leaf is only asked for
    // indices 0..7.
    if (count > COMPOUND_MAX_CHILDREN) count = COMPOUND_MAX_CHILDREN;
    for (int i = 0; i < count; ++i) {
        LeafShape leaf = compound_world_leaf(compound, i);
        switch (leaf.type) {
            case SHAPE_SPHERE: sphere_lines(leaf.sphere.center, leaf.sphere.radius, lines, capacity, n); break;
            case SHAPE_CAPSULE: capsule_lines(leaf.capsule, lines, capacity, n); break;
            case SHAPE_HULL: hull_lines(leaf.hull, lines, capacity, n); break;
            // Box leaves land here: compound_world_leaf returns them as world boxes in leaf.box.
            default: box_lines(leaf.box, lines, capacity, n); break;
        }
    }
}

void mesh_lines(const MeshShape& mesh, DebugLine* lines, int32_t capacity, int32_t* n) {
    int count = mesh.triangle_count;
    if (count > MESH_MAX_TRIANGLES) count = MESH_MAX_TRIANGLES;
    for (int i = 0; i < count; ++i) {
        Triangle t = mesh_world_triangle(mesh, i);
        // Each triangle draws its three edges, so an edge shared by two triangles is drawn twice.
        emit(lines, capacity, n, t.v[0], t.v[1]);
        emit(lines, capacity, n, t.v[1], t.v[2]);
        emit(lines, capacity, n, t.v[2], t.v[0]);
    }
}

}  // namespace

void debug_circle(Vec3 center, Vec3 u, Vec3 v, float radius, DebugLine* lines, int32_t capacity, int32_t* n) {
    Vec3 previous = vec3_add(center, vec3_scale(u, radius));
    // Each step advances 0.0625 of a turn. Step 16 reaches 2π, back at the start point
    // center+u·radius, which closes the circle.
    for (int i = 1; i <= DEBUG_CIRCLE_SEGMENTS; ++i) {
        float theta = static_cast<float>(i) * 0.0625f * 2.0f * DEBUG_PI;
        Vec3 next = vec3_add(vec3_add(center, vec3_scale(u, cosf(theta) * radius)), vec3_scale(v, sinf(theta) * radius));
        emit(lines, capacity, n, previous, next);
        previous = next;
    }
}

int32_t box_debug_lines(const Box& box, DebugLine* lines, int32_t capacity) {
    // Each public wrapper starts its own counter at zero. Its return value is the number of
    // records the full drawing needs.
    int32_t n = 0;
    box_lines(box, lines, capacity, &n);
    return n;
}

int32_t sphere_debug_lines(const SphereShape& sphere, DebugLine* lines, int32_t capacity) {
    int32_t n = 0;
    sphere_lines(sphere.center, sphere.radius, lines, capacity, &n);
    return n;
}

int32_t capsule_debug_lines(const CapsuleShape& capsule, DebugLine* lines, int32_t capacity) {
    int32_t n = 0;
    capsule_lines(capsule, lines, capacity, &n);
    return n;
}

int32_t hull_debug_lines(const HullShape& hull, DebugLine* lines, int32_t capacity) {
    int32_t n = 0;
    hull_lines(hull, lines, capacity, &n);
    return n;
}

int32_t heightfield_debug_lines(const HeightFieldShape& heightfield, DebugLine* lines, int32_t capacity) {
    int32_t n = 0;
    heightfield_lines(heightfield, lines, capacity, &n);
    return n;
}

int32_t shape_debug_lines(const Shape& shape, DebugLine* lines, int32_t capacity) {
    int32_t n = 0;
    // A type not listed in the switch leaves the count at zero.
    switch (shape.type) {
        case SHAPE_BOX: box_lines(shape.box, lines, capacity, &n); break;
        case SHAPE_SPHERE: sphere_lines(shape.sphere.center, shape.sphere.radius, lines, capacity, &n); break;
        case SHAPE_CAPSULE: capsule_lines(shape.capsule, lines, capacity, &n); break;
        case SHAPE_HULL: hull_lines(shape.hull, lines, capacity, &n); break;
        case SHAPE_COMPOUND: compound_lines(shape.compound, lines, capacity, &n); break;
        case SHAPE_MESH: mesh_lines(shape.mesh, lines, capacity, &n); break;
        case SHAPE_HEIGHTFIELD: heightfield_lines(shape.heightfield, lines, capacity, &n); break;
    }
    return n;
}

int32_t world_debug_contacts(const World& world, DebugLine* lines, int32_t capacity) {
    int32_t n = 0;
    // Every pair of bodies is tested with shape_collide, with no bounds pre-check. The counting
    // call and the filling call each repeat all the tests, so the world must not change between
    // them for the two counts to match.
    for (int32_t i = 0; i < world.body_count; ++i) {
        for (int32_t j = i + 1; j < world.body_count; ++j) {
            Contact contact;
            if (shape_collide(world.bodies[i].shape, world.bodies[j].shape, &contact)) {
                emit(lines, capacity, &n, contact.point, contact.normal);
            }
        }
    }
    return n;
}

int32_t world_debug_joint_anchors(const World& world, DebugLine* lines, int32_t capacity) {
    // Records are written directly by index, and writing stops at capacity. Unlike emit, the loop
    // stops early instead of counting on.
    for (int32_t i = 0; i < world.joint_count && i < capacity; ++i) {
        const Joint& joint = world.joints[i];
        const Body* A = world_find_body(world, joint.body_a);
        const Body* B = world_find_body(world, joint.body_b);
        // A world removes a body's joints with it, so both bodies resolve; a record whose
        // body is missing keeps that anchor at the origin rather than reading anything.
        Vec3 pa = A != nullptr ? body_anchor_world(*A, joint.anchor_a) : vec3_zero();
        Vec3 pb = B != nullptr ? body_anchor_world(*B, joint.anchor_b) : vec3_zero();
        lines[i] = DebugLine{pa, pb};
    }
    // Returns the joint count whatever the capacity, so the count-then-fill pattern holds here as
    // well.
    return world.joint_count;
}

}  // namespace cubol
