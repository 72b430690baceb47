"""A short tour of rodoviz: run with ``python -m rodoviz.demo``.

For now it shows the math layer every other part builds on: vectors, rotations and
the single-precision storage that makes results reproducible.
"""

from __future__ import annotations

import math

import rodoviz
from rodoviz import Quat, Vec3


def main() -> None:
    print(f"rodoviz {rodoviz.__version__}: single-precision vectors and rotations (+Y is up)")

    a = Vec3(1, 2, 3)
    b = Vec3(4, -5, 6)
    print(f"a = {a}, b = {b}")
    print(f"a + b = {a + b}, a - b = {a - b}, 2 * a = {2 * a}")
    print(f"a . b = {a.dot(b)}, a x b = {a.cross(b)}")
    print(f"|a| = {a.length():.6f}, a normalized = {a.normalized()}")

    quarter_turn_y = Quat.from_axis_angle((0, 1, 0), math.pi / 2)
    quarter_turn_z = Quat.from_axis_angle((0, 0, 1), math.pi / 2)
    print(f"quarter turn about +y: {quarter_turn_y}")
    print(f"  rotates (1, 0, 0) to {quarter_turn_y.rotate_vec3((1, 0, 0))}")
    both = quarter_turn_z * quarter_turn_y
    print(f"z-turn * y-turn applies the y-turn first: (1, 0, 0) -> {both.rotate_vec3((1, 0, 0))}")
    m = both.to_mat3()
    print("as a row-major matrix:")
    for row in range(3):
        print("  " + "  ".join(f"{m[3 * row + col]:+.3f}" for col in range(3)))

    print(f"values are stored as f32: Vec3(0.1, 0, 0).x == {Vec3(0.1, 0, 0).x!r}")
    print(f"equality allows 1e-6 per component: {Vec3(1, 2, 3) == Vec3(1, 2, 3.0000005)}")


if __name__ == "__main__":
    main()
