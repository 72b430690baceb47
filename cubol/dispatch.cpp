// Routing of bounds, support, pair tests and ray casts over the seven shape kinds.
#include "dispatch.hpp"

#include "box_box.hpp"
#include "compound.hpp"
#include "gjk.hpp"
#include "mesh.hpp"

namespace cubol {

namespace {

bool is_meshlike(ShapeType type) { return type == SHAPE_MESH || type == SHAPE_HEIGHTFIELD; }

bool aabb_contains(const Aabb& box, Vec3 p) {
    return p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y && p.z >= box.min.z &&
           p.z <= box.max.z;
}

// The convex and box-box tests place a contact midway between the two shapes' supports
// along the normal. A support on a large flat face is the middle of that face, which can
// lie far from where the shapes touch: a small box resting near the edge of a wide ground
// box would get a point metres away, and the normal impulse, levered about that point,
// would barely stop the fall (the body keeps sinking into the correction and never
// sleeps). When exactly one of the two supports lies within the other shape's bounds,
// it marks the touching region, and the point is put halfway into the overlap from it.
// When both or neither do, the midpoint stands.
void place_contact_point(const Shape& A, const Shape& B, Contact& contact) {
    const Vec3 n = contact.normal;
    const Vec3 sa = shape_support(A, n);
    const Vec3 sb = shape_support(B, vec3_neg(n));
    const bool a_in_b = aabb_contains(shape_aabb(B), sa);
    const bool b_in_a = aabb_contains(shape_aabb(A), sb);
    if (a_in_b == b_in_a) return;
    const Vec3 half = vec3_scale(n, contact.penetration * 0.5f);
    contact.point = b_in_a ? vec3_add(sb, half) : vec3_sub(sa, half);
}

}  // namespace

Aabb shape_aabb(const Shape& shape) {
    switch (shape.type) {
        case SHAPE_BOX: return box_aabb(shape.box);
        case SHAPE_SPHERE: return sphere_aabb(shape.sphere);
        case SHAPE_CAPSULE: return capsule_aabb(shape.capsule);
        case SHAPE_HULL: return hull_aabb(shape.hull);
        case SHAPE_COMPOUND: return compound_aabb(shape.compound);
        case SHAPE_MESH: return mesh_aabb(shape.mesh);
        case SHAPE_HEIGHTFIELD: return heightfield_aabb(shape.heightfield);
    }
    return Aabb{vec3_zero(), vec3_zero()};
}

Vec3 shape_support(const Shape& shape, Vec3 d) {
    switch (shape.type) {
        case SHAPE_BOX: return box_support(shape.box, d);
        case SHAPE_SPHERE: return sphere_support(shape.sphere, d);
        case SHAPE_CAPSULE: return capsule_support(shape.capsule, d);
        case SHAPE_HULL: return hull_support(shape.hull, d);
        case SHAPE_COMPOUND: return compound_support(shape.compound, d);
        case SHAPE_MESH: return shape.mesh.center;
        case SHAPE_HEIGHTFIELD: return shape.heightfield.center;
    }
    return vec3_zero();
}

Vec3 shape_support_fn(const void* object, Vec3 d) { return shape_support(*static_cast<const Shape*>(object), d); }

namespace {

// A shape readied for the many support queries of one GJK/EPA run: what every query of a
// box or capsule would work out again from its orientation is worked out once. The points
// are bit for bit those of shape_support.
struct PreparedSupport {
    const Shape* shape;
    union {
        BoxAxes axes;
        Segment segment;
    };
};

Vec3 prepared_box_support(const void* object, Vec3 d) {
    const auto& p = *static_cast<const PreparedSupport*>(object);
    return box_support_on_axes(p.shape->box, p.axes, d);
}

Vec3 prepared_capsule_support(const void* object, Vec3 d) {
    const auto& p = *static_cast<const PreparedSupport*>(object);
    return capsule_support_on_segment(p.shape->capsule, p.segment, d);
}

Vec3 prepared_hull_support(const void* object, Vec3 d) {
    return hull_support(static_cast<const PreparedSupport*>(object)->shape->hull, d);
}

Vec3 prepared_sphere_support(const void* object, Vec3 d) {
    return sphere_support(static_cast<const PreparedSupport*>(object)->shape->sphere, d);
}

Vec3 prepared_shape_support(const void* object, Vec3 d) {
    return shape_support(*static_cast<const PreparedSupport*>(object)->shape, d);
}

SupportFn prepare_support(const Shape& shape, PreparedSupport& out) {
    out.shape = &shape;
    switch (shape.type) {
        case SHAPE_BOX: out.axes = box_axes(shape.box); return prepared_box_support;
        case SHAPE_CAPSULE: out.segment = capsule_segment(shape.capsule); return prepared_capsule_support;
        case SHAPE_HULL: return prepared_hull_support;
        case SHAPE_SPHERE: return prepared_sphere_support;
        default: return prepared_shape_support;
    }
}

}  // namespace

bool shape_collide(const Shape& A, const Shape& B, Contact* contact_out) {
    const bool a_mesh = is_meshlike(A.type);
    const bool b_mesh = is_meshlike(B.type);
    // Static terrain never collides with static terrain.
    if (a_mesh && b_mesh) return false;
    if (!a_mesh && !b_mesh) {
        bool hit;
        if (A.type == SHAPE_BOX && B.type == SHAPE_BOX) {
            hit = box_box_collide(A.box, B.box, contact_out);
        } else {
            PreparedSupport a, b;
            const SupportFn a_support = prepare_support(A, a);
            const SupportFn b_support = prepare_support(B, b);
            SupportPair pair{&a, a_support, &b, b_support};
            hit = convex_collide(pair, contact_out);
        }
        if (hit && contact_out != nullptr) place_contact_point(A, B, *contact_out);
        return hit;
    }
    const Shape& M = a_mesh ? A : B;
    const Shape& C = a_mesh ? B : A;
    Aabb bounds = shape_aabb(C);
    Contact c;
    PreparedSupport prepared;
    const SupportFn support = prepare_support(C, prepared);
    bool hit = M.type == SHAPE_MESH ? mesh_collide(M.mesh, &prepared, support, bounds, &c)
                                    : heightfield_collide(M.heightfield, &prepared, support, bounds, &c);
    if (!hit) return false;
    if (contact_out != nullptr) {
        // The search reports the normal from the terrain towards the convex side.
        if (!a_mesh) c.normal = vec3_neg(c.normal);
        *contact_out = c;
    }
    return true;
}

RayHit shape_raycast(const Shape& shape, Vec3 origin, Vec3 direction, float max_t) {
    switch (shape.type) {
        case SHAPE_BOX: return box_raycast(shape.box, origin, direction, max_t);
        case SHAPE_SPHERE: return sphere_raycast(shape.sphere, origin, direction, max_t);
        case SHAPE_CAPSULE: return capsule_raycast(shape.capsule, origin, direction, max_t);
        case SHAPE_HULL: return hull_raycast(shape.hull, origin, direction, max_t);
        case SHAPE_COMPOUND: return compound_raycast(shape.compound, origin, direction, max_t);
        case SHAPE_MESH: return mesh_raycast(shape.mesh, origin, direction, max_t);
        case SHAPE_HEIGHTFIELD: return heightfield_raycast(shape.heightfield, origin, direction, max_t);
    }
    return RayHit{0, 0.0f, vec3_zero(), vec3_zero()};
}

}  // namespace cubol
