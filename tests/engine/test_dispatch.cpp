// Dispatch over the seven shape kinds: each query reaches its kind's routine, each pair its
// narrow-phase path with the normal from the first shape to the second, and hostile
// geometry (NaN, infinities, degenerate sizes) passes through every entry point safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "cubol/box_box.hpp"
#include "cubol/compound.hpp"
#include "cubol/dispatch.hpp"
#include "cubol/gjk.hpp"
#include "cubol/mesh.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

void expect_vec(Vec3 got, Vec3 want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// The pair test's normal and depth pass through the dispatch unchanged; its point may
// be moved onto the touching region (see PointSitsWhereTheShapesTouch).
void expect_same_contact(const Contact& got, const Contact& want) {
    expect_vec(got.normal, want.normal);
    EXPECT_EQ(got.penetration, want.penetration);
}

Quat rot(Vec3 axis, float degrees) { return quat_from_axis_angle(axis, degrees * kPi / 180.0f); }

std::vector<Vec3> cube_vertices(float h) {
    std::vector<Vec3> v;
    for (float x : {-h, h})
        for (float y : {-h, h})
            for (float z : {-h, h}) v.push_back({x, y, z});
    return v;
}

Shape box(Vec3 c, Vec3 half) { return shape_from_box(box_make_aabb(c, half)); }
Shape sphere(Vec3 c, float r) { return shape_from_sphere(sphere_make(c, r)); }

Shape cube_hull(Vec3 c, float h, Quat q = quat_identity()) {
    std::vector<Vec3> v = cube_vertices(h);
    return shape_from_hull(hull_make(c, q, v.data(), static_cast<int>(v.size())));
}

Shape floor_mesh(float y = 0.0f) {
    Triangle t{{{-10, y, -10}, {10, y, -10}, {0, y, 10}}};
    return shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), &t, 1));
}

Shape flat_field(float y = 0.0f) {
    std::vector<float> hs(16, y);
    return shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), 2.0f, hs.data(), 4, 4));
}

// An L of two boxes with an empty inside corner around (0, 1.5, 0).
Shape l_compound() {
    CompoundChild kids[2] = {
        compound_child_make_box({0, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {2, 0.5f, 0.5f})),
        compound_child_make_box({-1.5f, 1.75f, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {0.5f, 2.25f, 0.5f})),
    };
    return shape_from_compound(compound_make({0, 0, 0}, quat_identity(), kids, 2));
}

bool convex_path(const Shape& a, const Shape& b, Contact* out) {
    SupportPair pair{&a, shape_support_fn, &b, shape_support_fn};
    return convex_collide(pair, out);
}

}  // namespace

// ---- per-kind routing of bounds, support and ray cast ---------------------------------------

TEST(ShapeDispatch, EachKindReachesItsOwnRoutines) {
    struct Case {
        const char* name;
        Shape shape;
        Aabb bounds;
        Vec3 support_dir, support;
        Vec3 ray_origin, ray_dir;
        float t;
        Vec3 normal;
    };
    std::vector<Vec3> cube = cube_vertices(1);
    CompoundChild kid = compound_child_make_sphere({1, 0, 0}, quat_identity(), sphere_make({5, 5, 5}, 1));
    Triangle slope{{{0, 0, 0}, {2, 0, 0}, {0, 2, 2}}};
    std::vector<float> heights(4, 0.0f);
    const Case cases[] = {
        // The box support sits mid-face inside the dead zone.
        {"box", box({0, 0, 0}, {1, 2, 3}), {{-1, -2, -3}, {1, 2, 3}}, {1, 0, 0}, {1, 0, 0}, {-5, 0, 0}, {1, 0, 0}, 4,
         {-1, 0, 0}},
        {"sphere", sphere({0, 0, 1}, 2), {{-2, -2, -1}, {2, 2, 3}}, {0, 3, 0}, {0, 2, 1}, {-5, 0, 1}, {1, 0, 0}, 3,
         {-1, 0, 0}},
        // Perpendicular to the segment the capsule support takes the upper end.
        {"capsule", shape_from_capsule(capsule_make({0, 0, 0}, quat_identity(), 0.5f, 1)),
         {{-0.5f, -1.5f, -0.5f}, {0.5f, 1.5f, 0.5f}}, {1, 0, 0}, {0.5f, 1, 0}, {0, 5, 0}, {0, -1, 0}, 3.5f,
         {0, 1, 0}},
        // The hull support along a face normal is the face centroid.
        {"hull", shape_from_hull(hull_make({0, 0, 0}, quat_identity(), cube.data(), 8)), {{-1, -1, -1}, {1, 1, 1}},
         {0, 1, 0}, {0, 1, 0}, {-5, 0.5f, 0.5f}, {2, 0, 0}, 2, {-1, 0, 0}},
        {"compound", shape_from_compound(compound_make({0, 0, 0}, quat_identity(), &kid, 1)),
         {{0, -1, -1}, {2, 1, 1}}, {1, 0, 0}, {2, 0, 0}, {-5, 0, 0}, {1, 0, 0}, 5, {-1, 0, 0}},
        // Meshes and height fields answer their center as support, and ray casts hit their box.
        {"mesh", shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), &slope, 1)), {{0, 0, 0}, {2, 2, 2}},
         {1, 0, 0}, {0, 0, 0}, {-5, 1.5f, 0.2f}, {1, 0, 0}, 5, {-1, 0, 0}},
        {"heightfield", shape_from_heightfield(heightfield_make({0, 1, 0}, quat_identity(), 1, heights.data(), 2, 2)),
         {{-0.5f, 1, -0.5f}, {0.5f, 1, 0.5f}}, {1, 1, 1}, {0, 1, 0}, {0, 5, 0}, {0, -1, 0}, 4, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aabb b = shape_aabb(c.shape);
        expect_vec(b.min, c.bounds.min, 1e-6f);
        expect_vec(b.max, c.bounds.max, 1e-6f);
        expect_vec(shape_support(c.shape, c.support_dir), c.support, 1e-6f);
        expect_vec(shape_support_fn(&c.shape, c.support_dir), c.support, 1e-6f);
        RayHit h = shape_raycast(c.shape, c.ray_origin, c.ray_dir, 100.0f);
        EXPECT_EQ(h.hit, 1);
        EXPECT_NEAR(h.t, c.t, 1e-6f);
        expect_vec(h.normal, c.normal, 1e-6f);
        expect_vec(h.point, vec3_add(c.ray_origin, vec3_scale(c.ray_dir, c.t)), 1e-5f);
        EXPECT_EQ(shape_raycast(c.shape, c.ray_origin, c.ray_dir, c.t * 0.99f).hit, 0);
    }
}

// ---- pair routing ---------------------------------------------------------------------------

TEST(ShapeCollide, TwoBoxesTakeTheSeparatingAxisTest) {
    // Rotated boxes, some meeting edge to edge: the pair's answer is the separating-axis
    // test's bit for bit (the convex test would only approximate it).
    Box a = box_make_obb({0, 0, 0}, {1, 1, 1}, rot({0, 0, 1}, 45));
    Box b = box_make_obb({0.1f, 2.7f, 0.05f}, {1, 1, 1}, rot({1, 0, 0}, 45));
    Box c = box_make_obb({1.5f, 0.3f, -0.2f}, {1, 0.5f, 2}, rot({1, 1, 0}, 20));
    for (auto [first, second] : {std::pair{a, b}, std::pair{b, a}, std::pair{a, c}, std::pair{c, b}}) {
        Contact want{}, got{};
        bool expected = box_box_collide(first, second, &want);
        EXPECT_EQ(shape_collide(shape_from_box(first), shape_from_box(second), &got), expected);
        EXPECT_EQ(shape_collide(shape_from_box(first), shape_from_box(second), nullptr), expected);
        if (expected) expect_same_contact(got, want);
    }
    ASSERT_TRUE(box_box_collide(a, b, nullptr));
    ASSERT_TRUE(box_box_collide(a, c, nullptr));
}

TEST(ShapeCollide, OtherConvexPairsTakeTheConvexTest) {
    // Compounds go through the convex test whole, even against a box: the L's hull reaches
    // a box sitting in its empty corner.
    struct Case {
        const char* name;
        Shape a, b;
        bool overlap;
    };
    const Case cases[] = {
        {"compound-box", l_compound(), box({0, 1.5f, 0}, {0.2f, 0.2f, 0.2f}), true},
        {"box-compound", box({0, 1.5f, 0}, {0.2f, 0.2f, 0.2f}), l_compound(), true},
        {"compound-box apart", l_compound(), box({3, 3, 0}, {0.2f, 0.2f, 0.2f}), false},
        {"box-sphere", box({0, 0, 0}, {1, 1, 1}), sphere({1.8f, 0.3f, 0}, 1), true},
        {"sphere-box", sphere({1.8f, 0.3f, 0}, 1), box({0, 0, 0}, {1, 1, 1}), true},
        {"capsule-hull", shape_from_capsule(capsule_make({0, 0, 0}, rot({0, 0, 1}, 30), 0.5f, 1)),
         cube_hull({0.9f, 0.3f, 0}, 0.5f, rot({0, 1, 0}, 20)), true},
        {"hull-compound", cube_hull({0, 1.2f, 0}, 0.5f), l_compound(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Contact want{}, got{};
        EXPECT_EQ(convex_path(c.a, c.b, &want), c.overlap);
        EXPECT_EQ(shape_collide(c.a, c.b, &got), c.overlap);
        EXPECT_EQ(shape_collide(c.a, c.b, nullptr), c.overlap);
        if (c.overlap) expect_same_contact(got, want);
    }
}

TEST(ShapeCollide, PointSitsWhereTheShapesTouch) {
    // Small shapes resting near the rim of a wide ground box: the middle of the ground's
    // top face is metres away, so the point comes from the small shape's deepest point,
    // halfway into the overlap.
    const Shape ground = box({0, -0.5f, 0}, {10, 0.5f, 10});
    struct Case {
        const char* name;
        Shape resting;
        Vec3 want;
    };
    const Case cases[] = {
        {"box", box({5, 0.49f, 3}, {0.5f, 0.5f, 0.5f}), {5, -0.005f, 3}},
        {"sphere", sphere({-7, 0.48f, 2}, 0.5f), {-7, -0.01f, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Contact down{}, up{};
        ASSERT_TRUE(shape_collide(ground, c.resting, &up));
        ASSERT_TRUE(shape_collide(c.resting, ground, &down));
        expect_vec(up.point, c.want, 1e-4f);
        expect_vec(down.point, c.want, 1e-4f);
    }
    // Where both supports lie in the other shape's bounds the midpoint stands: unit cubes
    // 1.5 apart touch at (0.75, 0, 0).
    Contact mid{};
    ASSERT_TRUE(shape_collide(box({0, 0, 0}, {1, 1, 1}), box({1.5f, 0, 0}, {1, 1, 1}), &mid));
    expect_vec(mid.point, {0.75f, 0, 0});
}

TEST(ShapeCollide, TerrainNeverCollidesWithTerrain) {
    // A mesh floor and a height field lying in the same plane, and a tilted mesh crossing both.
    Triangle cross{{{-5, -5, 0}, {5, 5, 0}, {0, 5, 5}}};
    const Shape terrain[] = {floor_mesh(), flat_field(),
                             shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), &cross, 1))};
    for (const Shape& a : terrain)
        for (const Shape& b : terrain) {
            SCOPED_TRACE(testing::Message() << a.type << " vs " << b.type);
            Contact ct{};
            EXPECT_FALSE(shape_collide(a, b, &ct));
            EXPECT_FALSE(shape_collide(a, b, nullptr));
        }
}

TEST(ShapeCollide, TerrainSecondFlipsTheNormal) {
    const Shape ball = sphere({0.5f, 0.8f, -0.5f}, 1);
    const Shape wide_box = box({0.5f, 0.25f, 0.5f}, {0.7f, 0.5f, 0.7f});
    struct Case {
        const char* name;
        Shape terrain, convex;
    };
    const Case cases[] = {
        {"mesh-sphere", floor_mesh(), ball},
        {"mesh-box", floor_mesh(), wide_box},
        {"field-sphere", flat_field(), ball},
        {"field-box", flat_field(), wide_box},
        {"field-compound", flat_field(), l_compound()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aabb bounds = shape_aabb(c.convex);
        Contact direct{};
        bool hit = c.terrain.type == SHAPE_MESH
                       ? mesh_collide(c.terrain.mesh, &c.convex, shape_support_fn, bounds, &direct)
                       : heightfield_collide(c.terrain.heightfield, &c.convex, shape_support_fn, bounds, &direct);
        ASSERT_TRUE(hit);

        Contact first{}, second{};
        ASSERT_TRUE(shape_collide(c.terrain, c.convex, &first));
        ASSERT_TRUE(shape_collide(c.convex, c.terrain, &second));
        EXPECT_TRUE(shape_collide(c.convex, c.terrain, nullptr));
        expect_same_contact(first, direct);
        expect_vec(second.normal, vec3_neg(direct.normal));
        EXPECT_EQ(second.penetration, direct.penetration);
        expect_vec(second.point, direct.point);
        EXPECT_NEAR(first.normal.y, 1.0f, 1e-4f);
    }
    EXPECT_FALSE(shape_collide(sphere({0, 3, 0}, 1), floor_mesh(), nullptr));
    EXPECT_FALSE(shape_collide(flat_field(), sphere({0, 3, 0}, 1), nullptr));
}

// ---- hostile geometry ---------------------------------------------------------------------

namespace {

const float kBadSizes[] = {kNaN, kInf, -kInf, 0.0f, -1.0f};

// One shape of each kind built with size s everywhere a size goes.
std::vector<Shape> shapes_sized(float s, int grid) {
    std::vector<Shape> out;
    out.push_back(box({0, 0, 0}, {s, s, s}));
    out.push_back(shape_from_box(box_make_obb({0, 0, 0}, {1, s, 1}, rot({1, 1, 0}, 30))));
    out.push_back(sphere({0, 0, 0}, s));
    out.push_back(shape_from_capsule(capsule_make({0, 0, 0}, quat_identity(), s, 1)));
    out.push_back(shape_from_capsule(capsule_make({0, 0, 0}, quat_identity(), 0.5f, s)));
    Vec3 v[4] = {{s, 0, 0}, {0, s, 0}, {0, 0, s}, {s, s, s}};
    out.push_back(shape_from_hull(hull_make({0, 0, 0}, quat_identity(), v, 4)));
    CompoundChild kids[3] = {
        compound_child_make_box({0, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {s, 1, s})),
        compound_child_make_sphere({s, 0, 0}, quat_identity(), sphere_make({0, 0, 0}, s)),
        compound_child_make_capsule({0, 0, 0}, quat_identity(), capsule_make({0, 0, 0}, quat_identity(), s, s)),
    };
    out.push_back(shape_from_compound(compound_make({0, 0, 0}, quat_identity(), kids, 3)));
    Triangle t{{{s, 0, 0}, {0, 0, s}, {-s, s, 0}}};
    out.push_back(shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), &t, 1)));
    std::vector<float> hs(static_cast<size_t>(std::max(grid * grid, 9)), s);
    out.push_back(shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), s, hs.data(), grid, grid)));
    out.push_back(shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), 1, hs.data(), 3, 3)));
    return out;
}

// One sane shape of each kind, so that hostile shapes meet ordinary ones too.
std::vector<Shape> sane_shapes() {
    return {box({0, 0, 0}, {1, 1, 1}),
            sphere({0.5f, 0, 0}, 1),
            shape_from_capsule(capsule_make({0, 0.5f, 0}, quat_identity(), 0.5f, 1)),
            cube_hull({0, 0, 0.5f}, 1),
            l_compound(),
            floor_mesh(),
            flat_field()};
}

// Shapes no constructor refuses: non-finite and degenerate coordinates, sizes and rotations.
std::vector<Shape> hostile_shapes() {
    const Vec3 bad_points[] = {{kNaN, 0, 0}, {kInf, 0, 0}, {-kInf, kInf, -kInf}, {kNaN, kNaN, kNaN}};
    const Quat bad_rotations[] = {{kNaN, 0, 0, 1}, {kInf, 0, 0, 1}, {0, 0, 0, 0}, {kInf, kInf, kInf, kInf}};
    std::vector<Shape> out = sane_shapes();

    for (float s : kBadSizes) {
        std::vector<Shape> sized = shapes_sized(s, 4);
        out.insert(out.end(), sized.begin(), sized.end());
    }
    // A full-size grid with non-finite samples at its far corners.
    std::vector<float> grid(HEIGHTFIELD_MAX_ROWS * HEIGHTFIELD_MAX_COLS, 0.0f);
    grid.front() = kInf;
    grid.back() = kNaN;
    out.push_back(shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), 1, grid.data(),
                                                          HEIGHTFIELD_MAX_ROWS, HEIGHTFIELD_MAX_COLS)));
    for (Vec3 p : bad_points) {
        out.push_back(box(p, {1, 1, 1}));
        out.push_back(sphere(p, 1));
        out.push_back(shape_from_capsule(capsule_make(p, quat_identity(), 0.5f, 1)));
        out.push_back(cube_hull(p, 1));
        CompoundChild kid = compound_child_make_box(p, quat_identity(), box_make_aabb({0, 0, 0}, {1, 1, 1}));
        out.push_back(shape_from_compound(compound_make({0, 0, 0}, quat_identity(), &kid, 1)));
        out.push_back(shape_from_compound(compound_make(p, quat_identity(), &kid, 1)));
        Triangle t{{p, {1, 0, 0}, {0, 0, 1}}};
        out.push_back(shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), &t, 1)));
        out.push_back(shape_from_mesh(mesh_make(p, quat_identity(), &t, 1)));
        std::vector<float> hs(4, p.x);
        out.push_back(shape_from_heightfield(heightfield_make(p, quat_identity(), 1, hs.data(), 2, 2)));
    }
    for (Quat q : bad_rotations) {
        out.push_back(shape_from_box(box_make_obb({0, 0, 0}, {1, 1, 1}, q)));
        out.push_back(shape_from_capsule(capsule_make({0, 0, 0}, q, 0.5f, 1)));
        out.push_back(cube_hull({0, 0, 0}, 1, q));
        CompoundChild kids[2] = {
            compound_child_make_box({1, 0, 0}, q, box_make_aabb({0, 0, 0}, {1, 1, 1})),
            compound_child_make_capsule({0, 1, 0}, q, capsule_make({0, 0, 0}, q, 0.5f, 1)),
        };
        out.push_back(shape_from_compound(compound_make({0, 0, 0}, q, kids, 2)));
        Triangle t = {{{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}}};
        out.push_back(shape_from_mesh(mesh_make({0, 0, 0}, q, &t, 1)));
        std::vector<float> hs(4, 0.0f);
        out.push_back(shape_from_heightfield(heightfield_make({0, 0, 0}, q, 1, hs.data(), 2, 2)));
    }

    // Degenerate geometry: hulls with every vertex equal, collinear or coplanar vertices,
    // an empty hull, and full-capacity compounds and meshes of single points.
    std::vector<Vec3> same(HULL_MAX_VERTICES, Vec3{0.25f, 0.25f, 0.25f});
    out.push_back(shape_from_hull(hull_make({0, 0, 0}, quat_identity(), same.data(), HULL_MAX_VERTICES)));
    out.push_back(shape_from_hull(hull_make({0, 0, 0}, quat_identity(), same.data(), 1)));
    out.push_back(shape_from_hull(hull_make({0, 0, 0}, quat_identity(), nullptr, 0)));
    Vec3 line[3] = {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    out.push_back(shape_from_hull(hull_make({0, 0, 0}, quat_identity(), line, 3)));
    Vec3 square[4] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    out.push_back(shape_from_hull(hull_make({0, 0, 0}, quat_identity(), square, 4)));
    CompoundChild point_kids[COMPOUND_MAX_CHILDREN];
    for (CompoundChild& k : point_kids)
        k = compound_child_make_hull({0, 0, 0}, quat_identity(),
                                     hull_make({0, 0, 0}, quat_identity(), same.data(), HULL_MAX_VERTICES));
    out.push_back(shape_from_compound(compound_make({0, 0, 0}, quat_identity(), point_kids, COMPOUND_MAX_CHILDREN)));
    out.push_back(shape_from_compound(compound_make({0, 0, 0}, quat_identity(), nullptr, 0)));
    // Point triangles in a row along x; ordinary partners reach only the first few.
    std::vector<Triangle> dots;
    for (int i = 0; i < MESH_MAX_TRIANGLES; ++i) {
        Vec3 p{static_cast<float>(2 * i), 0, 0};
        dots.push_back(Triangle{{p, p, p}});
    }
    out.push_back(shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), dots.data(), MESH_MAX_TRIANGLES)));
    out.push_back(shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), nullptr, 0)));
    out.push_back(shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), 0, nullptr, 0, 0)));
    return out;
}

// What every hostile shape is paired with, in both orders: a sane, a NaN-sized and an
// infinitely sized shape of every kind (all pairs of everything would take minutes under
// the sanitizers for no extra reach).
std::vector<Shape> partner_shapes() {
    std::vector<Shape> out = sane_shapes();
    for (float s : {kNaN, kInf}) {
        std::vector<Shape> sized = shapes_sized(s, 4);
        out.insert(out.end(), sized.begin(), sized.end());
    }
    return out;
}

}  // namespace

TEST(ShapeDispatch, HostileGeometryPassesThroughEveryEntryPoint) {
    // Beyond asking for a contact not changing the answer, nothing is asserted about the
    // results: every call must return, with no out-of-bounds access or undefined arithmetic
    // for the sanitizers to find.
    const std::vector<Shape> shapes = hostile_shapes();
    const std::vector<Shape> partners = partner_shapes();
    const Vec3 dirs[] = {{1, 0, 0}, {0, 0, 0}, {kNaN, 0, 0}, {kInf, -kInf, 0}, {1e-30f, 0, 0}, {-0.3f, 0.5f, 0.8f}};
    const Vec3 origins[] = {{-5, 0.1f, 0.2f}, {0, 0, 0}, {kNaN, 0, 0}, {-kInf, 0, 0}};
    const float limits[] = {100.0f, kInf, kNaN, -1.0f, 0.0f};

    float sink = 0.0f;  // keeps the results observable
    for (size_t i = 0; i < shapes.size(); ++i) {
        const Shape& a = shapes[i];
        Aabb b = shape_aabb(a);
        sink += b.min.x + b.max.y;
        for (Vec3 d : dirs) sink += shape_support(a, d).z;
        for (Vec3 o : origins)
            for (Vec3 d : dirs)
                for (float m : limits) sink += shape_raycast(a, o, d, m).t;
        for (size_t j = 0; j < partners.size(); ++j) {
            for (bool a_first : {true, false}) {
                const Shape& first = a_first ? a : partners[j];
                const Shape& second = a_first ? partners[j] : a;
                Contact ct{};
                bool hit = shape_collide(first, second, &ct);
                sink += ct.penetration;
                EXPECT_EQ(shape_collide(first, second, nullptr), hit)
                    << "shape " << i << (a_first ? " before" : " after") << " partner " << j;
            }
        }
    }
    (void)sink;
}
