// Constructors, bounds, containment, re-posing and ray tests of the simple shape kinds.
// All of these are total: degenerate input takes a defined branch instead of failing.
#include "shape.hpp"

#include <cstring>

namespace cubol {

namespace {

// Below this a ray direction component is treated as parallel to a slab.
constexpr float RAY_PARALLEL_EPSILON = 1e-9f;
// Squared length below which a direction or segment is treated as zero.
constexpr float RAY_DEGENERATE_EPSILON = 1e-12f;

// Negative counts become 0 and counts above max become max, so n = -3 gives 0 and callers can use
// the result directly as a loop bound.
int clamp_count(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

// fminf and fmaxf return the other argument when only one is NaN, so a NaN coordinate on one side
// does not carry into the bounds.
Vec3 vmin(Vec3 a, Vec3 b) { return Vec3{fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z)}; }
Vec3 vmax(Vec3 a, Vec3 b) { return Vec3{fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z)}; }

// Any k other than 0 or 1 reads z, so the ray and bounds loops only pass 0, 1 or 2.
float component(Vec3 v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// A Shape whose bytes are all defined, so copies, hashes and snapshots of whole
// records never read indeterminate union padding.
Shape blank_shape(ShapeType type) {
    Shape shape;
    std::memset(static_cast<void*>(&shape), 0, sizeof shape);
    // Only the tag is set here; each shape_from_* then assigns the union member that matches it
    // over the zeroed bytes.
    shape.type = type;
    return shape;
}

// A miss has hit flag 0, t = 0 and zero point and normal, so callers must test the flag before
// reading the rest.
RayHit miss() { return RayHit{0, 0.0f, vec3_zero(), vec3_zero()}; }

}  // namespace

// ---- constructors ----------------------------------------------------------------

Box box_make_aabb(Vec3 center, Vec3 half_extents) {
    // An AABB keeps the identity orientation, and box_raycast and box_contains_point skip rotation
    // for this kind.
    return Box{center, half_extents, quat_identity(), BOX_KIND_AABB};
}

Box box_make_obb(Vec3 center, Vec3 half_extents, Quat orientation) {
    return Box{center, half_extents, quat_normalize(orientation), BOX_KIND_OBB};
}

SphereShape sphere_make(Vec3 center, float radius) { return SphereShape{center, radius}; }

CapsuleShape capsule_make(Vec3 center, Quat orientation, float radius, float half_height) {
    return CapsuleShape{center, quat_normalize(orientation), radius, half_height};
}

// The memset leaves unused vertex slots zero. Only the first clamp_count(count) vertices are
// copied, so vertices is never read when count <= 0.
HullShape hull_make(Vec3 center, Quat orientation, const Vec3* vertices, int count) {
    HullShape hull;
    std::memset(static_cast<void*>(&hull), 0, sizeof hull);
    hull.center = center;
    hull.orientation = quat_normalize(orientation);
    hull.vertex_count = clamp_count(count, HULL_MAX_VERTICES);
    for (int i = 0; i < hull.vertex_count; ++i) hull.vertices[i] = vertices[i];
    return hull;
}

Shape shape_from_box(const Box& box) {
    Shape s = blank_shape(SHAPE_BOX);
    s.box = box;
    return s;
}

Shape shape_from_sphere(const SphereShape& sphere) {
    Shape s = blank_shape(SHAPE_SPHERE);
    s.sphere = sphere;
    return s;
}

Shape shape_from_capsule(const CapsuleShape& capsule) {
    Shape s = blank_shape(SHAPE_CAPSULE);
    s.capsule = capsule;
    return s;
}

Shape shape_from_hull(const HullShape& hull) {
    Shape s = blank_shape(SHAPE_HULL);
    s.hull = hull;
    return s;
}

Shape shape_from_compound(const CompoundShape& compound) {
    Shape s = blank_shape(SHAPE_COMPOUND);
    s.compound = compound;
    return s;
}

Shape shape_from_mesh(const MeshShape& mesh) {
    Shape s = blank_shape(SHAPE_MESH);
    s.mesh = mesh;
    return s;
}

Shape shape_from_heightfield(const HeightFieldShape& heightfield) {
    Shape s = blank_shape(SHAPE_HEIGHTFIELD);
    s.heightfield = heightfield;
    return s;
}

// ---- geometry helpers ------------------------------------------------------------

Segment capsule_segment(const CapsuleShape& capsule) {
    // The axis is local +y turned by the orientation. With identity orientation, center (0,0,0)
    // and half_height 2, the segment runs from (0,-2,0) to (0,2,0).
    Vec3 u = quat_rotate(capsule.orientation, vec3_make(0.0f, 1.0f, 0.0f));
    Vec3 offset = vec3_scale(u, capsule.half_height);
    return Segment{vec3_sub(capsule.center, offset), vec3_add(capsule.center, offset)};
}

BoxAxes box_axes(const Box& box) {
    // axis[k] takes entries k, k+3 and k+6 of the matrix, and box_aabb weights axis[k] by half
    // extent k.
    Mat3 m = quat_to_mat3(box.orientation);
    return BoxAxes{{
        Vec3{m.m[0], m.m[3], m.m[6]},
        Vec3{m.m[1], m.m[4], m.m[7]},
        Vec3{m.m[2], m.m[5], m.m[8]},
    }};
}

// The orientation is stored as given, without the normalizing the constructors apply. A sphere
// only moves its center, and a type outside the listed cases is left unchanged.
void shape_set_pose(Shape& shape, Vec3 position, Quat orientation) {
    switch (shape.type) {
        case SHAPE_BOX:
            shape.box.center = position;
            shape.box.orientation = orientation;
            break;
        case SHAPE_SPHERE:
            shape.sphere.center = position;
            break;
        case SHAPE_CAPSULE:
            shape.capsule.center = position;
            shape.capsule.orientation = orientation;
            break;
        case SHAPE_HULL:
            shape.hull.center = position;
            shape.hull.orientation = orientation;
            break;
        case SHAPE_COMPOUND:
            shape.compound.center = position;
            shape.compound.orientation = orientation;
            break;
        case SHAPE_MESH:
            shape.mesh.center = position;
            shape.mesh.orientation = orientation;
            break;
        case SHAPE_HEIGHTFIELD:
            shape.heightfield.center = position;
            shape.heightfield.orientation = orientation;
            break;
    }
}

// ---- bounds ------------------------------------------------------------------------

Aabb box_aabb(const Box& box) {
    if (box.kind == BOX_KIND_AABB) {
        return Aabb{vec3_sub(box.center, box.half_extents), vec3_add(box.center, box.half_extents)};
    }
    // For an OBB the world half extent along each axis sums |axis[k] component| * h_k. For a 90°
    // turn about z with h = (2,1,1), axis[0] = (0,1,0) and axis[1] = (-1,0,0), so e = (1,2,1).
    BoxAxes a = box_axes(box);
    Vec3 h = box.half_extents;
    Vec3 e{
        fabsf(a.axis[0].x) * h.x + fabsf(a.axis[1].x) * h.y + fabsf(a.axis[2].x) * h.z,
        fabsf(a.axis[0].y) * h.x + fabsf(a.axis[1].y) * h.y + fabsf(a.axis[2].y) * h.z,
        fabsf(a.axis[0].z) * h.x + fabsf(a.axis[1].z) * h.y + fabsf(a.axis[2].z) * h.z,
    };
    return Aabb{vec3_sub(box.center, e), vec3_add(box.center, e)};
}

Aabb sphere_aabb(const SphereShape& sphere) {
    Vec3 r{sphere.radius, sphere.radius, sphere.radius};
    return Aabb{vec3_sub(sphere.center, r), vec3_add(sphere.center, r)};
}

Aabb capsule_aabb(const CapsuleShape& capsule) {
    // The union of the two end-sphere boxes encloses the capsule, because the cylinder between
    // them stays within those spheres' extents.
    Segment s = capsule_segment(capsule);
    Vec3 r{capsule.radius, capsule.radius, capsule.radius};
    return Aabb{vmin(vec3_sub(s.a, r), vec3_sub(s.b, r)), vmax(vec3_add(s.a, r), vec3_add(s.b, r))};
}

Aabb hull_aabb(const HullShape& hull) {
    // A hull with no vertices bounds to a zero-size box at its center.
    if (hull.vertex_count <= 0) return Aabb{hull.center, hull.center};
    Vec3 first = vec3_add(hull.center, quat_rotate(hull.orientation, hull.vertices[0]));
    Aabb bounds{first, first};
    // Clamping keeps a vertex_count above HULL_MAX_VERTICES from reading past the vertex array.
    int n = clamp_count(hull.vertex_count, HULL_MAX_VERTICES);
    for (int i = 1; i < n; ++i) {
        Vec3 w = vec3_add(hull.center, quat_rotate(hull.orientation, hull.vertices[i]));
        bounds.min = vmin(bounds.min, w);
        bounds.max = vmax(bounds.max, w);
    }
    return bounds;
}

// ---- containment -------------------------------------------------------------------

bool box_contains_point(const Box& box, Vec3 p) {
    Vec3 d = vec3_sub(p, box.center);
    if (box.kind == BOX_KIND_OBB) d = quat_rotate(quat_conjugate(box.orientation), d);
    // The test runs in the box's local frame, and a point on a face counts as inside.
    return fabsf(d.x) <= box.half_extents.x && fabsf(d.y) <= box.half_extents.y &&
           fabsf(d.z) <= box.half_extents.z;
}

bool sphere_contains_point(const SphereShape& sphere, Vec3 p) {
    return vec3_length_squared(vec3_sub(p, sphere.center)) <= sphere.radius * sphere.radius;
}

bool capsule_contains_point(const CapsuleShape& capsule, Vec3 p) {
    Segment s = capsule_segment(capsule);
    Vec3 ab = vec3_sub(s.b, s.a);
    float L = vec3_length_squared(ab);
    Vec3 closest = s.a;
    // A segment shorter than the epsilon leaves closest at s.a, so the capsule is tested as a
    // sphere.
    if (!(L < RAY_DEGENERATE_EPSILON)) {
        float t = vec3_dot(vec3_sub(p, s.a), ab) / L;
        // Clamp below first, then above; NaN fails both tests and stays NaN.
        if (t < 0.0f) t = 0.0f;
        if (t > 1.0f) t = 1.0f;
        closest = vec3_add(s.a, vec3_scale(ab, t));
    }
    return vec3_length_squared(vec3_sub(p, closest)) <= capsule.radius * capsule.radius;
}

// ---- ray tests -------------------------------------------------------------------

RayHit box_raycast(const Box& box, Vec3 origin, Vec3 direction, float max_t) {
    const bool oriented = box.kind == BOX_KIND_OBB;
    Vec3 m = vec3_sub(origin, box.center);
    Vec3 dl = direction;
    if (oriented) {
        Quat inv = quat_conjugate(box.orientation);
        m = quat_rotate(inv, m);
        dl = quat_rotate(inv, dl);
    }
    // This is a slab cast: tmin starts at 0 so entries behind the origin are ignored, and tmax
    // starts at max_t. entering_axis stays -1 when no slab raises tmin, which means the origin is
    // inside all three slabs.
    float tmin = 0.0f;
    float tmax = max_t;
    int entering_axis = -1;
    float entering_sign = 1.0f;
    for (int k = 0; k < 3; ++k) {
        float h = component(box.half_extents, k);
        float mk = component(m, k);
        float dk = component(dl, k);
        // A direction component this small cannot cross the slab, so the origin must already lie
        // between -h and h on that axis.
        if (fabsf(dk) < RAY_PARALLEL_EPSILON) {
            if (mk < -h || mk > h) return miss();
        } else {
            float inv = 1.0f / dk;
            // t1 reaches the +h plane and t2 the -h plane. With mk = -5, h = 1 and dk = 1, t1 = 6
            // and t2 = 4, so the ray enters at t = 4 through the -h face with sign -1.
            float t1 = (h - mk) * inv;
            float t2 = (-h - mk) * inv;
            // Written so that a NaN bound takes a defined branch: the near/far choice and
            // the sign follow the same comparison.
            bool enters_positive = t1 <= t2;
            float tnear = enters_positive ? t1 : t2;
            float tfar = enters_positive ? t2 : t1;
            // tmax shrinks to the earliest exit and tmin grows to the latest entry. The axis that
            // last raised tmin is the face the ray enters.
            if (tfar < tmax) tmax = tfar;
            if (tnear > tmin) {
                tmin = tnear;
                entering_axis = k;
                entering_sign = enters_positive ? 1.0f : -1.0f;
            }
        }
        // An empty interval is checked after each axis, so the cast exits as soon as it empties.
        if (tmin > tmax) return miss();
    }
    if (entering_axis < 0) return RayHit{1, 0.0f, origin, vec3_zero()};
    Vec3 local_normal = vec3_zero();
    if (entering_axis == 0) local_normal.x = entering_sign;
    if (entering_axis == 1) local_normal.y = entering_sign;
    if (entering_axis == 2) local_normal.z = entering_sign;
    Vec3 normal = oriented ? quat_rotate(box.orientation, local_normal) : local_normal;
    // The point uses the world direction, because t is the same in both frames when the rotation
    // is a unit quaternion.
    return RayHit{1, tmin, vec3_add(origin, vec3_scale(direction, tmin)), normal};
}

RayHit ray_sphere(Vec3 center, float radius, Vec3 origin, Vec3 direction, float max_t) {
    Vec3 m = vec3_sub(origin, center);
    float b = vec3_dot(m, direction);
    float c = vec3_dot(m, m) - radius * radius;
    // Here m is the origin relative to the center and c > 0 means the origin is outside. When it
    // is outside and b > 0 it points away, so it misses without a square root.
    if (c > 0.0f && b > 0.0f) return miss();
    float a = vec3_dot(direction, direction);
    // A zero direction misses even from inside the sphere.
    if (a < RAY_DEGENERATE_EPSILON) return miss();
    float disc = b * b - a * c;
    if (disc < 0.0f) return miss();
    // This is the nearer root of a t² + 2b t + c = 0. For center 0, r = 1, origin (-3,0,0) and
    // direction (1,0,0): b = -3, c = 8, disc = 1 and t = 2, hitting (-1,0,0). From inside the root
    // is negative and is clamped to 0.
    float t = (-b - sqrtf(disc)) / a;
    if (t < 0.0f) t = 0.0f;
    if (t > max_t) return miss();
    Vec3 point = vec3_add(origin, vec3_scale(direction, t));
    return RayHit{1, t, point, vec3_normalize(vec3_sub(point, center))};
}

RayHit sphere_raycast(const SphereShape& sphere, Vec3 origin, Vec3 direction, float max_t) {
    return ray_sphere(sphere.center, sphere.radius, origin, direction, max_t);
}

RayHit capsule_raycast(const CapsuleShape& capsule, Vec3 origin, Vec3 direction, float max_t) {
    // Below this |A| the ray runs parallel to the capsule axis.
    constexpr float AXIS_PARALLEL_EPSILON = 1e-9f;
    Segment seg = capsule_segment(capsule);
    const float r = capsule.radius;
    Vec3 d = vec3_sub(seg.b, seg.a);
    Vec3 m = vec3_sub(origin, seg.a);
    Vec3 n = direction;
    // md and nd project the origin and direction onto the axis, scaled by its length, so the axis
    // spans 0 to dd.
    float md = vec3_dot(m, d);
    float nd = vec3_dot(n, d);
    float dd = vec3_dot(d, d);
    if (dd < RAY_DEGENERATE_EPSILON) return ray_sphere(capsule.center, r, origin, direction, max_t);
    // When the axis projection is below 0 at both t = 0 and t = 1 (or above dd at both), only that
    // end sphere is cast.
    if (md < 0.0f && md + nd < 0.0f) return ray_sphere(seg.a, r, origin, direction, max_t);
    if (md > dd && md + nd > dd) return ray_sphere(seg.b, r, origin, direction, max_t);
    float nn = vec3_dot(n, n);
    float mn = vec3_dot(m, n);
    // A is dd times the squared length of the direction's part across the axis, so it is zero when
    // the ray runs along the axis. c is dd times (squared distance from the infinite axis line −
    // r²), so c > 0 means the origin is outside the infinite cylinder.
    float A = dd * nn - nd * nd;
    float c = dd * (vec3_dot(m, m) - r * r) - md * md;
    // When the ray runs parallel, it misses if it starts outside the cylinder. If it starts inside
    // but beyond an end, that end sphere answers. Otherwise the origin is within the straight part
    // and hits at t = 0.
    if (fabsf(A) < AXIS_PARALLEL_EPSILON) {
        if (c > 0.0f) return miss();
        if (md < 0.0f) return ray_sphere(seg.a, r, origin, direction, max_t);
        if (md > dd) return ray_sphere(seg.b, r, origin, direction, max_t);
        return RayHit{1, 0.0f, origin, vec3_zero()};
    }
    float B = dd * mn - nd * md;
    // The infinite cylinder meets the ray where A t² + 2B t + c = 0.
    float disc = B * B - A * c;
    if (disc < 0.0f) return miss();
    const float root = sqrtf(disc);
    // The ray leaves the infinite cylinder behind its origin: it points away from the
    // capsule, whose caps lie inside that cylinder too, so nothing ahead can be hit.
    if ((-B + root) / A < 0.0f) return miss();
    // Clamping to 0 covers an origin inside the cylinder.
    float t = (-B - root) / A;
    if (t < 0.0f) t = 0.0f;
    // s is the axis projection at the hit. Outside [0, dd] the cylinder hit lies past an end, so
    // the end sphere decides instead.
    float s = md + t * nd;
    if (s < 0.0f) return ray_sphere(seg.a, r, origin, direction, max_t);
    if (s > dd) return ray_sphere(seg.b, r, origin, direction, max_t);
    // max_t is checked only after the end-sphere choice, because those casts apply it themselves.
    if (t > max_t) return miss();
    Vec3 point = vec3_add(origin, vec3_scale(n, t));
    // axis_point is the axis point level with the hit, so the normal points straight out from the
    // axis.
    Vec3 axis_point = vec3_add(seg.a, vec3_scale(d, s / dd));
    return RayHit{1, t, point, vec3_normalize(vec3_sub(point, axis_point))};
}

RayHit aabb_raycast(const Aabb& bounds, Vec3 origin, Vec3 direction, float max_t) {
    // The center is the midpoint and the half extents are half the diagonal. For min (0,0,0) and
    // max (2,4,6) both are (1,2,3).
    Box box = box_make_aabb(vec3_scale(vec3_add(bounds.min, bounds.max), 0.5f),
                            vec3_scale(vec3_sub(bounds.max, bounds.min), 0.5f));
    return box_raycast(box, origin, direction, max_t);
}

RayHit hull_raycast(const HullShape& hull, Vec3 origin, Vec3 direction, float max_t) {
    // This casts the world bounding box of the posed vertices, so t can come before the true
    // surface and the normal is a box face normal.
    return aabb_raycast(hull_aabb(hull), origin, direction, max_t);
}

}  // namespace cubol
