// Rigid body records: builders, mass properties per shape kind, forces and impulses, and
// the semi-implicit Euler step. Every operation is total; none wakes a body by itself.
#include "body.hpp"

#include <cstring>

#include "compound.hpp"
#include "mesh.hpp"

namespace cubol {

namespace {

// Solid-box moments from full extents e.
Vec3 box_inertia(float m, Vec3 e) {
    // Each moment is m/12 times the sum of the squared full extents on the other two axes. For
    // example, m = 12 and e = (1, 2, 3) give (13, 10, 5).
    return Vec3{(e.y * e.y + e.z * e.z) * m / 12.0f, (e.x * e.x + e.z * e.z) * m / 12.0f,
                (e.x * e.x + e.y * e.y) * m / 12.0f};
}

Vec3 sphere_inertia(float m, float r) {
    // This is the solid-sphere moment 2/5 m r². For example, m = 5 and r = 1 give 2 on every axis.
    float i = 0.4f * m * r * r;
    return Vec3{i, i, i};
}

// Half extents are doubled here because box_inertia expects full extents.
Vec3 box_inertia_from_half(float m, Vec3 h) { return box_inertia(m, Vec3{2.0f * h.x, 2.0f * h.y, 2.0f * h.z}); }

Vec3 leaf_inertia(float m, const LeafShape& leaf) {
    switch (leaf.type) {
        case SHAPE_SPHERE: return sphere_inertia(m, leaf.sphere.radius);
        case SHAPE_CAPSULE: return capsule_inertia(m, leaf.capsule.radius, leaf.capsule.half_height);
        case SHAPE_HULL: return hull_inertia(m, leaf.hull);
        // Boxes and any other leaf type fall through to the box formula and read leaf.box.
        default: return box_inertia_from_half(m, leaf.box.half_extents);
    }
}

Vec3 compound_inertia(float m, const CompoundShape& compound) {
    int n = compound.child_count;
    // The child count is clamped to the array bound, and a zero or negative count returns zero
    // inertia, which later inverts to zero.
    if (n > COMPOUND_MAX_CHILDREN) n = COMPOUND_MAX_CHILDREN;
    Vec3 inertia = vec3_zero();
    if (n <= 0) return inertia;
    // Equal mass per child about the compound center; the children's own orientations
    // and the true center of mass are ignored.
    float mi = m / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        Vec3 L = leaf_inertia(mi, compound.children[i].leaf);
        Vec3 p = compound.children[i].local_position;
        // Each child adds its own moment plus the parallel-axis term mi·d², where d is the child's
        // distance from each axis. For example, mi = 1 at p = (2, 0, 0) adds 4 to y and z but
        // nothing to x.
        inertia.x += L.x + mi * (p.y * p.y + p.z * p.z);
        inertia.y += L.y + mi * (p.x * p.x + p.z * p.z);
        inertia.z += L.z + mi * (p.x * p.x + p.y * p.y);
    }
    return inertia;
}

// A moment at or below INERTIA_EPSILON, or a NaN moment, gives a zero inverse, so that axis never
// turns under torque or impulse.
float inverse_moment(float i) { return i > INERTIA_EPSILON ? 1.0f / i : 0.0f; }

void build(Body& body, const Shape& shape, Vec3 position, float mass) { body_init(body, shape, position, mass); }

}  // namespace

// The mass is split between the cylinder and the two hemispherical caps in proportion to their
// volumes. The result is a diagonal inertia with y as the capsule's axis.
Vec3 capsule_inertia(float m, float r, float h) {
    float vs = 4.1887903f * r * r * r;  // 4/3 pi r^3: both caps together
    float vc = 3.1415927f * r * r * (2.0f * h);
    // A zero radius makes both volumes zero. Returning zero here avoids dividing 0 by 0 below.
    if (vs + vc < 1e-12f) return vec3_zero();
    float mc = (vc / (vs + vc)) * m;
    float ms = (vs / (vs + vc)) * m;
    // 0.375 r, that is 3/8 r, is a hemisphere's centroid distance from its flat face.
    float l = 0.375f * r + h;  // center to each cap's centroid
    // 0.259375 is 83/320, the transverse moment factor of a hemisphere about its own centroid. The
    // caps term then shifts that moment by l² with the parallel-axis theorem.
    float side = mc * (3.0f * r * r + (2.0f * h) * (2.0f * h)) / 12.0f + ms * (0.259375f * r * r + l * l);
    float axial = 0.4f * ms * r * r + 0.5f * mc * r * r;
    return Vec3{side, axial, side};
}

// The hull is approximated by the solid box spanning its vertices' axis-aligned bounds in the
// coordinates stored in hull.vertices. An empty hull gives zero extents and so zero inertia.
Vec3 hull_inertia(float m, const HullShape& hull) {
    int n = hull.vertex_count;
    if (n > HULL_MAX_VERTICES) n = HULL_MAX_VERTICES;
    Vec3 lo = vec3_zero(), hi = vec3_zero();
    if (n > 0) {
        lo = hi = hull.vertices[0];
        for (int i = 1; i < n; ++i) {
            const Vec3& v = hull.vertices[i];
            lo = Vec3{fminf(lo.x, v.x), fminf(lo.y, v.y), fminf(lo.z, v.z)};
            hi = Vec3{fmaxf(hi.x, v.x), fmaxf(hi.y, v.y), fmaxf(hi.z, v.z)};
        }
    }
    return box_inertia_from_half(m, vec3_scale(vec3_sub(hi, lo), 0.5f));
}

void body_init(Body& body, const Shape& shape, Vec3 position, float mass) {
    // Zero every byte first so copies and snapshots of the record never carry
    // indeterminate padding.
    std::memset(static_cast<void*>(&body), 0, sizeof body);
    // Fields are assigned in an order where body.shape is set before body_set_mass runs, because
    // the mass step reads the shape's dimensions to derive inertia.
    body.position = position;
    body.orientation = quat_identity();
    body.linear_velocity = vec3_zero();
    body.angular_velocity = vec3_zero();
    body.force = vec3_zero();
    body.torque = vec3_zero();
    body.shape = shape;
    // Posing the shape here puts its world placement at the body's position and identity
    // orientation from the start.
    body_sync_shape(body);
    body.restitution = BODY_DEFAULT_RESTITUTION;
    body.friction = BODY_DEFAULT_FRICTION;
    body.sleep_timer = 0.0f;
    body.sleeping = 0;
    body.handle = BODY_HANDLE_NONE;
    body_set_mass(body, mass);
}

void body_make_box(Body& body, Vec3 position, Vec3 half_extents, float mass) {
    // Oriented, so the box turns with the body.
    build(body, shape_from_box(box_make_obb(position, half_extents, quat_identity())), position, mass);
}

void body_make_sphere(Body& body, Vec3 position, float radius, float mass) {
    build(body, shape_from_sphere(sphere_make(position, radius)), position, mass);
}

void body_make_capsule(Body& body, Vec3 position, float radius, float half_height, float mass) {
    build(body, shape_from_capsule(capsule_make(position, quat_identity(), radius, half_height)), position, mass);
}

void body_make_hull(Body& body, Vec3 position, const Vec3* vertices, int count, float mass) {
    build(body, shape_from_hull(hull_make(position, quat_identity(), vertices, count)), position, mass);
}

void body_make_compound(Body& body, Vec3 position, const CompoundChild* children, int count, float mass) {
    build(body, shape_from_compound(compound_make(position, quat_identity(), children, count)), position, mass);
}

void body_make_mesh(Body& body, Vec3 position, const Triangle* triangles, int count) {
    // Meshes and heightfields are always built with mass 0, so they start static.
    build(body, shape_from_mesh(mesh_make(position, quat_identity(), triangles, count)), position, 0.0f);
}

void body_make_heightfield(Body& body, Vec3 position, float cell_size, const float* heights, int rows, int cols) {
    build(body, shape_from_heightfield(heightfield_make(position, quat_identity(), cell_size, heights, rows, cols)),
          position, 0.0f);
}

void body_set_mass(Body& body, float m) {
    body.mass = m;
    // Written as !(m > 0) so a NaN mass also makes the body static.
    if (!(m > 0.0f)) {
        body.mass = 0.0f;
        body.inv_mass = 0.0f;
        body.inertia = vec3_zero();
        body.inv_inertia = vec3_zero();
        return;
    }
    body.inv_mass = 1.0f / m;
    Vec3 inertia;
    switch (body.shape.type) {
        case SHAPE_SPHERE: inertia = sphere_inertia(m, body.shape.sphere.radius); break;
        case SHAPE_CAPSULE:
            inertia = capsule_inertia(m, body.shape.capsule.radius, body.shape.capsule.half_height);
            break;
        case SHAPE_HULL: inertia = hull_inertia(m, body.shape.hull); break;
        case SHAPE_COMPOUND: inertia = compound_inertia(m, body.shape.compound); break;
        case SHAPE_MESH:
        // Meshes and heightfields get zero inertia and therefore zero inverse inertia. Even when
        // given a positive mass, they never rotate.
        case SHAPE_HEIGHTFIELD: inertia = vec3_zero(); break;
        default: inertia = box_inertia_from_half(m, body.shape.box.half_extents); break;
    }
    body.inertia = inertia;
    body.inv_inertia = Vec3{inverse_moment(inertia.x), inverse_moment(inertia.y), inverse_moment(inertia.z)};
}

void body_apply_force(Body& body, Vec3 force, Vec3 point) {
    // Static bodies drop forces entirely. For the rest, torque accumulates as (point − position) ×
    // force, and a sleeping body keeps its accumulators without being woken.
    if (body.inv_mass == 0.0f) return;
    body.force = vec3_add(body.force, force);
    body.torque = vec3_add(body.torque, vec3_cross(vec3_sub(point, body.position), force));
}

void body_apply_impulse(Body& body, Vec3 impulse, Vec3 point) {
    if (body.inv_mass == 0.0f) return;
    // Unlike a force, an impulse changes the velocities at once, with the angular part mapped
    // through the world-space inverse inertia.
    body.linear_velocity = vec3_add(body.linear_velocity, vec3_scale(impulse, body.inv_mass));
    Vec3 angular = vec3_cross(vec3_sub(point, body.position), impulse);
    body.angular_velocity = vec3_add(body.angular_velocity, body_inv_inertia_world(body, angular));
}

void body_clear_accumulators(Body& body) {
    body.force = vec3_zero();
    body.torque = vec3_zero();
}

void body_wake(Body& body) {
    body.sleep_timer = 0.0f;
    body.sleeping = 0;
}

void body_sync_shape(Body& body) { shape_set_pose(body.shape, body.position, body.orientation); }

Vec3 body_inv_inertia_world(const Body& body, Vec3 v) {
    // The vector is rotated into the body frame, scaled by the diagonal inverse inertia and
    // rotated back, giving R·D·Rᵀ·v without building a matrix.
    Vec3 local = quat_rotate(quat_conjugate(body.orientation), v);
    Vec3 scaled{body.inv_inertia.x * local.x, body.inv_inertia.y * local.y, body.inv_inertia.z * local.z};
    return quat_rotate(body.orientation, scaled);
}

void body_integrate(Body& body, Vec3 gravity, float dt) {
    // This is semi-implicit Euler: the velocities are updated first, and the position then
    // advances with the new velocity. Static and sleeping bodies are skipped.
    if (body.inv_mass != 0.0f && body.sleeping == 0) {
        Vec3 accel = vec3_add(gravity, vec3_scale(body.force, body.inv_mass));
        body.linear_velocity = vec3_add(body.linear_velocity, vec3_scale(accel, dt));
        body.angular_velocity =
            vec3_add(body.angular_velocity, vec3_scale(body_inv_inertia_world(body, body.torque), dt));
        body.position = vec3_add(body.position, vec3_scale(body.linear_velocity, dt));
        body.orientation = quat_integrate(body.orientation, body.angular_velocity, dt);
        // The shape is re-posed after every move so collision queries see the integrated pose.
        body_sync_shape(body);
    }
    // The accumulators are cleared for every body, including static and sleeping ones, so no force
    // carries into the next step.
    body_clear_accumulators(body);
}

}  // namespace cubol
