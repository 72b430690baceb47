"""rodoviz.viz: the shapes' surfaces, the matplotlib view and PNG, the Recorder, and the HTML
replay in a real browser (headless Chromium; the replay draws with WebGL, which Chromium
offers without a GPU through its software renderer)."""

import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.colors import to_rgb
from matplotlib.figure import Figure
from matplotlib.image import imread
from mpl_toolkits.mplot3d.art3d import Poly3DCollection

import rodoviz as r
from rodoviz import _viz_surfaces as surf
from rodoviz import viz

DT = 1 / 60
STEPS = 60
CHROMIUM = "/usr/bin/chromium"  # Debian's; the test command installs it


def build_scene():
    """Ground, a box at rest (falls asleep), falling boxes and spheres, a pendulum on a spherical joint."""
    w = r.World()
    w.add_body(r.RigidBody((0, -0.5, 0), (4, 0.5, 4)))
    w.add_body(r.RigidBody((-2.5, 0.4, 2), (0.4, 0.4, 0.4), 1.0))
    w.add_body(r.RigidBody((0, 1.5, 0), (0.4, 0.4, 0.4), 1.0))
    w.add_body(r.RigidBody((0.2, 2.6, 0.1), (0.4, 0.4, 0.4), 1.0))
    w.add_body(r.RigidBody.sphere((1.5, 3, -1), 0.35, 0.5))
    w.add_body(r.RigidBody.sphere((2.5, 4, 1), 0.35, 0.5))
    pivot = w.add_body(r.RigidBody((-2, 3.5, -2), (0.1, 0.1, 0.1)))
    bob = w.add_body(r.RigidBody.sphere((-0.5, 3.5, -2), 0.3, 1.0))
    w.add_spherical_joint(pivot, bob, anchor_b=(-1.5, 0, 0))
    return w


def state_of(body):
    return "static" if body.mass == 0 else "sleeping" if body.is_sleeping else "awake"


def states(world):
    return [state_of(world.get_body(i)) for i in range(world.body_count)]


@pytest.fixture
def settled():
    """The scene after STEPS steps: every state, contacts and a joint are on show."""
    w = build_scene()
    for _ in range(STEPS):
        w.step(DT)
    assert set(states(w)) == {"static", "sleeping", "awake"} and w.debug_contacts()
    return w


# ---- surfaces -----------------------------------------------------------------------------

TURN = r.Quat.from_axis_angle((1, 2, 3), 0.7)
TETRA = [(0.5, 0, 0), (-0.3, 0, 0.45), (-0.3, 0, -0.45), (0, 0.7, 0)]


def turned(body):
    body.orientation = TURN
    return body


# One body of every kind, posed off the origin and turned where the kind allows it.
BODIES = {
    "box": lambda: turned(r.RigidBody((1, 2, 3), (0.5, 0.2, 0.8), 1.0)),
    "sphere": lambda: r.RigidBody.sphere((1, 2, 3), 0.4, 1.0),
    "capsule": lambda: turned(r.RigidBody.capsule((1, 2, 3), 0.25, 0.6, 1.0)),
    "hull": lambda: turned(r.RigidBody.hull((1, 2, 3), TETRA, 1.0)),
    "compound": lambda: turned(r.RigidBody.compound((1, 2, 3), [
        ((-0.7, 0, 0), r.Sphere((9, 9, 9), 0.3)),
        ((0.7, 0, 0), r.Quat.from_axis_angle((0, 0, 1), 0.5), r.Cubol((0, 0, 0), (0.2, 0.4, 0.2))),
        ((0, 0.5, 0), r.Capsule((0, 0, 0), 0.1, 0.3)),
        ((0, -0.5, 0), r.ConvexHull((5, 5, 5), TETRA))], 1.0)),
    "mesh": lambda: r.RigidBody.mesh((1, 2, 3), [[(0, 0, 0), (2, 0, 0), (0, 1, 2)], [(0, 0, 0), (0, 1, 2), (-1, 3, 0)]]),
    "heightfield": lambda: r.RigidBody.heightfield((1, 2, 3), [[0, 0.5, 1], [0.2, 1.5, 0.1], [1, 0, -0.5], [0, 0, 0]], 0.75),
}


def placed(body):
    q = body.orientation
    return surf.placed(surf.body_surface(body), body.position.to_tuple(), (q.x, q.y, q.z, q.w))


@pytest.mark.parametrize("kind", BODIES)
def test_surface_sits_where_the_engine_puts_the_shape(kind):
    # The surface moved by the body's pose spans the engine's own bounds of the shape: a
    # wrong rotation convention, a swapped row and column or a misplaced child shows here.
    # Round shapes are tessellated inside the true surface, so they may fall a little short.
    body = BODIES[kind]()
    lo, hi = np.array(placed(body).bounds())
    engine = np.array([v.to_tuple() for v in body.shape.aabb()])
    short = 0.03 * (engine[1] - engine[0]).max() if kind in ("sphere", "capsule", "compound") else 0.0
    assert (engine[0] - 1e-4 <= lo).all() and (lo <= engine[0] + short + 1e-4).all()
    assert (engine[1] - short - 1e-4 <= hi).all() and (hi <= engine[1] + 1e-4).all()


@pytest.mark.parametrize("kind, faces", [("box", 6), ("sphere", None), ("capsule", None), ("hull", 4)])
def test_closed_surfaces_face_outwards(kind, faces):
    surface = placed(BODIES[kind]())
    assert faces is None or len(surface.faces) == faces
    lo, hi = surface.bounds()
    middle = [(a + b) / 2 for a, b in zip(lo, hi)]
    for face, flags in zip(surface.faces, surface.flags):
        corners = [surface.vertices[i] for i in face]
        centre = [sum(c[k] for c in corners) / len(corners) for k in range(3)]
        assert surf.dot(surf.face_normal(corners), surf.sub(centre, middle)) > 0
        assert not flags & surf.OPEN and bool(flags & surf.OUTLINE) == (kind in ("box", "hull"))


@pytest.mark.parametrize("points, faces, flags", [
    ([(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)], [4] * 6, surf.OUTLINE),
    # Points inside faces and on edges change nothing but the corner count of a face.
    ([(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)] + [(0, 0, 1), (0, 0, 0), (1, 1, 0)],
     [4, 4, 4, 5, 5, 5], surf.OUTLINE),
    (TETRA + TETRA[:2], [3] * 4, surf.OUTLINE),
    ([(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1), (0.5, 0, 0.5)], [5], surf.OUTLINE | surf.OPEN),
    ([(0, 0, 0), (1, 1, 1), (2, 2, 2)], [], None),
])
def test_hull_faces(points, faces, flags):
    surface = surf.hull_surface(points)
    assert sorted(len(f) for f in surface.faces) == faces
    assert set(surface.flags) <= {flags}


def test_heightfield_faces_up_and_mesh_faces_are_open():
    field = surf.body_surface(BODIES["heightfield"]())
    assert len(field.faces) == 3 * 2
    for face in field.faces:
        assert surf.face_normal([field.vertices[i] for i in face])[1] > 0
    mesh = surf.body_surface(BODIES["mesh"]())
    assert len(mesh.faces) == 2 and set(mesh.flags) == {surf.OUTLINE | surf.OPEN}


# ---- matplotlib ---------------------------------------------------------------------------


def shades_of(rgb, color):
    """Pixels that are ``color`` lit by some amount between the ambient light and full."""
    c = np.array(to_rgb(color))
    k = (rgb @ c) / (c @ c)
    return (np.abs(rgb - k[..., None] * c).max(axis=-1) < 0.03) & (k > viz.AMBIENT - 0.05) & (k < 1.02)


def test_save_png_writes_a_picture_of_every_state(settled, tmp_path):
    path = tmp_path / "world.png"
    assert viz.save_png(settled, path, size=(640, 480), title="scene") == path
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    rgb = imread(path)[..., :3]
    assert rgb.shape == (480, 640, 3)
    assert rgb.std() > 0.03
    # The bodies of each state are there, shaded, and the contact normals and joints in their own colour.
    for color in viz.STATE_COLORS.values():
        assert shades_of(rgb, color).sum() > 200, color
    for color in [viz.CONTACT_COLOR, viz.JOINT_COLOR]:
        assert (np.abs(rgb - to_rgb(color)).max(axis=-1) < 0.08).sum() > 20, color


def drawn_faces(ax):
    FigureCanvasAgg(ax.figure).draw()
    return [c for c in ax.collections if isinstance(c, Poly3DCollection)]


def test_a_box_is_drawn_as_six_shaded_outlined_faces():
    w = r.World()
    w.add_body(turned(r.RigidBody((0, 1, 0), (1, 0.5, 0.75), 1.0)))
    ax = viz.plot_world(w, Figure().add_subplot(projection="3d"))
    (faces,) = drawn_faces(ax)
    fill, edge = faces.get_facecolor()[:, :3], faces.get_edgecolor()[:, :3]
    assert len(fill) == len(edge) == 6
    # Six different orientations to the light give at least three shades, every one of
    # them the state colour scaled, and every outline the same face darker.
    base = np.array(to_rgb(viz.STATE_COLORS["awake"]))
    scale = fill @ base / (base @ base)
    assert np.allclose(fill, scale[:, None] * base, atol=1e-6)
    assert scale.min() >= viz.AMBIENT - 1e-9 and scale.max() <= 1 + 1e-9 and len(set(scale.round(3))) >= 3
    assert np.allclose(edge, fill * viz.OUTLINE_SHADE)


def test_the_face_turned_to_the_light_is_the_brightest():
    # Seen from above, an upright box shows its top highest on screen and brightest, its
    # bottom lowest and in the dark (ambient only): faces wound the wrong way round, or a
    # light on the wrong side, would light the bottom instead.
    w = r.World()
    w.add_body(r.RigidBody((0, 1, 0), (1, 1, 1), 1.0))
    ax = Figure().add_subplot(projection="3d")
    ax.view_init(viz.VIEW_ELEVATION, viz.VIEW_AZIMUTH)
    (faces,) = drawn_faces(viz.plot_world(w, ax))
    height = [path.vertices[:, 1].mean() for path in faces.get_paths()]  # projected, in the drawn order
    brightness = faces.get_facecolor()[:, :3].sum(axis=1)
    assert np.argmax(height) == np.argmax(brightness)
    assert brightness[np.argmin(height)] == pytest.approx(brightness.min())


def test_plot_world_frames_the_moving_bodies():
    # A 40 m static floor under a few bodies 6 m apart: the axes hug the bodies, the floor
    # is cut at the frame, and y is the up axis.
    w = r.World()
    w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
    bodies = [w.add_body(r.RigidBody((-3, 0.5, 1), (0.5, 0.5, 0.5), 1.0)),
              w.add_body(r.RigidBody.sphere((3, 4, -2), 0.5, 1.0)),
              w.add_body(turned(r.RigidBody.capsule((0, 2, 2.5), 0.3, 0.5, 1.0)))]
    ax = viz.plot_world(w, Figure().add_subplot(projection="3d"))
    limits = np.array([ax.get_xlim3d(), sorted(ax.get_ylim3d()), ax.get_zlim3d()])  # matplotlib (x, z, y)
    lo = np.array([[b.shape.aabb()[0].to_tuple()[k] for k in (0, 2, 1)] for b in bodies]).min(axis=0)
    hi = np.array([[b.shape.aabb()[1].to_tuple()[k] for k in (0, 2, 1)] for b in bodies]).max(axis=0)
    assert (limits[:, 0] <= lo).all() and (limits[:, 1] >= hi).all()
    margin = (limits[:, 1] - limits[:, 0]) - (hi - lo)
    assert (margin <= 2 * viz.FRAME_PAD * (hi - lo).max() + 1e-6).all()
    assert ax.get_ylim3d()[0] > ax.get_ylim3d()[1]  # engine z runs backwards, so the picture is not mirrored
    # Of the floor only its top is left, cut down to the frame: its sides and bottom lie outside.
    floor, moving = drawn_faces(ax)
    assert len(floor.get_facecolor()) == 1
    assert len(moving.get_facecolor()) == sum(len(surf.body_surface(b).faces) for b in bodies)


def test_plot_world_falls_back_to_every_body_and_to_a_unit_box():
    w = r.World()
    w.add_body(r.RigidBody((5, 0, 0), (1, 1, 1)))
    ax = viz.plot_world(w, Figure().add_subplot(projection="3d"))
    assert ax.get_xlim3d() == pytest.approx((4 - 2 * viz.FRAME_PAD, 6 + 2 * viz.FRAME_PAD))
    ax = viz.plot_world(r.World(), Figure().add_subplot(projection="3d"))
    assert ax.get_xlim3d() == pytest.approx((-1, 1))


def test_plot_world_legend_and_overlays(settled):
    ax = viz.plot_world(settled, Figure().add_subplot(projection="3d"))
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [
        "static", "sleeping", "awake", "contact normal", "joint"]
    faces = sum(len(c.get_facecolor()) for c in drawn_faces(ax))
    moving = sum(len(surf.body_surface(settled.get_body(i)).faces) for i in range(settled.body_count)
                 if not settled.get_body(i).is_static)
    assert faces > moving

    bare = viz.plot_world(settled, Figure().add_subplot(projection="3d"), contacts=False, joints=False)
    assert all(isinstance(c, Poly3DCollection) for c in bare.collections) and not bare.lines
    assert [t.get_text() for t in bare.get_legend().get_texts()] == ["static", "sleeping", "awake"]


def test_plot_world_rejects_a_2d_axes(settled):
    with pytest.raises(TypeError, match="3D axes"):
        viz.plot_world(settled, Figure().add_subplot())


@pytest.mark.parametrize("call", [
    lambda w, tmp: viz.save_png(w, tmp / "x.png"),
    lambda w, tmp: viz.plot_world(w),
])
def test_missing_matplotlib_says_what_to_install(call, monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError, match=r"^rodoviz\.viz needs matplotlib: install rodoviz\[viz\]$"):
        call(r.World(), tmp_path)


def test_import_and_replay_do_not_load_matplotlib(tmp_path):
    code = (
        "import sys, rodoviz, rodoviz.viz\n"
        "rec = rodoviz.viz.Recorder(rodoviz.World())\n"
        "rec.capture()\n"
        f"rec.save_html({str(tmp_path / 'r.html')!r})\n"
        "print(sorted(m for m in sys.modules if m.split('.')[0] in ('matplotlib', 'mpl_toolkits')))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


# ---- Recorder -----------------------------------------------------------------------------


@pytest.mark.parametrize("stride, max_frames, calls, steps, final_stride", [
    (1, None, 5, [0, 1, 2, 3, 4], 1),
    (3, None, 10, [0, 3, 6, 9], 3),
    (1, 4, 10, [0, 4, 8], 4),   # full at call 4 and 8: halve, double the stride, keep the due call
    (1, 3, 10, [0, 4, 8], 4),   # full at call 3 and 6, which the doubled stride then skips
    (2, 2, 9, [0, 8], 8),
])
def test_recorder_stride_and_thinning(stride, max_frames, calls, steps, final_stride):
    rec = viz.Recorder(r.World(), stride=stride, max_frames=max_frames)
    kept = [rec.capture() for _ in range(calls)]
    assert ([f["step"] for f in rec.frames], rec.stride) == (steps, final_stride)
    assert set(steps) <= {i for i, k in enumerate(kept) if k}


@pytest.mark.parametrize("max_frames", [2, 7, 50])
def test_recorder_stays_bounded_and_evenly_spaced(max_frames):
    rec = viz.Recorder(r.World(), max_frames=max_frames)
    for calls in range(1, 2000):
        rec.capture()
        frames = rec.frames
        assert len(frames) <= max_frames
    # The kept frames are the multiples of the current stride and span the whole run.
    assert [f["step"] for f in frames] == list(range(0, calls, rec.stride))
    assert len(frames) >= max_frames // 2


def test_recorder_frame_contents(settled):
    w = settled
    timed, counted = viz.Recorder(w, dt=DT), viz.Recorder(w, stride=2)
    for _ in range(5):
        w.step(DT)
        timed.capture()
        counted.capture()
    assert [f["time"] for f in timed.frames] == pytest.approx([i * DT for i in range(5)])
    assert [f["time"] for f in counted.frames] == [0.0, 2.0, 4.0]

    frame, shapes = timed.frames[-1], timed.shapes
    assert [b["state"] for b in frame["bodies"]] == states(w)
    # Each body's recorded shape, moved by its recorded pose, is where the engine draws the
    # body: the corners of a box are the ends of its wireframe.
    for i, body in enumerate(frame["bodies"]):
        engine = w.get_body(i)
        assert body["position"] == pytest.approx(engine.position.to_tuple(), abs=5e-5)
        q = engine.orientation
        assert body["orientation"] == pytest.approx((q.x, q.y, q.z, q.w), abs=5e-5)
        assert all(round(c, 4) == c for c in body["position"] + body["orientation"])
        if type(engine.shape).__name__ == "Cubol":
            v = shapes[body["shape"]]["vertices"]
            corners = np.array([surf.rotate(body["orientation"], v[k:k + 3]) for k in range(0, len(v), 3)])
            corners += body["position"]
            ends = np.array([p.to_tuple() for line in engine.debug_lines() for p in line])
            apart = np.linalg.norm(corners[:, None] - ends[None], axis=-1)
            assert len(corners) == 8 and apart.min(axis=0).max() < 1e-3 and apart.min(axis=1).max() < 1e-3
    anchors = w.debug_joint_anchors()
    assert frame["joints"] == pytest.approx([c for pair in anchors for v in pair for c in v.to_tuple()], abs=5e-5)
    assert len(frame["contacts"]) == 6 * len(w.debug_contacts())
    # One surface per distinct shape, recorded once: the scene's 8 bodies have 5 (ground,
    # box, sphere of 0.35, pivot, sphere of 0.3), and later frames add none.
    assert len(shapes) == 5 and timed.shapes == counted.shapes
    assert sorted({b["shape"] for f in timed.frames for b in f["bodies"]}) == list(range(5))


def recorded_size(tmp_path, steps):
    w = build_scene()
    rec = viz.Recorder(w, dt=DT)
    for _ in range(steps):
        w.step(DT)
        rec.capture()
    return rec.save_html(tmp_path / f"{steps}.html").stat().st_size, w.body_count


def test_replay_grows_by_the_poses_alone(tmp_path):
    # A frame costs each body its shape index, state, position and orientation (under 100
    # bytes, contacts and joints included); a wireframe per frame would cost a box some
    # 500 bytes and a sphere 2000.
    (short, bodies), (long, _) = recorded_size(tmp_path, 30), recorded_size(tmp_path, 90)
    assert (long - short) / (60 * bodies) < 100


@pytest.mark.parametrize("kwargs, message", [
    ({"stride": 0}, "stride"),
    ({"max_frames": 1}, "max_frames"),
    ({"dt": 0.0}, "dt"),
])
def test_recorder_rejects_bad_settings(kwargs, message):
    with pytest.raises(ValueError, match=message):
        viz.Recorder(r.World(), **kwargs)


def test_save_html_embeds_the_frames(tmp_path):
    w = build_scene()
    rec = viz.Recorder(w, dt=DT)
    with pytest.raises(ValueError, match="no frame"):
        rec.save_html(tmp_path / "empty.html")
    rec.capture()
    w.step(DT)
    rec.capture()
    path = tmp_path / "r.html"
    assert rec.save_html(path, title="a </script> & <b>") == path
    page = path.read_text(encoding="utf-8")
    assert "<title>a &lt;/script&gt; &amp; &lt;b&gt;</title>" in page
    assert "http://" not in page and "https://" not in page and " src=" not in page
    data = json.loads(page.split("const DATA = ", 1)[1].split(";\n</script>", 1)[0])
    assert data["unit"] == "s" and data["shapes"] == rec.shapes and data["states"] == list(viz.STATE_COLORS)
    # Each body packs into nine numbers: shape, state, position, orientation.
    for packed, frame in zip(data["frames"], rec.frames, strict=True):
        bodies = [packed["bodies"][i:i + 9] for i in range(0, len(packed["bodies"]), 9)]
        assert [{"shape": b[0], "state": data["states"][b[1]], "position": b[2:5], "orientation": b[5:9]}
                for b in bodies] == frame["bodies"]
        assert {k: packed[k] for k in ("step", "time", "joints", "contacts")} == {
            k: frame[k] for k in ("step", "time", "joints", "contacts")}
    # The camera's box holds the moving bodies and the joints, not the 8 m ground.
    lo, hi = np.array(data["bounds"])
    assert (hi - lo)[0] < 7 and lo[1] > -0.5


# ---- the replay in a browser --------------------------------------------------------------

# Canvas statistics: distinct colours, pixels that differ from the background corner, the
# box round the coloured pixels (the moving bodies, contacts and joints: not the grey
# scenery), the image. The WebGL canvas is read through a 2D copy.
CANVAS = """() => {
  const canvas = document.getElementById("view");
  const copy = document.createElement("canvas");
  copy.width = canvas.width;
  copy.height = canvas.height;
  const ctx = copy.getContext("2d");
  ctx.drawImage(canvas, 0, 0);
  const px = ctx.getImageData(0, 0, copy.width, copy.height).data;
  const colours = new Set(), box = [copy.width, copy.height, -1, -1];
  let ink = 0;
  for (let i = 0; i < px.length; i += 4) {
    const rgb = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
    colours.add(rgb);
    if (rgb !== ((px[0] << 16) | (px[1] << 8) | px[2])) ink++;
    if (Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) {
      const x = (i / 4) % copy.width, y = Math.floor(i / 4 / copy.width);
      box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y);
      box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y);
    }
  }
  return {colours: colours.size, ink: ink, box: box, size: [copy.width, copy.height], image: canvas.toDataURL()};
}"""
FRAME = "window.rodovizReplay.frame"


@pytest.fixture(scope="module")
def replay_url(tmp_path_factory):
    w = build_scene()
    rec = viz.Recorder(w, dt=DT)
    rec.capture()
    for _ in range(STEPS):
        w.step(DT)
        rec.capture()
    path = tmp_path_factory.mktemp("replay") / "replay.html"
    rec.save_html(path, title="test replay")
    return path.as_uri()


@pytest.fixture(scope="module")
def browser(need_tool):
    need_tool("chromium", os.path.exists(CHROMIUM))
    sync_playwright = need_tool("playwright.sync_api").sync_playwright
    with sync_playwright() as pw:
        browser = pw.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        yield browser
        browser.close()


@pytest.fixture
def page(browser, replay_url):
    """The replay loaded from disk; fails the test on any console error, page error or remote request."""
    page = browser.new_page(viewport={"width": 1100, "height": 800})
    problems = []
    page.on("console", lambda m: m.type == "error" and problems.append(f"console error: {m.text}"))
    page.on("pageerror", lambda e: problems.append(f"page error: {e}"))
    page.on("request", lambda q: q.url.startswith(("file:", "data:")) or problems.append(f"request: {q.url}"))
    page.goto(replay_url)
    yield page
    page.close()
    assert problems == []


def test_replay_opens_playing(page):
    # Nothing clicked: the frames advance and the button offers to pause.
    page.wait_for_function(f"{FRAME} >= 5", timeout=10_000)
    assert page.text_content("#play") == "Pause" and page.evaluate("window.rodovizReplay.playing")
    assert page.evaluate("window.rodovizReplay.error") is None


def pause(page):
    page.click("#play")
    assert page.text_content("#play") == "Play"
    page.focus("#time")
    page.keyboard.press("Home")
    assert page.evaluate(FRAME) == 0


def test_replay_draws_and_seeks(page):
    assert page.title() == "test replay"
    pause(page)
    assert page.evaluate("window.rodovizReplay.frames") == STEPS + 1
    first = page.evaluate(CANVAS)
    assert first["ink"] > 20_000 and first["colours"] > 50

    page.locator("#time").click()  # the middle of the slider
    assert abs(page.evaluate(FRAME) - STEPS // 2) <= 2
    middle = page.evaluate(CANVAS)
    page.keyboard.press("End")
    assert page.evaluate(FRAME) == STEPS
    last = page.evaluate(CANVAS)
    assert len({first["image"], middle["image"], last["image"]}) == 3
    assert min(middle["ink"], last["ink"]) > 20_000
    page.keyboard.press("Home")
    assert page.evaluate(FRAME) == 0 and page.evaluate(CANVAS)["image"] == first["image"]


@pytest.mark.parametrize("key", ["Home", "End"])
def test_replay_frames_the_moving_bodies(page, key):
    # At the first frame and the last, the moving bodies (in colour) are all in view, clear
    # of the edges, and take up a good part of it: the camera is on them, not on the ground.
    pause(page)
    page.keyboard.press(key)
    stats = page.evaluate(CANVAS)
    left, top, right, bottom = stats["box"]
    width, height = stats["size"]
    assert 0 < left < right < width - 1 and 0 < top < bottom < height - 1
    assert (right - left) > 0.35 * width or (bottom - top) > 0.35 * height


def test_replay_plays_pauses_and_loops(page):
    pause(page)
    first = page.evaluate(CANVAS)["image"]
    page.click("#play")
    page.wait_for_function(f"{FRAME} >= 10", timeout=10_000)
    assert page.text_content("#play") == "Pause"
    page.click("#play")
    paused = page.evaluate(FRAME)
    assert page.evaluate(CANVAS)["image"] != first
    page.wait_for_timeout(300)
    assert page.evaluate(FRAME) == paused and page.input_value("#time") == str(paused)

    page.focus("#time")
    page.keyboard.press("End")
    page.click("#play")
    page.wait_for_function(f"{FRAME} < {STEPS}", timeout=10_000)  # wrapped round to the start


def test_replay_orbits_and_zooms(page):
    pause(page)
    box = page.locator("#view").bounding_box()
    cx, cy = box["x"] + box["width"] / 2, box["y"] + box["height"] / 2
    before = page.evaluate(CANVAS)["image"]
    page.mouse.move(cx, cy)
    page.mouse.down()
    page.mouse.move(cx + 120, cy + 40, steps=5)
    page.mouse.up()
    orbited = page.evaluate(CANVAS)
    page.mouse.wheel(0, 400)
    page.wait_for_function("before => document.getElementById('view').toDataURL() !== before",
                           arg=orbited["image"], timeout=5_000)
    zoomed = page.evaluate(CANVAS)
    assert len({before, orbited["image"], zoomed["image"]}) == 3
    assert orbited["ink"] > 20_000 and zoomed["ink"] > 10_000
    assert page.evaluate(FRAME) == 0
