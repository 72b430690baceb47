"""The HTML replay page of rodoviz.viz: markup, style and the WebGL player, in one template.

``Recorder.save_html`` fills in ``__TITLE__`` and ``__DATA__`` (the recording as JSON:
each shape's surface once, then per frame each body's shape, state and pose). The page
loads nothing from elsewhere, so one file is the whole replay, online or off.
"""

PAGE = """<!DOCTYPE html>
<!-- rodoviz replay: a recorded World drawn as shaded solids with WebGL.
     Self-contained: the shapes and frames are inlined below and nothing is loaded from elsewhere.
     Drag to orbit, wheel to zoom; window.rodovizReplay exposes the current frame. -->
<html lang="en">
<head>
<meta charset="utf-8">
<title>__TITLE__</title>
<link rel="icon" href="data:,">
<style>
  body { font: 14px sans-serif; margin: 12px; color: #222; background: #fff; }
  h1 { font-size: 18px; margin: 0 0 8px; }
  #controls { display: flex; align-items: center; gap: 10px; margin: 8px 0; max-width: 960px; }
  #play { min-width: 5em; }
  #time { flex: 1; }
  #clock { font-family: monospace; min-width: 16em; }
  #view { border: 1px solid #ccc; max-width: 100%; cursor: grab; touch-action: none; display: block; }
  #legend span { margin-right: 14px; }
  #legend i { display: inline-block; width: 12px; height: 12px; vertical-align: middle; margin-right: 4px; }
  #legend i.line { height: 3px; }
</style>
</head>
<body>
<h1>__TITLE__</h1>
<canvas id="view" width="960" height="600"></canvas>
<p id="nogl" hidden>This replay draws with WebGL, which this browser does not offer or has turned off.</p>
<div id="controls">
  <button id="play" type="button">Play</button>
  <input id="time" type="range" min="0" max="0" step="1" value="0">
  <span id="clock"></span>
</div>
<div id="legend"></div>
<p style="color:#666">Drag to orbit, scroll to zoom.</p>
<script>
const DATA = __DATA__;
</script>
<script>
"use strict";
(function () {
  const frames = DATA.frames;
  const canvas = document.getElementById("view");
  // Draw at the screen's own resolution, so a high-density display gets crisp edges.
  const dpr = window.devicePixelRatio || 1;
  canvas.style.width = canvas.width + "px";
  canvas.width = Math.round(canvas.width * dpr);
  canvas.height = Math.round(canvas.height * dpr);
  const slider = document.getElementById("time");
  const playButton = document.getElementById("play");
  const clockLabel = document.getElementById("clock");
  const replay = window.rodovizReplay = { frame: 0, frames: frames.length, playing: false };

  const rgb = hex => [1, 3, 5].map(i => parseInt(hex.slice(i, i + 2), 16) / 255);
  const stateColors = DATA.states.map(name => rgb(DATA.colors[name]));
  const BACKGROUND = [0.984, 0.984, 0.973];
  const OUTLINE = 1, OPEN = 2;  // face flags, as recorded

  // ---- camera: orbits the middle of the framed box, +Y up --------------------------------
  const lo = DATA.bounds[0], hi = DATA.bounds[1];
  const target = [0, 1, 2].map(k => (lo[k] + hi[k]) / 2);
  const radius = Math.max(1e-3, Math.hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]) / 2);
  const TAN_HALF_FOV = Math.tan(25 * Math.PI / 180);  // vertical
  const camera = { pitch: DATA.view[0] * Math.PI / 180, yaw: (DATA.view[1] + 90) * Math.PI / 180,
                   distance: 2.5 * radius };

  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  function basis() {
    const cp = Math.cos(camera.pitch), sp = Math.sin(camera.pitch);
    const cy = Math.cos(camera.yaw), sy = Math.sin(camera.yaw);
    return { right: [cy, 0, -sy], up: [-sp * sy, cp, -sp * cy], back: [cp * sy, sp, cp * cy] };
  }
  // What the opening view must show: the corners of every moving body's bounds in every
  // frame, and the joints (every body when nothing moves). Fitting these rather than the
  // framed box's corners leaves no empty corner of that box on screen.
  function framedPoints() {
    const local = DATA.shapes.map(shape => {
      const v = shape.vertices, lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
      for (let i = 0; i < v.length; i++) {
        lo[i % 3] = Math.min(lo[i % 3], v[i]);
        hi[i % 3] = Math.max(hi[i % 3], v[i]);
      }
      return v.length ? [lo, hi] : [[0, 0, 0], [0, 0, 0]];
    });
    const collect = moving => {
      const points = [];
      for (const frame of frames) {
        const b = frame.bodies;
        for (let i = 0; i + 8 < b.length; i += 9) {
          if (moving && DATA.states[b[i + 1]] === "static") continue;
          const [blo, bhi] = local[b[i]], m = rotation(b[i + 5], b[i + 6], b[i + 7], b[i + 8]);
          for (let c = 0; c < 8; c++) {
            const p = [0, 1, 2].map(k => (c >> k) & 1 ? bhi[k] : blo[k]);
            points.push([0, 1, 2].map(k => m[k] * p[0] + m[3 + k] * p[1] + m[6 + k] * p[2] + b[i + 2 + k]));
          }
        }
        if (moving) for (let i = 0; i + 2 < frame.joints.length; i += 3) points.push(frame.joints.slice(i, i + 3));
      }
      return points.filter(p => p.every(Number.isFinite));
    };
    const points = collect(true);
    return points.length ? points : collect(false);
  }
  // Centre the points on screen, then back off until every one is in view, with a margin.
  function frameView(points) {
    if (!points.length) return;
    const b = basis(), aspect = canvas.width / canvas.height, margin = 0.92;
    for (const axis of [b.right, b.up]) {
      let low = Infinity, high = -Infinity;
      for (const p of points) {
        low = Math.min(low, dot(p, axis));
        high = Math.max(high, dot(p, axis));
      }
      const shift = (low + high) / 2 - dot(target, axis);
      for (let k = 0; k < 3; k++) target[k] += axis[k] * shift;
    }
    let distance = 0;
    for (const p of points) {
      const d = [0, 1, 2].map(k => p[k] - target[k]);
      const depth = dot(d, b.back);
      distance = Math.max(distance,
        depth + Math.abs(dot(d, b.right)) / (TAN_HALF_FOV * aspect * margin),
        depth + Math.abs(dot(d, b.up)) / (TAN_HALF_FOV * margin));
    }
    camera.distance = Math.max(distance, 0.1 * radius);
  }

  // Column-major 4x4: perspective times the camera's view.
  function viewProjection() {
    const b = basis();
    const eye = target.map((c, k) => c + b.back[k] * camera.distance);
    const near = 0.02 * camera.distance, far = camera.distance + 4 * radius;
    const f = 1 / TAN_HALF_FOV, aspect = canvas.width / canvas.height;
    const rows = [b.right, b.up, b.back];
    const view = (r, k) => k < 3 ? rows[r][k] : -dot(rows[r], eye);
    const m = new Float32Array(16);
    for (let k = 0; k < 4; k++) {
      m[4 * k] = f / aspect * view(0, k);
      m[4 * k + 1] = f * view(1, k);
      m[4 * k + 2] = (far + near) / (near - far) * view(2, k) + (k === 3 ? 2 * far * near / (near - far) : 0);
      m[4 * k + 3] = -view(2, k);
    }
    return { matrix: m, eye, basis: b };
  }

  // ---- WebGL ------------------------------------------------------------------------------
  const gl = canvas.getContext("webgl", { antialias: true, preserveDrawingBuffer: true });
  if (!gl) {
    canvas.hidden = true;
    document.getElementById("nogl").hidden = false;
    replay.error = "no WebGL";
  }

  function program(vertex, fragment) {
    const p = gl.createProgram();
    for (const [type, source] of [[gl.VERTEX_SHADER, vertex], [gl.FRAGMENT_SHADER, fragment]]) {
      const s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
      gl.attachShader(p, s);
    }
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(p));
    const info = { program: p };
    const count = gl.getProgramParameter(p, gl.ACTIVE_UNIFORMS);
    for (let i = 0; i < count; i++) {
      const name = gl.getActiveUniform(p, i).name;
      info[name] = gl.getUniformLocation(p, name);
    }
    for (const name of ["aPosition", "aNormal", "aOpen"]) info[name] = gl.getAttribLocation(p, name);
    return info;
  }

  // Solids: a body's surface turned and moved by its pose, lit like the PNG (ambient plus
  // diffuse from a light fixed to the camera); an open surface is lit on the side in view.
  const PLACE = `
    attribute vec3 aPosition;
    uniform mat4 uViewProjection;
    uniform mat3 uRotation;
    uniform vec3 uTranslation;
    vec3 placed() { return uRotation * aPosition + uTranslation; }`;
  const solid = gl && program(PLACE + `
    attribute vec3 aNormal;
    attribute float aOpen;
    uniform vec3 uEye;
    varying vec3 vNormal;
    varying vec3 vToEye;
    varying float vOpen;
    void main() {
      vec3 world = placed();
      vNormal = uRotation * aNormal;
      vToEye = uEye - world;
      vOpen = aOpen;
      gl_Position = uViewProjection * vec4(world, 1.0);
    }`, `
    precision mediump float;
    uniform vec3 uColor;
    uniform vec3 uLight;
    uniform float uAmbient;
    varying vec3 vNormal;
    varying vec3 vToEye;
    varying float vOpen;
    void main() {
      vec3 n = normalize(vNormal);
      if (vOpen > 0.5 && dot(n, vToEye) < 0.0) n = -n;
      gl_FragColor = vec4(uColor * (uAmbient + (1.0 - uAmbient) * max(0.0, dot(n, uLight))), 1.0);
    }`);
  // Lines and round points: outlines, contact normals, joints. An outline lies in the
  // faces it bounds, so it is pulled a hair towards the camera to win the depth test
  // (done here rather than with polygon offset, whose sign some drivers get wrong).
  const flat = gl && program(PLACE + `
    uniform float uPointSize;
    void main() {
      gl_Position = uViewProjection * vec4(placed(), 1.0);
      gl_Position.z -= 0.00005 * gl_Position.w;
      gl_PointSize = uPointSize;
    }`, `
    precision mediump float;
    uniform vec3 uColor;
    uniform float uRound;
    void main() {
      if (uRound > 0.5 && length(gl_PointCoord - 0.5) > 0.5) discard;
      gl_FragColor = vec4(uColor, 1.0);
    }`);

  function newellNormal(v, face) {
    const n = [0, 0, 0];
    for (let i = 0; i < face.length; i++) {
      const a = 3 * face[i], b = 3 * face[(i + 1) % face.length];
      n[0] += (v[a + 1] - v[b + 1]) * (v[a + 2] + v[b + 2]);
      n[1] += (v[a + 2] - v[b + 2]) * (v[a] + v[b]);
      n[2] += (v[a] - v[b]) * (v[a + 1] + v[b + 1]);
    }
    const l = Math.hypot(n[0], n[1], n[2]) || 1;
    return n.map(c => c / l);
  }

  // Each shape goes to the GPU once: its faces as triangle fans (flat faces carry their
  // own normal, smooth ones the mean of the smooth faces round each vertex) and the edges
  // of its outlined faces as lines.
  function upload(shape) {
    const v = shape.vertices, normals = shape.faces.map(face => newellNormal(v, face));
    const smooth = new Float32Array(v.length);
    shape.faces.forEach((face, f) => {
      if (shape.flags[f] & OUTLINE) return;
      for (const i of face) for (let k = 0; k < 3; k++) smooth[3 * i + k] += normals[f][k];
    });
    const solidData = [], lineData = [], seen = new Set();
    shape.faces.forEach((face, f) => {
      const outlined = shape.flags[f] & OUTLINE, open = shape.flags[f] & OPEN ? 1 : 0;
      const corner = i => {
        let n = normals[f];
        if (!outlined) {
          n = [smooth[3 * i], smooth[3 * i + 1], smooth[3 * i + 2]];
          const l = Math.hypot(n[0], n[1], n[2]) || 1;
          n = n.map(c => c / l);
        }
        solidData.push(v[3 * i], v[3 * i + 1], v[3 * i + 2], n[0], n[1], n[2], open);
      };
      for (let k = 1; k + 1 < face.length; k++) {
        corner(face[0]);
        corner(face[k]);
        corner(face[k + 1]);
      }
      if (!outlined) return;
      face.forEach((a, k) => {
        const b = face[(k + 1) % face.length], key = Math.min(a, b) + "," + Math.max(a, b);
        if (seen.has(key)) return;
        seen.add(key);
        lineData.push(v[3 * a], v[3 * a + 1], v[3 * a + 2], v[3 * b], v[3 * b + 1], v[3 * b + 2]);
      });
    });
    const buffer = data => {
      const b = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, b);
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(data), gl.STATIC_DRAW);
      return b;
    };
    return { solid: buffer(solidData), solidCount: solidData.length / 7,
             lines: buffer(lineData), lineCount: lineData.length / 3 };
  }
  const gpuShapes = gl ? DATA.shapes.map(upload) : [];
  const overlayBuffer = gl && gl.createBuffer();

  const IDENTITY = new Float32Array([1, 0, 0, 0, 1, 0, 0, 0, 1]);
  function rotation(x, y, z, w) {
    const l = Math.hypot(x, y, z, w) || 1;
    x /= l; y /= l; z /= l; w /= l;
    return new Float32Array([
      1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
      2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
      2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)]);
  }

  function drawOverlay(data, mode, color, pointSize) {
    if (!data.length) return;
    gl.bindBuffer(gl.ARRAY_BUFFER, overlayBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(data), gl.DYNAMIC_DRAW);
    gl.vertexAttribPointer(flat.aPosition, 3, gl.FLOAT, false, 0, 0);
    gl.uniform3fv(flat.uColor, color);
    gl.uniform1f(flat.uPointSize, pointSize);
    gl.uniform1f(flat.uRound, mode === gl.POINTS ? 1 : 0);
    gl.drawArrays(mode, 0, data.length / 3);
  }

  function draw() {
    const frame = frames[replay.frame];
    const unit = DATA.unit === "s" ? frame.time.toFixed(3) + " s" : "step " + frame.step;
    clockLabel.textContent = unit + "  (frame " + (replay.frame + 1) + " / " + frames.length + ")";
    if (!gl) return;
    const view = viewProjection(), b = view.basis, L = DATA.shading.light;
    const light = [0, 1, 2].map(k => L[0] * b.right[k] + L[1] * b.up[k] + L[2] * b.back[k]);
    const l = Math.hypot(light[0], light[1], light[2]);

    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(BACKGROUND[0], BACKGROUND[1], BACKGROUND[2], 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.enable(gl.DEPTH_TEST);

    const bodies = frame.bodies, poses = [];
    for (let i = 0; i + 8 < bodies.length; i += 9) {
      poses.push({ shape: gpuShapes[bodies[i]], color: stateColors[bodies[i + 1]],
                   rotation: rotation(bodies[i + 5], bodies[i + 6], bodies[i + 7], bodies[i + 8]),
                   translation: [bodies[i + 2], bodies[i + 3], bodies[i + 4]] });
    }

    gl.useProgram(solid.program);
    gl.uniformMatrix4fv(solid.uViewProjection, false, view.matrix);
    gl.uniform3fv(solid.uEye, view.eye);
    gl.uniform3fv(solid.uLight, light.map(c => c / l));
    gl.uniform1f(solid.uAmbient, DATA.shading.ambient);
    gl.enableVertexAttribArray(solid.aNormal);
    gl.enableVertexAttribArray(solid.aOpen);
    for (const pose of poses) {
      gl.bindBuffer(gl.ARRAY_BUFFER, pose.shape.solid);
      gl.vertexAttribPointer(solid.aPosition, 3, gl.FLOAT, false, 28, 0);
      gl.vertexAttribPointer(solid.aNormal, 3, gl.FLOAT, false, 28, 12);
      gl.vertexAttribPointer(solid.aOpen, 1, gl.FLOAT, false, 28, 24);
      gl.enableVertexAttribArray(solid.aPosition);
      gl.uniformMatrix3fv(solid.uRotation, false, pose.rotation);
      gl.uniform3fv(solid.uTranslation, pose.translation);
      gl.uniform3fv(solid.uColor, pose.color);
      gl.drawArrays(gl.TRIANGLES, 0, pose.shape.solidCount);
    }
    gl.disableVertexAttribArray(solid.aNormal);
    gl.disableVertexAttribArray(solid.aOpen);

    gl.useProgram(flat.program);
    gl.uniformMatrix4fv(flat.uViewProjection, false, view.matrix);
    gl.uniform1f(flat.uRound, 0);
    gl.uniform1f(flat.uPointSize, 1);
    for (const pose of poses) {
      if (!pose.shape.lineCount) continue;
      gl.bindBuffer(gl.ARRAY_BUFFER, pose.shape.lines);
      gl.vertexAttribPointer(flat.aPosition, 3, gl.FLOAT, false, 0, 0);
      gl.enableVertexAttribArray(flat.aPosition);
      gl.uniformMatrix3fv(flat.uRotation, false, pose.rotation);
      gl.uniform3fv(flat.uTranslation, pose.translation);
      gl.uniform3fv(flat.uColor, pose.color.map(c => c * DATA.shading.outline));
      gl.drawArrays(gl.LINES, 0, pose.shape.lineCount);
    }

    // Contacts and joints are drawn over the bodies, as in the PNG.
    gl.disable(gl.DEPTH_TEST);
    gl.uniformMatrix3fv(flat.uRotation, false, IDENTITY);
    gl.uniform3fv(flat.uTranslation, [0, 0, 0]);
    const normals = [], points = [], length = 0.08 * radius, c = frame.contacts;
    for (let i = 0; i + 5 < c.length; i += 6) {
      normals.push(c[i], c[i + 1], c[i + 2],
                   c[i] + c[i + 3] * length, c[i + 1] + c[i + 4] * length, c[i + 2] + c[i + 5] * length);
      points.push(c[i], c[i + 1], c[i + 2]);
    }
    const contactColor = rgb(DATA.colors.contact), jointColor = rgb(DATA.colors.joint);
    drawOverlay(normals, gl.LINES, contactColor, 1);
    drawOverlay(points, gl.POINTS, contactColor, 5 * dpr);
    drawOverlay(frame.joints, gl.LINES, jointColor, 1);
    drawOverlay(frame.joints, gl.POINTS, jointColor, 7 * dpr);
  }

  // ---- playback -------------------------------------------------------------------------
  function show(index) {
    replay.frame = Math.max(0, Math.min(frames.length - 1, index));
    slider.value = String(replay.frame);
    draw();
  }

  // Playback runs in real time (60 steps a second when the recording has no dt) and loops.
  const secondsPerUnit = DATA.unit === "s" ? 1 : 1 / 60;
  let clock = 0, lastTick = null;
  function tick(now) {
    if (!replay.playing) return;
    if (lastTick !== null) clock += (now - lastTick) / 1000 / secondsPerUnit;
    lastTick = now;
    let i = replay.frame;
    if (clock > frames[frames.length - 1].time) {
      clock = frames[0].time;
      i = 0;
    }
    while (i + 1 < frames.length && frames[i + 1].time <= clock) i++;
    if (i !== replay.frame) show(i);
    requestAnimationFrame(tick);
  }
  function setPlaying(on) {
    replay.playing = on;
    playButton.textContent = on ? "Pause" : "Play";
    if (on) {
      clock = frames[replay.frame].time;
      lastTick = null;
      requestAnimationFrame(tick);
    }
  }
  replay.play = () => setPlaying(true);
  replay.pause = () => setPlaying(false);
  replay.show = show;

  playButton.addEventListener("click", () => setPlaying(!replay.playing));
  slider.max = String(frames.length - 1);
  slider.addEventListener("input", () => {
    show(Number(slider.value));
    clock = frames[replay.frame].time;
  });

  let drag = null;
  canvas.addEventListener("pointerdown", e => {
    drag = { x: e.clientX, y: e.clientY };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener("pointermove", e => {
    if (!drag) return;
    camera.yaw -= (e.clientX - drag.x) * 0.008;
    camera.pitch = Math.max(-1.55, Math.min(1.55, camera.pitch + (e.clientY - drag.y) * 0.008));
    drag = { x: e.clientX, y: e.clientY };
    draw();
  });
  const endDrag = () => { drag = null; };
  canvas.addEventListener("pointerup", endDrag);
  canvas.addEventListener("pointercancel", endDrag);
  canvas.addEventListener("wheel", e => {
    e.preventDefault();
    camera.distance = Math.max(0.05 * radius, Math.min(50 * radius, camera.distance * Math.exp(e.deltaY * 0.001)));
    draw();
  }, { passive: false });

  const legend = document.getElementById("legend");
  const entries = [...DATA.states.map(name => [name, DATA.colors[name], ""]),
                   ["joint", DATA.colors.joint, "line"], ["contact normal", DATA.colors.contact, "line"]];
  for (const [name, color, kind] of entries) {
    const item = document.createElement("span");
    const swatch = document.createElement("i");
    swatch.style.background = color;
    swatch.className = kind;
    item.append(swatch, name);
    legend.append(item);
  }

  frameView(framedPoints());
  show(0);
  setPlaying(true);
})();
</script>
</body>
</html>
"""
