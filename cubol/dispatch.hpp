// The four entry points where the seven shape kinds meet: bounds, support, pair test
// and ray cast. Everything outside collision geometry asks through these.
#pragma once

#include "shape.hpp"

namespace cubol {

Aabb shape_aabb(const Shape& shape);
// Support point; meshes and height fields answer their center (they never reach GJK whole).
Vec3 shape_support(const Shape& shape, Vec3 d);
// The same, with the signature the convex test takes (`object` is a const Shape*).
Vec3 shape_support_fn(const void* object, Vec3 d);
// Pair test; the contact normal points from A towards B. contact_out may be null.
bool shape_collide(const Shape& A, const Shape& B, Contact* contact_out);
RayHit shape_raycast(const Shape& shape, Vec3 origin, Vec3 direction, float max_t);

}  // namespace cubol
