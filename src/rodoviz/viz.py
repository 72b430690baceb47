"""Pictures of a World: a matplotlib view, a PNG snapshot and a self-contained HTML replay.

Everything here sits on the public API: each body's shape (read back through its
geometry attributes), pose and state flags, ``debug_contacts()`` and
``debug_joint_anchors()``. Bodies are drawn as solids: flat faces shaded by a light that
sits above and behind the viewer, with their edges outlined; spheres and capsules as
smooth tessellations. matplotlib is an optional extra (``pip install rodoviz[viz]``) and
is imported only inside the functions that draw, so importing this module, or
``rodoviz``, never pulls it in. The HTML replay needs nothing beyond the standard library.

The engine's +Y is up; matplotlib's 3D axes put +Z up, so engine (x, y, z) is drawn at
matplotlib (x, z, y), with matplotlib's y axis reversed so the picture is not mirrored.
"""

from __future__ import annotations

import html
import json
import math
import os
from typing import TYPE_CHECKING, Any

from rodoviz import _viz_surfaces as surf
from rodoviz._viz_page import PAGE

if TYPE_CHECKING:
    from rodoviz import RigidBody, World

__all__ = ["CONTACT_COLOR", "JOINT_COLOR", "STATE_COLORS", "Recorder", "plot_world", "save_png"]

#: Colour of a body by state, of contact normals and of joints; the replay uses them too.
STATE_COLORS = {"static": "#a3a39b", "sleeping": "#3b78c4", "awake": "#f08a24"}
CONTACT_COLOR = "#d62728"
JOINT_COLOR = "#8e44ad"
_STATES = list(STATE_COLORS)
_MISSING_MATPLOTLIB = "rodoviz.viz needs matplotlib: install rodoviz[viz]"
# Contact normals are drawn this fraction of the framed scene's half diagonal long.
_NORMAL_SCALE = 0.08

# The opening view of both pictures, matplotlib's own default: 30 degrees above the
# horizon, looking from +x and +z. The replay's camera starts at the same place.
VIEW_ELEVATION = 30.0
VIEW_AZIMUTH = -60.0
# Shading, mirrored by the replay's shader: a face gets AMBIENT of its colour plus the
# rest in proportion to how squarely it faces the light. The light hangs above and
# behind the viewer, a little to the left, so what faces the viewer is lit and a box's
# three visible faces get three distinct shades (top brightest).
AMBIENT = 0.5
LIGHT_FROM = (-0.1, 0.6, 0.8)  # (right, up, towards the viewer) in the camera's frame
# Outlines are the face colour darkened to this fraction.
OUTLINE_SHADE = 0.55
# The framed box is padded by this fraction of its largest side on every side, and no
# side is thinner than MIN_SIDE of the largest, so a flat scene keeps some depth.
FRAME_PAD = 0.06
MIN_SIDE = 0.05


def _require_matplotlib() -> None:
    try:
        import matplotlib  # noqa: F401
        import mpl_toolkits.mplot3d  # type: ignore[import-untyped]  # noqa: F401  (the "3d" projection)
    except ImportError as exc:
        raise ImportError(_MISSING_MATPLOTLIB) from exc


def _state(body: RigidBody) -> str:
    if body.is_static:
        return "static"
    return "sleeping" if body.is_sleeping else "awake"


def _pose(body: RigidBody) -> tuple[surf.Vec, surf.Quat4]:
    q = body.orientation
    return body.position.to_tuple(), (q.x, q.y, q.z, q.w)


def _finite(p: tuple[float, ...]) -> bool:
    return all(math.isfinite(c) for c in p)


def _placed_box(lo: surf.Vec, hi: surf.Vec, position: surf.Vec, q: surf.Quat4) -> tuple[surf.Vec, surf.Vec]:
    """World bounds of the local box lo..hi at a pose: the rotated centre plus |R| times the half size."""
    c = surf.rotate(q, ((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2))
    h = [(hi[k] - lo[k]) / 2 for k in range(3)]
    axes = [surf.rotate(q, e) for e in ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))]
    x, y, z = (position[k] + c[k] for k in range(3))
    rx, ry, rz = (sum(abs(axes[j][k]) * h[j] for j in range(3)) for k in range(3))
    return (x - rx, y - ry, z - rz), (x + rx, y + ry, z + rz)


def _frame(boxes: list[tuple[surf.Vec, surf.Vec]], points: list[surf.Vec],
           fallback: list[tuple[surf.Vec, surf.Vec]]) -> tuple[list[float], list[float]]:
    """The box a picture frames: around ``boxes`` and ``points`` (the moving bodies and the
    joints), or around ``fallback`` (every body) when those are empty; padded, no side
    thinner than ``MIN_SIDE`` of the largest, and a unit box when there is nothing."""
    corners = [p for box in boxes for p in box] + points
    corners = [p for p in corners if _finite(p)]
    if not corners:
        corners = [p for box in fallback for p in box if _finite(p)]
    if not corners:
        return [-1.0, -1.0, -1.0], [1.0, 1.0, 1.0]
    lo = [min(p[k] for p in corners) for k in range(3)]
    hi = [max(p[k] for p in corners) for k in range(3)]
    largest = max(max(hi[k] - lo[k] for k in range(3)), 1e-3)
    pad = FRAME_PAD * largest
    for k in range(3):
        grow = max(0.0, MIN_SIDE * largest - (hi[k] - lo[k])) / 2 + pad
        lo[k] -= grow
        hi[k] += grow
    return lo, hi


def _camera(elevation: float, azimuth: float) -> tuple[surf.Vec, surf.Vec, surf.Vec]:
    """(right, up, back) of a camera at matplotlib's ``elevation`` and ``azimuth`` (degrees),
    in engine coordinates; ``back`` points from the scene towards the viewer."""
    pitch, yaw = math.radians(elevation), math.radians(azimuth + 90.0)
    cp, sp, cy, sy = math.cos(pitch), math.sin(pitch), math.cos(yaw), math.sin(yaw)
    return (cy, 0.0, -sy), (-sp * sy, cp, -sp * cy), (cp * sy, sp, cp * cy)


def _light(camera: tuple[surf.Vec, surf.Vec, surf.Vec]) -> surf.Vec:
    x, y, z = (sum(w * axis[k] for w, axis in zip(LIGHT_FROM, camera)) for k in range(3))
    return surf.normalized((x, y, z))


def _shade(normal: surf.Vec, flags: int, light: surf.Vec, back: surf.Vec) -> float:
    if flags & surf.OPEN and surf.dot(normal, back) < 0:
        normal = (-normal[0], -normal[1], -normal[2])  # an open surface is lit on the side in view
    return AMBIENT + (1 - AMBIENT) * max(0.0, surf.dot(normal, light))


def _darker(rgb: tuple[float, float, float]) -> tuple[float, float, float]:
    return (rgb[0] * OUTLINE_SHADE, rgb[1] * OUTLINE_SHADE, rgb[2] * OUTLINE_SHADE)


def _clip(polygon: list[surf.Vec], lo: list[float], hi: list[float]) -> list[surf.Vec]:
    """The part of a convex polygon inside the box lo..hi (Sutherland-Hodgman, one side at a time)."""
    for k in range(3):
        for bound, keep in ((lo[k], 1.0), (hi[k], -1.0)):
            if not polygon:
                return polygon
            out: list[surf.Vec] = []
            for i, a in enumerate(polygon):
                b = polygon[(i + 1) % len(polygon)]
                da, db = keep * (a[k] - bound), keep * (b[k] - bound)
                if da >= 0:
                    out.append(a)
                if (da >= 0) != (db >= 0):
                    t = da / (da - db)
                    out.append((a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t))
            polygon = out
    return polygon


# ---- matplotlib ---------------------------------------------------------------------------


def plot_world(world: World, ax: Any = None, contacts: bool = True, joints: bool = True) -> Any:
    """Draw every body of ``world`` as a shaded solid, with the contact normals and the joints.

    Bodies are coloured by state (``STATE_COLORS``): static grey, sleeping blue, awake
    orange; flat faces are outlined, spheres and capsules drawn smooth. Contact normals are
    short red arrows from each contact point; each joint is a purple line between its two
    anchors, marked at both ends; both are drawn over the bodies. ``ax`` must be a 3D axes
    (``projection="3d"``); when it is None a new figure is made with pyplot. The axes frame
    the moving bodies and the joints (every body when nothing moves) with a margin, at
    equal scale on all three directions; static bodies reaching past the frame are cut at
    its sides. The shading follows the axes' view at the time of the call. Returns the axes.
    """
    _require_matplotlib()
    from matplotlib.colors import to_rgb
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    from mpl_toolkits.mplot3d.art3d import Poly3DCollection  # type: ignore[import-untyped]

    if ax is None:
        import matplotlib.pyplot as plt

        ax = plt.figure().add_subplot(projection="3d")
    elif getattr(ax, "name", None) != "3d":
        raise TypeError("plot_world needs a 3D axes (projection='3d')")

    def up(v: surf.Vec) -> surf.Vec:
        return (v[0], v[2], v[1])

    bodies = []
    for i in range(world.body_count):
        body = world.get_body(i)
        position, orientation = _pose(body)
        low, high = body.shape.aabb()
        bodies.append((_state(body), surf.placed(surf.body_surface(body), position, orientation),
                       (low.to_tuple(), high.to_tuple())))
    contact_list = [(p.to_tuple(), n.to_tuple()) for p, n in (world.debug_contacts() if contacts else [])]
    anchor_list = [(a.to_tuple(), b.to_tuple()) for a, b in (world.debug_joint_anchors() if joints else [])]
    lo, hi = _frame([box for state, _, box in bodies if state != "static"],
                    [p for pair in anchor_list for p in pair], [box for _, _, box in bodies])
    # Contacts outside the frame are between pieces of scenery cut away by it.
    contact_list = [(p, n) for p, n in contact_list if all(lo[k] <= p[k] <= hi[k] for k in range(3))]

    camera = _camera(ax.elev, ax.azim)
    light, back = _light(camera), camera[2]
    # Painter's order: static bodies first, each on its own layer from the lowest top up
    # (a slab under a terrain, then the terrain, then what stands on it), then every face
    # of the moving bodies depth-sorted together by matplotlib.
    layers: list[tuple[float, list[Any], list[Any], list[Any]]] = []
    moving: tuple[list[Any], list[Any], list[Any]] = ([], [], [])
    for state, surface, box in bodies:
        rgb = to_rgb(STATE_COLORS[state])
        target = ([], [], []) if state == "static" else moving
        for face, flags in zip(surface.faces, surface.flags):
            polygon = [surface.vertices[i] for i in face]
            if not all(_finite(p) for p in polygon):
                continue
            shade = _shade(surf.face_normal(polygon), flags, light, back)
            if state == "static":
                polygon = _clip(polygon, lo, hi)
                if len(polygon) < 3:
                    continue
            color = (rgb[0] * shade, rgb[1] * shade, rgb[2] * shade)
            target[0].append([up(p) for p in polygon])
            target[1].append(color)
            target[2].append(_darker(color) if flags & surf.OUTLINE else color)
        if state == "static" and target[0]:
            layers.append((box[1][1], *target))
    layers.sort(key=lambda layer: layer[0])
    layers.append((math.inf, *moving))

    ax.computed_zorder = False
    zorder = 1.0
    for _, polygons, faces, edges in layers:
        if polygons:
            ax.add_collection3d(Poly3DCollection(polygons, facecolors=faces, edgecolors=edges,
                                                 linewidths=0.6, zorder=zorder))
            zorder += 0.01
    overlay = zorder + 1
    shown = {state for state, _, _ in bodies}
    handles: list[Any] = [Patch(facecolor=color, edgecolor=_darker(to_rgb(color)), label=name)
                          for name, color in STATE_COLORS.items() if name in shown]
    if contact_list:
        (px, py, pz), (nx, ny, nz) = (zip(*column) for column in zip(*((up(p), up(n)) for p, n in contact_list)))
        half_diagonal = max(0.5, 0.5 * math.dist(lo, hi))
        ax.quiver(px, py, pz, nx, ny, nz, length=_NORMAL_SCALE * half_diagonal, normalize=True,
                  color=CONTACT_COLOR, linewidths=1.2, arrow_length_ratio=0.3, zorder=overlay)
        handles.append(Line2D([], [], color=CONTACT_COLOR, label="contact normal"))
    for a, b in anchor_list:
        ax.plot(*zip(up(a), up(b)), color=JOINT_COLOR, marker="o", markersize=4, linewidth=1.5, zorder=overlay)
    if anchor_list:
        handles.append(Line2D([], [], color=JOINT_COLOR, marker="o", markersize=4, label="joint"))

    # Equal scale: the limits are the framed box and the box aspect follows its sides.
    # matplotlib's y axis (the engine's z) runs backwards: (x, z, y) alone would mirror.
    ax.set_proj_type("ortho")
    ax.set_xlim(lo[0], hi[0])
    ax.set_ylim(hi[2], lo[2])
    ax.set_zlim(lo[1], hi[1])
    ax.set_box_aspect([hi[0] - lo[0], hi[2] - lo[2], hi[1] - lo[1]], zoom=1.15)
    ax.set_xlabel("x")
    ax.set_ylabel("z")
    ax.set_zlabel("y (up)")
    if handles:
        ax.legend(handles=handles, loc="upper left", fontsize="small")
    return ax


def save_png(world: World, path: str | os.PathLike[str], size: tuple[int, int] = (1200, 900),
             title: str | None = None) -> str | os.PathLike[str]:
    """Render ``plot_world(world)`` into a PNG of ``size`` pixels (width, height) at ``path``.

    Uses the Agg canvas directly, so it works without a display and leaves pyplot's
    backend and figure list alone. Returns ``path``.
    """
    _require_matplotlib()
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    width, height = size
    if width <= 0 or height <= 0:
        raise ValueError("size must be two positive pixel counts")
    dpi = 100
    fig = Figure(figsize=(width / dpi, height / dpi), dpi=dpi)
    FigureCanvasAgg(fig)
    ax: Any = fig.add_axes((0.0, 0.0, 1.0, 0.94 if title else 1.0), projection="3d")
    ax.view_init(VIEW_ELEVATION, VIEW_AZIMUTH)
    plot_world(world, ax)
    if title:
        fig.suptitle(title, y=0.975)
    fig.savefig(path, format="png", dpi=dpi)
    return path


# ---- recording and HTML replay ------------------------------------------------------------


def _rounded(values: Any, digits: int) -> list[float]:
    # "+ 0.0" turns -0.0 into 0.0, one character less per zero in the JSON.
    return [round(c, digits) + 0.0 for c in values]


def _flat(pairs: list[tuple[Any, Any]], digits: int) -> list[float]:
    return _rounded((c for a, b in pairs for v in (a, b) for c in v.to_tuple()), digits)


class Recorder:
    """Records a World frame by frame for ``save_html``.

    Each body's shape is recorded once, as a solid surface in the body's local frame
    (``shapes``: ``"vertices"``, flat x, y, z; ``"faces"``, vertex index lists wound
    counter-clockwise from outside; ``"flags"``, per face: 1 outlined, 2 open surface),
    shared by every body of the same shape. A frame then holds only what moves.

    Call ``capture()`` once after each ``world.step`` (and, if you like, once before the
    first step; times count from the first capture either way). Only every ``stride``-th
    call is kept: calls 0, stride, 2*stride, ... A frame holds its ``step`` (the number of
    ``capture()`` calls before it) and ``time`` (``step * dt``, or ``step`` itself when
    ``dt`` is None); per body its ``shape`` (an index into ``shapes``), its ``state``
    (``"static"``, ``"sleeping"`` or ``"awake"``), ``position`` and ``orientation``
    (x, y, z, w); the joint anchor pairs (``"joints"``, flat x0, y0, z0, x1, y1, z1 per
    joint) and the contacts (``"contacts"``: point then unit normal, flat). Every number is
    rounded to ``digits`` decimals.

    With ``max_frames`` set (at least 2), memory stays bounded: when a frame is due and
    ``max_frames`` are already stored, every other stored frame is dropped and the stride
    doubles, so the recording always covers the whole run at an even spacing, getting
    coarser as it grows. The kept frames are always the calls at multiples of the
    current ``stride``.
    """

    def __init__(self, world: World, stride: int = 1, max_frames: int | None = None,
                 dt: float | None = None, digits: int = 4) -> None:
        if stride < 1:
            raise ValueError("stride must be >= 1")
        if max_frames is not None and max_frames < 2:
            raise ValueError("max_frames must be None or >= 2")
        if dt is not None and not dt > 0:
            raise ValueError("dt must be None or > 0")
        self._world = world
        self._stride = int(stride)
        self._max_frames = max_frames
        self._dt = dt
        self._digits = digits
        self._calls = 0
        self._frames: list[dict[str, Any]] = []
        self._shapes: list[dict[str, Any]] = []
        self._shape_bounds: list[tuple[surf.Vec, surf.Vec]] = []
        self._shape_index: dict[str, int] = {}
        # A body's shape never changes once it is in a world, so each is worked out once.
        self._body_shape: dict[RigidBody, int] = {}

    @property
    def stride(self) -> int:
        """The current stride: the one given, doubled each time ``max_frames`` was hit."""
        return self._stride

    @property
    def frames(self) -> list[dict[str, Any]]:
        """The stored frames, oldest first (a new list; the frames themselves are shared)."""
        return list(self._frames)

    @property
    def shapes(self) -> list[dict[str, Any]]:
        """The recorded surfaces, in the order bodies first showed them (a new list)."""
        return list(self._shapes)

    def capture(self) -> bool:
        """Record the world's current state if this call is due; returns whether it was."""
        step = self._calls
        self._calls += 1
        if step % self._stride:
            return False
        if self._max_frames is not None and len(self._frames) >= self._max_frames:
            del self._frames[1::2]
            self._stride *= 2
            if step % self._stride:
                return False
        self._frames.append(self._frame(step))
        return True

    def _shape_of(self, body: RigidBody) -> int:
        index = self._body_shape.get(body)
        if index is None:
            surface = surf.body_surface(body)
            shape = {"vertices": _rounded((c for v in surface.vertices for c in v), self._digits),
                     "faces": [list(face) for face in surface.faces], "flags": list(surface.flags)}
            key = json.dumps(shape, separators=(",", ":"))
            index = self._shape_index.get(key)
            if index is None:
                index = self._shape_index[key] = len(self._shapes)
                self._shapes.append(shape)
                self._shape_bounds.append(surface.bounds())
            self._body_shape[body] = index
        return index

    def _frame(self, step: int) -> dict[str, Any]:
        world, digits = self._world, self._digits
        bodies = []
        for i in range(world.body_count):
            body = world.get_body(i)
            position, orientation = _pose(body)
            bodies.append({"shape": self._shape_of(body), "state": _state(body),
                           "position": _rounded(position, digits), "orientation": _rounded(orientation, digits)})
        return {
            "step": step,
            "time": step * self._dt if self._dt is not None else float(step),
            "bodies": bodies,
            "joints": _flat(world.debug_joint_anchors(), digits),
            "contacts": _flat(world.debug_contacts(), digits),
        }

    def _framed(self) -> tuple[list[float], list[float]]:
        """The box the replay's camera opens on: the moving bodies and joints over all frames."""
        moving, every = [], []
        for frame in self._frames:
            for body in frame["bodies"]:
                low, high = self._shape_bounds[body["shape"]]
                box = _placed_box(low, high, body["position"], body["orientation"])
                every.append(box)
                if body["state"] != "static":
                    moving.append(box)
        anchors = [tuple(f["joints"][i:i + 3]) for f in self._frames for i in range(0, len(f["joints"]), 3)]
        return _frame(moving, anchors, every)

    def save_html(self, path: str | os.PathLike[str], title: str = "rodoviz replay") -> str | os.PathLike[str]:
        """Write the recording as one self-contained HTML page and return ``path``.

        The page draws the bodies as shaded solids with WebGL and plain JavaScript (no
        network access). It opens playing, looping in real time, with the camera on the
        box the moving bodies and the joints cover over the whole recording: play/pause,
        a time slider, drag to orbit, wheel to zoom, bodies coloured by state with a
        legend. The current frame index is ``window.rodovizReplay.frame``.
        """
        if not self._frames:
            raise ValueError("nothing to save: capture() kept no frame")
        # Each body in a frame packs into nine numbers: shape, state, position, orientation.
        frames = [{
            "step": f["step"], "time": f["time"],
            "bodies": [x for b in f["bodies"]
                       for x in (b["shape"], _STATES.index(b["state"]), *b["position"], *b["orientation"])],
            "joints": f["joints"], "contacts": f["contacts"],
        } for f in self._frames]
        lo, hi = self._framed()
        data = {
            "unit": "s" if self._dt is not None else "step",
            "bounds": [lo, hi],
            "view": [VIEW_ELEVATION, VIEW_AZIMUTH],
            "shading": {"ambient": AMBIENT, "light": LIGHT_FROM, "outline": OUTLINE_SHADE},
            "states": _STATES,
            "colors": {**STATE_COLORS, "contact": CONTACT_COLOR, "joint": JOINT_COLOR},
            "shapes": self._shapes,
            "frames": frames,
        }
        # Inside a script element only "</" can end it early; NaN and Infinity, which
        # json.dumps writes for a blown-up body, are valid JavaScript.
        script_data = json.dumps(data, separators=(",", ":")).replace("</", "<\\/")
        page = PAGE.replace("__TITLE__", html.escape(title)).replace("__DATA__", script_data)
        with open(path, "w", encoding="utf-8") as out:
            out.write(page)
        return path
