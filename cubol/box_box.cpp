// Separating-axis test for box pairs: three face axes of each box and nine edge-pair
// axes in a fixed order, the minimum-overlap axis giving the contact.
#include "box_box.hpp"

namespace cubol {

namespace {

// Squared length below which a candidate axis is degenerate and skipped.
constexpr float SAT_AXIS_EPSILON = 1e-8f;
// A normalised edge cross product shorter than this (squared) came from parallel edges.
constexpr float SAT_EDGE_ACCEPT = 0.5f;
// Support dead zone: within it of perpendicular, an axis contributes nothing, so
// supports of face contacts land mid-face.
constexpr float BOX_SUPPORT_DEAD_ZONE = 1e-5f;
// Squared segment length below which a segment is treated as a point.
constexpr float SEGMENT_EPSILON = 1e-9f;

float component(Vec3 v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

float clamp01(float v) {
    if (v < 0.0f) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

enum BestKind { BEST_FACE_A, BEST_FACE_B, BEST_EDGE };

}  // namespace

AxisOverlap sat_axis_overlap(Vec3 L, Vec3 d, const BoxAxes& a, Vec3 hA, const BoxAxes& b, Vec3 hB) {
    if (vec3_length_squared(L) < SAT_AXIS_EPSILON) return AxisOverlap{false, false, 0.0f};
    float rA = fabsf(vec3_dot(a.axis[0], L)) * hA.x + fabsf(vec3_dot(a.axis[1], L)) * hA.y +
               fabsf(vec3_dot(a.axis[2], L)) * hA.z;
    float rB = fabsf(vec3_dot(b.axis[0], L)) * hB.x + fabsf(vec3_dot(b.axis[1], L)) * hB.y +
               fabsf(vec3_dot(b.axis[2], L)) * hB.z;
    float dist = fabsf(vec3_dot(d, L));
    if (dist > rA + rB) return AxisOverlap{true, true, 0.0f};
    return AxisOverlap{false, true, (rA + rB) - dist};
}

Vec3 box_support(const Box& box, Vec3 dir) { return box_support_on_axes(box, box_axes(box), dir); }

Vec3 box_support_on_axes(const Box& box, const BoxAxes& axes, Vec3 dir) {
    Vec3 n = vec3_normalize(dir);
    Vec3 p = box.center;
    for (int k = 0; k < 3; ++k) {
        float t = vec3_dot(axes.axis[k], n);
        float s = t > BOX_SUPPORT_DEAD_ZONE ? 1.0f : (t < -BOX_SUPPORT_DEAD_ZONE ? -1.0f : 0.0f);
        p = vec3_add(p, vec3_scale(axes.axis[k], s * component(box.half_extents, k)));
    }
    return p;
}

SegmentPoints segment_closest_points(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2) {
    Vec3 d1 = vec3_sub(q1, p1);
    Vec3 d2 = vec3_sub(q2, p2);
    Vec3 r = vec3_sub(p1, p2);
    float A = vec3_dot(d1, d1);
    float E = vec3_dot(d2, d2);
    float F = vec3_dot(d2, r);
    float s;
    float t;
    if (A <= SEGMENT_EPSILON) {
        s = 0.0f;
        if (E <= SEGMENT_EPSILON || F / E < 0.0f) {
            t = 0.0f;
        } else {
            t = fminf(1.0f, F / E);
        }
    } else {
        float C = vec3_dot(d1, r);
        if (E <= SEGMENT_EPSILON) {
            t = 0.0f;
            s = clamp01(-C / A);
        } else {
            float Bd = vec3_dot(d1, d2);
            float denom = A * E - Bd * Bd;
            s = denom != 0.0f ? clamp01((Bd * F - C * E) / denom) : 0.0f;
            t = (Bd * s + F) / E;
            if (t < 0.0f) {
                t = 0.0f;
                s = clamp01(-C / A);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = clamp01((Bd - C) / A);
            }
        }
    }
    return SegmentPoints{vec3_add(p1, vec3_scale(d1, s)), vec3_add(p2, vec3_scale(d2, t))};
}

bool box_box_collide(const Box& A, const Box& B, Contact* contact_out) {
    const BoxAxes a = box_axes(A);
    const BoxAxes b = box_axes(B);
    const Vec3 hA = A.half_extents;
    const Vec3 hB = B.half_extents;
    const Vec3 d = vec3_sub(B.center, A.center);

    BestKind best_kind = BEST_FACE_A;
    int best_i = 0;
    int best_j = 0;
    float best_overlap = 0.0f;
    bool have_best = false;

    // A later axis replaces the best only with a strictly smaller overlap, so ties keep
    // the earlier axis in the fixed order.
    auto consider = [&](const AxisOverlap& r, BestKind kind, int i, int j) {
        if (!r.tested) return;
        if (!have_best || r.overlap < best_overlap) {
            have_best = true;
            best_overlap = r.overlap;
            best_kind = kind;
            best_i = i;
            best_j = j;
        }
    };

    for (int i = 0; i < 3; ++i) {
        AxisOverlap r = sat_axis_overlap(a.axis[i], d, a, hA, b, hB);
        if (r.separated) return false;
        consider(r, BEST_FACE_A, i, 0);
    }
    for (int j = 0; j < 3; ++j) {
        AxisOverlap r = sat_axis_overlap(b.axis[j], d, a, hA, b, hB);
        if (r.separated) return false;
        consider(r, BEST_FACE_B, j, 0);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            Vec3 n = vec3_normalize(vec3_cross(a.axis[i], b.axis[j]));
            if (vec3_length_squared(n) < SAT_EDGE_ACCEPT) continue;
            AxisOverlap r = sat_axis_overlap(n, d, a, hA, b, hB);
            if (r.separated) return false;
            consider(r, BEST_EDGE, i, j);
        }
    }
    if (contact_out == nullptr) return true;

    Vec3 normal;
    if (best_kind == BEST_FACE_A) {
        normal = a.axis[best_i];
    } else if (best_kind == BEST_FACE_B) {
        normal = b.axis[best_i];
    } else {
        normal = vec3_normalize(vec3_cross(a.axis[best_i], b.axis[best_j]));
    }
    if (vec3_dot(normal, d) < 0.0f) normal = vec3_neg(normal);

    Vec3 point;
    if (best_kind != BEST_EDGE) {
        point = vec3_scale(vec3_add(box_support(A, normal), box_support(B, vec3_neg(normal))), 0.5f);
    } else {
        // Middle of A's edge nearest B and of B's edge nearest A, then the midpoint of
        // the closest points between the two edges.
        Vec3 pa = A.center;
        for (int k = 0; k < 3; ++k) {
            if (k == best_i) continue;
            float s = vec3_dot(a.axis[k], normal) >= 0.0f ? 1.0f : -1.0f;
            pa = vec3_add(pa, vec3_scale(a.axis[k], s * component(hA, k)));
        }
        Vec3 pb = B.center;
        for (int k = 0; k < 3; ++k) {
            if (k == best_j) continue;
            float s = vec3_dot(b.axis[k], normal) >= 0.0f ? -1.0f : 1.0f;
            pb = vec3_add(pb, vec3_scale(b.axis[k], s * component(hB, k)));
        }
        Vec3 ea = vec3_scale(a.axis[best_i], component(hA, best_i));
        Vec3 eb = vec3_scale(b.axis[best_j], component(hB, best_j));
        SegmentPoints c = segment_closest_points(vec3_sub(pa, ea), vec3_add(pa, ea), vec3_sub(pb, eb),
                                                 vec3_add(pb, eb));
        point = vec3_scale(vec3_add(c.c1, c.c2), 0.5f);
    }
    contact_out->normal = normal;
    contact_out->penetration = fmaxf(0.0f, best_overlap);
    contact_out->point = point;
    return true;
}

}  // namespace cubol
