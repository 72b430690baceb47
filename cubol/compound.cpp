// Compound shapes: placement of the leaves in the world and the four geometric services
// (bounds, containment, ray cast, support) computed over the world leaves in index order.
#include "compound.hpp"

#include <cstring>

#include "box_box.hpp"
#include "gjk.hpp"

namespace cubol {

namespace {

// Clamps the stored count to 0..COMPOUND_MAX_CHILDREN, so every service below walks only slots
// that exist; a count of -3 reads as 0 and the compound then behaves as empty.
int child_count(const CompoundShape& compound) {
    int n = compound.child_count;
    return n < 0 ? 0 : (n > COMPOUND_MAX_CHILDREN ? COMPOUND_MAX_CHILDREN : n);
}

// Zeroing the whole record first leaves every byte the caller does not set at zero, including the
// unused members of the leaf. The caller then fills in the payload that matches the tag.
CompoundChild blank_child(Vec3 local_position, Quat local_orientation, ShapeType type) {
    CompoundChild child;
    std::memset(static_cast<void*>(&child), 0, sizeof child);
    child.local_position = local_position;
    child.local_orientation = local_orientation;
    child.leaf.type = type;
    return child;
}

// Each of these four dispatchers sends any tag other than sphere, capsule or hull down the box
// route, as compound_world_leaf does when it retags the leaf.
Aabb leaf_aabb(const LeafShape& leaf) {
    switch (leaf.type) {
        case SHAPE_SPHERE: return sphere_aabb(leaf.sphere);
        case SHAPE_CAPSULE: return capsule_aabb(leaf.capsule);
        case SHAPE_HULL: return hull_aabb(leaf.hull);
        default: return box_aabb(leaf.box);
    }
}

bool leaf_contains_point(const LeafShape& leaf, Vec3 p) {
    switch (leaf.type) {
        case SHAPE_SPHERE: return sphere_contains_point(leaf.sphere, p);
        case SHAPE_CAPSULE: return capsule_contains_point(leaf.capsule, p);
        case SHAPE_HULL: return hull_contains_point(leaf.hull, p);
        default: return box_contains_point(leaf.box, p);
    }
}

RayHit leaf_raycast(const LeafShape& leaf, Vec3 origin, Vec3 direction, float max_t) {
    switch (leaf.type) {
        case SHAPE_SPHERE: return sphere_raycast(leaf.sphere, origin, direction, max_t);
        case SHAPE_CAPSULE: return capsule_raycast(leaf.capsule, origin, direction, max_t);
        case SHAPE_HULL: return hull_raycast(leaf.hull, origin, direction, max_t);
        default: return box_raycast(leaf.box, origin, direction, max_t);
    }
}

Vec3 leaf_support(const LeafShape& leaf, Vec3 d) {
    switch (leaf.type) {
        case SHAPE_SPHERE: return sphere_support(leaf.sphere, d);
        case SHAPE_CAPSULE: return capsule_support(leaf.capsule, d);
        case SHAPE_HULL: return hull_support(leaf.hull, d);
        default: return box_support(leaf.box, d);
    }
}

}  // namespace

// The count is clamped the same way child_count does it, so children must hold at least that many
// entries. Slots past the count stay zeroed, and the orientation is normalised once here so that
// child poses compose from a unit quaternion.
CompoundShape compound_make(Vec3 center, Quat orientation, const CompoundChild* children, int n) {
    CompoundShape compound;
    std::memset(static_cast<void*>(&compound), 0, sizeof compound);
    compound.center = center;
    compound.orientation = quat_normalize(orientation);
    compound.child_count = n < 0 ? 0 : (n > COMPOUND_MAX_CHILDREN ? COMPOUND_MAX_CHILDREN : n);
    for (int i = 0; i < compound.child_count; ++i) compound.children[i] = children[i];
    return compound;
}

CompoundChild compound_child_make_box(Vec3 local_position, Quat local_orientation, const Box& box) {
    CompoundChild child = blank_child(local_position, quat_normalize(local_orientation), SHAPE_BOX);
    child.leaf.box = box;
    return child;
}

// The orientation argument is dropped and identity is stored, since turning a sphere does not
// change it.
CompoundChild compound_child_make_sphere(Vec3 local_position, Quat, const SphereShape& sphere) {
    CompoundChild child = blank_child(local_position, quat_identity(), SHAPE_SPHERE);
    child.leaf.sphere = sphere;
    return child;
}

CompoundChild compound_child_make_capsule(Vec3 local_position, Quat local_orientation,
                                          const CapsuleShape& capsule) {
    CompoundChild child = blank_child(local_position, quat_normalize(local_orientation), SHAPE_CAPSULE);
    child.leaf.capsule = capsule;
    return child;
}

CompoundChild compound_child_make_hull(Vec3 local_position, Quat local_orientation, const HullShape& hull) {
    CompoundChild child = blank_child(local_position, quat_normalize(local_orientation), SHAPE_HULL);
    child.leaf.hull = hull;
    return child;
}

// The local offset is rotated by the compound's orientation and added to its center, and the
// orientations compose parent first. For example, with center (1,0,0), a 90-degree turn about z
// and an offset of (1,0,0), the offset turns to (0,1,0) and the child lands at (1,1,0).
Pose compound_child_pose(const CompoundShape& compound, int i) {
    const CompoundChild& child = compound.children[i];
    return Pose{vec3_add(compound.center, quat_rotate(compound.orientation, child.local_position)),
                quat_mul(compound.orientation, child.local_orientation)};
}

// Works on a copy of the stored leaf and overwrites only the pose fields, so the sizes come from
// the local record unchanged. Spheres take only the position, matching their identity-only
// construction.
LeafShape compound_world_leaf(const CompoundShape& compound, int i) {
    Pose pose = compound_child_pose(compound, i);
    LeafShape leaf = compound.children[i].leaf;
    switch (leaf.type) {
        case SHAPE_SPHERE:
            leaf.sphere.center = pose.position;
            break;
        case SHAPE_CAPSULE:
            leaf.capsule.center = pose.position;
            leaf.capsule.orientation = pose.orientation;
            break;
        case SHAPE_HULL:
            leaf.hull.center = pose.position;
            leaf.hull.orientation = pose.orientation;
            break;
        default:
            // Any other tag can only come from a corrupted record; treat it as the box it
            // would have to be, so every service has a defined route.
            leaf.type = SHAPE_BOX;
            leaf.box.center = pose.position;
            leaf.box.orientation = pose.orientation;
            leaf.box.kind = BOX_KIND_OBB;
            break;
    }
    return leaf;
}

// An empty compound gives a zero-size box at its center. Otherwise the child bounds are merged
// axis by axis, starting from child 0.
Aabb compound_aabb(const CompoundShape& compound) {
    int n = child_count(compound);
    if (n == 0) return Aabb{compound.center, compound.center};
    Aabb bounds = leaf_aabb(compound_world_leaf(compound, 0));
    for (int i = 1; i < n; ++i) {
        Aabb b = leaf_aabb(compound_world_leaf(compound, i));
        bounds.min = Vec3{fminf(bounds.min.x, b.min.x), fminf(bounds.min.y, b.min.y), fminf(bounds.min.z, b.min.z)};
        bounds.max = Vec3{fmaxf(bounds.max.x, b.max.x), fmaxf(bounds.max.y, b.max.y), fmaxf(bounds.max.z, b.max.z)};
    }
    return bounds;
}

// Stops at the first leaf that holds the point; the order of the leaves does not change the
// answer.
bool compound_contains_point(const CompoundShape& compound, Vec3 point) {
    int n = child_count(compound);
    for (int i = 0; i < n; ++i) {
        if (leaf_contains_point(compound_world_leaf(compound, i), point)) return true;
    }
    return false;
}

// Each hit narrows the bound passed to later leaves, so a later leaf can replace the result only
// with a hit inside the shortened range, and the last hit kept is the nearest one found. When
// nothing is hit, the result is all zeros with hit 0.
RayHit compound_raycast(const CompoundShape& compound, Vec3 origin, Vec3 direction, float max_t) {
    RayHit result{0, 0.0f, vec3_zero(), vec3_zero()};
    float bound = max_t;
    int n = child_count(compound);
    for (int i = 0; i < n; ++i) {
        RayHit hit = leaf_raycast(compound_world_leaf(compound, i), origin, direction, bound);
        if (hit.hit) {
            result = hit;
            bound = hit.t;
        }
    }
    return result;
}

// Returns the leaf support point that scores highest along direction. Because the comparison is
// strict, a tie keeps the lower child index, and an empty compound answers with its center.
Vec3 compound_support(const CompoundShape& compound, Vec3 direction) {
    int n = child_count(compound);
    if (n == 0) return compound.center;
    Vec3 best = leaf_support(compound_world_leaf(compound, 0), direction);
    float best_score = vec3_dot(best, direction);
    for (int i = 1; i < n; ++i) {
        Vec3 p = leaf_support(compound_world_leaf(compound, i), direction);
        float score = vec3_dot(p, direction);
        if (score > best_score) {
            best = p;
            best_score = score;
        }
    }
    return best;
}

}  // namespace cubol
