// Separating-axis test for two boxes over their fifteen candidate axes, and the box's
// support mapping (also used by the general convex test).
#pragma once

#include "shape.hpp"

namespace cubol {

struct AxisOverlap {
    bool separated;
    bool tested;    // false when the axis was degenerate and skipped
    float overlap;  // (rA + rB) - |d.L|, meaningful when tested and not separated
};

// Projection test of both boxes on axis L (not normalised here), d = B.center - A.center.
AxisOverlap sat_axis_overlap(Vec3 L, Vec3 d, const BoxAxes& a, Vec3 hA, const BoxAxes& b, Vec3 hB);

// True when the boxes overlap or touch; writes one contact (normal from A towards B)
// when contact_out is non-null. Nothing is written when they are separated.
bool box_box_collide(const Box& A, const Box& B, Contact* contact_out);

// Support point along dir; within a small dead zone of perpendicular to an axis the
// face or edge middle is returned, so face contacts sit mid-face.
Vec3 box_support(const Box& box, Vec3 dir);
// The same point from axes already worked out (box_axes(box)), for callers that ask many
// directions of one box.
Vec3 box_support_on_axes(const Box& box, const BoxAxes& axes, Vec3 dir);

struct SegmentPoints {
    Vec3 c1;
    Vec3 c2;
};

// Closest points of segments p1-q1 and p2-q2.
SegmentPoints segment_closest_points(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2);

}  // namespace cubol
