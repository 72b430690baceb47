// GJK over the Minkowski difference from four fixed start directions, EPA for the
// penetration normal and depth, and the support functions of the convex kinds.
// Everything lives in fixed arrays on the stack; every loop has a hard bound.
#include "gjk.hpp"

#include "box_box.hpp"

namespace cubol {

namespace {

// A search direction shorter than this (squared) falls back to the start direction.
constexpr float GJK_DIRECTION_EPSILON = 1e-12f;
// Squared length below which a line/triangle direction or normal is degenerate.
constexpr float GJK_DEGENERATE_EPSILON = 1e-10f;
// EPA stops when the support gains less than this fraction over the closest face.
constexpr float EPA_CONVERGENCE = 1e-5f;
// An EPA normal shorter than this (squared) is degenerate; its result is only a fallback.
constexpr float EPA_NORMAL_ACCEPT = 0.5f;
// Relative tolerance of the hull support's near-tie averaging.
constexpr float HULL_SUPPORT_TIE = 1e-5f;

Vec3 minkowski_support(const SupportPair& pair, Vec3 d) {
    return vec3_sub(pair.first_support(pair.first, d), pair.second_support(pair.second, vec3_neg(d)));
}

struct Simplex {
    Vec3 p[4];  // newest first
    int count;
};

void simplex_set2(Simplex& s, Vec3 a, Vec3 b) {
    s.p[0] = a;
    s.p[1] = b;
    s.count = 2;
}

void simplex_set3(Simplex& s, Vec3 a, Vec3 b, Vec3 c) {
    s.p[0] = a;
    s.p[1] = b;
    s.p[2] = c;
    s.count = 3;
}

void gjk_line_case(Simplex& s, Vec3 a, Vec3 b, Vec3& d) {
    Vec3 ab = vec3_sub(b, a);
    Vec3 ao = vec3_neg(a);
    if (vec3_dot(ab, ao) > 0.0f) {
        simplex_set2(s, a, b);
        d = vec3_cross(vec3_cross(ab, ao), ab);
        // The origin lies on the line: any direction perpendicular to it will do.
        if (vec3_length_squared(d) < GJK_DEGENERATE_EPSILON) d = any_perpendicular(ab);
    } else {
        s.p[0] = a;
        s.count = 1;
        d = ao;
    }
}

void gjk_triangle_case(Simplex& s, Vec3 a, Vec3 b, Vec3 c, Vec3& d) {
    Vec3 ab = vec3_sub(b, a);
    Vec3 ac = vec3_sub(c, a);
    Vec3 ao = vec3_neg(a);
    Vec3 n = vec3_cross(ab, ac);
    if (vec3_length_squared(n) < GJK_DEGENERATE_EPSILON) {
        gjk_line_case(s, a, b, d);
    } else if (vec3_dot(vec3_cross(n, ac), ao) > 0.0f) {
        if (vec3_dot(ac, ao) > 0.0f) {
            simplex_set2(s, a, c);
            d = vec3_cross(vec3_cross(ac, ao), ac);
        } else {
            gjk_line_case(s, a, b, d);
        }
    } else if (vec3_dot(vec3_cross(ab, n), ao) > 0.0f) {
        gjk_line_case(s, a, b, d);
    } else if (vec3_dot(n, ao) > 0.0f) {
        simplex_set3(s, a, b, c);
        d = n;
    } else {
        simplex_set3(s, a, c, b);
        d = vec3_neg(n);
    }
}

// Returns true when the tetrahedron encloses the origin.
bool gjk_tetrahedron_case(Simplex& s, Vec3& d) {
    Vec3 a = s.p[0], b = s.p[1], c = s.p[2], dd = s.p[3];
    Vec3 ab = vec3_sub(b, a);
    Vec3 ac = vec3_sub(c, a);
    Vec3 ad = vec3_sub(dd, a);
    Vec3 ao = vec3_neg(a);
    if (vec3_dot(vec3_cross(ab, ac), ao) > 0.0f) {
        gjk_triangle_case(s, a, b, c, d);
    } else if (vec3_dot(vec3_cross(ac, ad), ao) > 0.0f) {
        gjk_triangle_case(s, a, c, dd, d);
    } else if (vec3_dot(vec3_cross(ad, ab), ao) > 0.0f) {
        gjk_triangle_case(s, a, dd, b, d);
    } else {
        return true;
    }
    return false;
}

// ---- EPA ---------------------------------------------------------------------------

struct EpaFace {
    int a, b, c;
    Vec3 n;
    float dist;
};

struct EpaEdge {
    int a, b;
};

struct Polytope {
    Vec3 v[EPA_MAX_VERTICES];
    int vertex_count;
    EpaFace f[EPA_MAX_FACES];
    int face_count;
    // What the two scans of every round read, one array per quantity, so they walk
    // memory in a line: each face's distance, normal and first vertex.
    float dist[EPA_MAX_FACES];
    float nx[EPA_MAX_FACES], ny[EPA_MAX_FACES], nz[EPA_MAX_FACES];
    float ax[EPA_MAX_FACES], ay[EPA_MAX_FACES], az[EPA_MAX_FACES];
    unsigned char visible[EPA_MAX_FACES];
};

void polytope_set_face(Polytope& poly, int i, const EpaFace& face) {
    poly.f[i] = face;
    poly.dist[i] = face.dist;
    poly.nx[i] = face.n.x;
    poly.ny[i] = face.n.y;
    poly.nz[i] = face.n.z;
    const Vec3 a = poly.v[face.a];
    poly.ax[i] = a.x;
    poly.ay[i] = a.y;
    poly.az[i] = a.z;
}

// Face i is replaced by the last face, visibility flag included.
void polytope_remove_face(Polytope& poly, int i) {
    const int last = poly.face_count - 1;
    poly.f[i] = poly.f[last];
    poly.dist[i] = poly.dist[last];
    poly.nx[i] = poly.nx[last];
    poly.ny[i] = poly.ny[last];
    poly.nz[i] = poly.nz[last];
    poly.ax[i] = poly.ax[last];
    poly.ay[i] = poly.ay[last];
    poly.az[i] = poly.az[last];
    poly.visible[i] = poly.visible[last];
    poly.face_count = last;
}

// Builds face (a, b, c) facing out of the polytope. When its normal points inwards the
// winding is reversed: (a, c, b) for the seed faces, and (b, a, c) -- the same reversal
// started at the edge -- for faces raised on a horizon edge.
//
// "Outwards" is judged against a point strictly inside the polytope (the centroid of
// the seed tetrahedron), not against the origin: GJK also reports enclosure when the
// origin lies exactly on a face of its tetrahedron, and a face through the origin has
// distance 0 and no side to judge by. Oriented by the origin, such a face can keep an
// inward normal, and EPA then converges on the far side of the polytope with a reversed
// normal and a depth that belongs to the opposite face. Whenever the origin is strictly
// inside, both references agree and the result is the same.
EpaFace epa_make_face(const Polytope& poly, Vec3 interior, int a, int b, int c, bool from_edge) {
    Vec3 va = poly.v[a];
    Vec3 ab = vec3_sub(poly.v[b], va);
    Vec3 n = vec3_cross(ab, vec3_sub(poly.v[c], va));
    if (vec3_length_squared(n) < GJK_DEGENERATE_EPSILON) n = any_perpendicular(ab);
    n = vec3_normalize(n);
    float dist = vec3_dot(n, va);
    float side = vec3_dot(n, vec3_sub(va, interior));
    // A flat seed tetrahedron leaves no side either; then the origin decides.
    bool inward = side < 0.0f || (side == 0.0f && dist < 0.0f);
    if (inward) {
        if (from_edge) return EpaFace{b, a, c, vec3_neg(n), -dist};
        return EpaFace{a, c, b, vec3_neg(n), -dist};
    }
    return EpaFace{a, b, c, n, dist};
}

// The first face of smallest distance (a NaN distance is never smaller).
int epa_closest_face(const Polytope& poly) {
    int best = 0;
    float best_dist = poly.dist[0];
    for (int i = 1; i < poly.face_count; ++i) {
        if (poly.dist[i] < best_dist) {
            best = i;
            best_dist = poly.dist[i];
        }
    }
    return best;
}

// Which faces the new vertex p sees: dot(n, p - a) > 0, evaluated as vec3_dot does.
void epa_mark_visible(Polytope& poly, Vec3 p) {
    const int count = poly.face_count;
    for (int i = 0; i < count; ++i) {
        const float s = (poly.nx[i] * (p.x - poly.ax[i]) + poly.ny[i] * (p.y - poly.ay[i])) +
                        poly.nz[i] * (p.z - poly.az[i]);
        poly.visible[i] = s > 0.0f;
    }
}

void horizon_add(EpaEdge* edges, int& count, int a, int b) {
    for (int i = 0; i < count; ++i) {
        if (edges[i].a == b && edges[i].b == a) {
            edges[i] = edges[count - 1];
            --count;
            return;
        }
    }
    if (count < EPA_MAX_HORIZON_EDGES) edges[count++] = EpaEdge{a, b};
}

EpaFace epa_penetration(const SupportPair& pair, const Simplex& simplex) {
    Polytope poly;
    poly.vertex_count = 4;
    for (int i = 0; i < 4; ++i) poly.v[i] = simplex.p[i];
    poly.face_count = 0;
    const Vec3 interior =
        vec3_scale(vec3_add(vec3_add(vec3_add(poly.v[0], poly.v[1]), poly.v[2]), poly.v[3]), 0.25f);
    static constexpr int seeds[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    for (const auto& s : seeds) {
        polytope_set_face(poly, poly.face_count++, epa_make_face(poly, interior, s[0], s[1], s[2], false));
    }

    EpaFace result = poly.f[epa_closest_face(poly)];
    EpaEdge edges[EPA_MAX_HORIZON_EDGES];
    for (int round = 0; round < EPA_MAX_ROUNDS; ++round) {
        // Every face can be seen from a new vertex while all horizon edges cancel; the
        // last closest face then stands as the answer.
        if (poly.face_count == 0) return result;
        const EpaFace closest = poly.f[epa_closest_face(poly)];
        result = closest;
        Vec3 p = minkowski_support(pair, closest.n);
        float d = vec3_dot(p, closest.n);
        if (d - closest.dist < EPA_CONVERGENCE * (fabsf(d) + fabsf(closest.dist) + 1.0f)) return closest;
        if (poly.vertex_count == EPA_MAX_VERTICES) return closest;
        const int added = poly.vertex_count++;
        poly.v[added] = p;

        // Remove every face the new vertex sees, keeping the edges of the hole.
        epa_mark_visible(poly, p);
        int edge_count = 0;
        for (int i = 0; i < poly.face_count;) {
            if (poly.visible[i]) {
                const EpaFace& face = poly.f[i];
                horizon_add(edges, edge_count, face.a, face.b);
                horizon_add(edges, edge_count, face.b, face.c);
                horizon_add(edges, edge_count, face.c, face.a);
                polytope_remove_face(poly, i);
            } else {
                ++i;
            }
        }
        for (int e = 0; e < edge_count && poly.face_count < EPA_MAX_FACES; ++e) {
            polytope_set_face(poly, poly.face_count++,
                              epa_make_face(poly, interior, edges[e].a, edges[e].b, added, true));
        }
    }
    if (poly.face_count == 0) return result;
    return poly.f[epa_closest_face(poly)];
}

}  // namespace

Vec3 any_perpendicular(Vec3 v) {
    Vec3 r = vec3_cross(v, vec3_make(0.0f, 1.0f, 0.0f));
    if (vec3_length_squared(r) < GJK_DEGENERATE_EPSILON) r = vec3_cross(v, vec3_make(1.0f, 0.0f, 0.0f));
    return r;
}

Contact epa_contact(const SupportPair& pair, Vec3 n, float depth) {
    Vec3 s1 = pair.first_support(pair.first, n);
    Vec3 s2 = pair.second_support(pair.second, vec3_neg(n));
    return Contact{n, depth, vec3_scale(vec3_add(s1, s2), 0.5f)};
}

bool convex_collide(const SupportPair& pair, Contact* contact_out) {
    bool have_best = false;
    bool have_fallback = false;
    Contact best{};
    Contact fallback{};
    for (const Vec3& d0 : GJK_START_DIRECTIONS) {
        Simplex simplex;
        simplex.p[0] = minkowski_support(pair, d0);
        simplex.count = 1;
        Vec3 d = vec3_neg(simplex.p[0]);
        for (int iter = 0; iter < GJK_MAX_ITERATIONS; ++iter) {
            if (vec3_length_squared(d) < GJK_DIRECTION_EPSILON) d = d0;
            Vec3 p = minkowski_support(pair, d);
            if (vec3_dot(p, d) < 0.0f) break;  // separating direction found

            for (int i = (simplex.count < 4 ? simplex.count : 3); i > 0; --i) simplex.p[i] = simplex.p[i - 1];
            simplex.p[0] = p;
            if (simplex.count < 4) ++simplex.count;

            bool enclosed = false;
            if (simplex.count == 2) {
                gjk_line_case(simplex, simplex.p[0], simplex.p[1], d);
            } else if (simplex.count == 3) {
                gjk_triangle_case(simplex, simplex.p[0], simplex.p[1], simplex.p[2], d);
            } else {
                enclosed = gjk_tetrahedron_case(simplex, d);
            }
            if (!enclosed) continue;

            EpaFace face = epa_penetration(pair, simplex);
            // A face can sit a rounding error beyond the origin when the shapes only
            // touch; the depth is then zero, never negative.
            float depth = fmaxf(0.0f, face.dist);
            if (vec3_length_squared(face.n) < EPA_NORMAL_ACCEPT) {
                if (!have_fallback) {
                    fallback = epa_contact(pair, face.n, depth);
                    have_fallback = true;
                }
            } else if (!have_best || depth > best.penetration) {
                best = epa_contact(pair, face.n, depth);
                have_best = true;
            }
            break;
        }
    }
    if (have_best) {
        if (contact_out != nullptr) *contact_out = best;
        return true;
    }
    if (have_fallback) {
        if (contact_out != nullptr) *contact_out = fallback;
        return true;
    }
    return false;
}

// ---- support functions -------------------------------------------------------------

Vec3 sphere_support(const SphereShape& sphere, Vec3 d) {
    return vec3_add(sphere.center, vec3_scale(vec3_normalize(d), sphere.radius));
}

Vec3 capsule_support(const CapsuleShape& capsule, Vec3 d) {
    return capsule_support_on_segment(capsule, capsule_segment(capsule), d);
}

Vec3 capsule_support_on_segment(const CapsuleShape& capsule, const Segment& s, Vec3 d) {
    Vec3 end = vec3_dot(vec3_sub(s.b, s.a), d) >= 0.0f ? s.b : s.a;
    return vec3_add(end, vec3_scale(vec3_normalize(d), capsule.radius));
}

Vec3 hull_support(const HullShape& hull, Vec3 d) {
    int n = hull.vertex_count;
    if (n <= 0) return hull.center;
    if (n > HULL_MAX_VERTICES) n = HULL_MAX_VERTICES;
    Vec3 dl = quat_rotate(quat_conjugate(hull.orientation), d);
    float e[HULL_MAX_VERTICES];
    float c = vec3_dot(hull.vertices[0], dl);
    e[0] = c;
    for (int i = 1; i < n; ++i) {
        e[i] = vec3_dot(hull.vertices[i], dl);
        if (e[i] > c) c = e[i];
    }
    float threshold = c - (fabsf(c) + 1.0f) * HULL_SUPPORT_TIE;
    Vec3 sum = vec3_zero();
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (e[i] >= threshold) {
            sum = vec3_add(sum, hull.vertices[i]);
            ++count;
        }
    }
    // Only a NaN direction or vertex leaves nothing above the threshold.
    if (count == 0) return hull.center;
    Vec3 average = vec3_scale(sum, 1.0f / static_cast<float>(count));
    return vec3_add(hull.center, quat_rotate(hull.orientation, average));
}

Vec3 point_support(const void* object, Vec3) { return *static_cast<const Vec3*>(object); }

namespace {
Vec3 hull_support_fn(const void* object, Vec3 d) { return hull_support(*static_cast<const HullShape*>(object), d); }
}  // namespace

bool hull_contains_point(const HullShape& hull, Vec3 p) {
    SupportPair pair{&hull, hull_support_fn, &p, point_support};
    return convex_collide(pair, nullptr);
}

}  // namespace cubol
