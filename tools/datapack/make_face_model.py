#!/usr/bin/python3
"""The data pack's face model: a deformable 3-D face mesh with shape units, action
units and feature-point links, built from the canonical face mesh (canonical_mesh.py).

    build(canonical) -> FaceModel
    FaceModel.write(folder)  writes orvix-face.wfm, orvix-face.fdp and the three
                             fitting-model configurations pose.cfg, au.cfg, mesh.cfg

What is built (all coordinates in metres, x toward the person's left, y up, z out of
the face; the tracker rescales the mesh to its inter-pupil distance when it loads it):

- Vertices 0 to 467 are the canonical mesh's, with the mouth closed: the canonical
  lips are 5.5 mm apart, and a mesh whose neutral mouth is open cannot fit a closed
  mouth without driving the jaw unit below zero.
- Further vertices, so that every point the landmark network produces links to a
  vertex of its own: the weighted points of the network (brow ends, jaw line and
  outline points) split the mesh edges they lie on; the eye-line centre 12.1, the
  pupils 3.5 and 3.6 and the rotation centre 7.1 are free vertices (on no triangle).
  The pupils sit where the face model's eye-rotation estimate puts a pupil that looks
  straight ahead: the estimate moves a pupil vertex by (0, 3.5 mm, 5 mm) at zero
  rotation, and loading adds 6 mm of depth, so the vertex lies that far below and
  behind the middle of the eye opening.
- Two ears of twelve vertices each (feature points 10.1 to 10.24, see ear_points()),
  joined to the side of the mesh by a strip of triangles.
- Triangles are wound so that the normal (b - a) x (c - a) points into the head: a
  surface facing the camera then has a normal along the camera's viewing direction,
  which is what the model's visibility test expects.
- Texture coordinates for every vertex: the canonical mesh's, mirrored in u so that
  they agree with the texture coordinates the model computes from a frontal
  projection; new vertices take the weighted coordinates of their sources.
- Action units (ACTION_UNITS) and shape units (SHAPE_UNITS): displacement fields of
  our own, defined by the geometric rules below, at the unit value 1.

Nothing here is random: two builds write byte-identical files.
"""

import math
import os

import numpy as np

import feature_points

MESH_FILE = "orvix-face.wfm"
FDP_FILE = "orvix-face.fdp"
CM = 0.01  # the canonical mesh is in centimetres

# --- Landmark sets of the canonical mesh (its vertex numbering) ---------------------

LIPS_OUTER_UPPER = (61, 185, 40, 39, 37, 0, 267, 269, 270, 409, 291)
LIPS_OUTER_LOWER = (61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291)
LIPS_INNER_UPPER = (78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308)
LIPS_INNER_LOWER = (78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308)
MOUTH_CORNERS = (61, 291)          # person's right, left
# Eyes: "left" is the person's left (x > 0).
LEFT_UPPER_LID = (466, 388, 387, 386, 385, 384, 398)
LEFT_LOWER_LID = (263, 249, 390, 373, 374, 380, 381, 382, 362)
LEFT_CREASE = (467, 260, 259, 257, 258, 286, 414)
RIGHT_UPPER_LID = (246, 161, 160, 159, 158, 157, 173)
RIGHT_LOWER_LID = (33, 7, 163, 144, 145, 153, 154, 155, 133)
RIGHT_CREASE = (247, 30, 29, 27, 28, 56, 190)
EYE_CORNERS = {"left": (263, 362), "right": (33, 133)}   # outer, inner
LEFT_BROW = (336, 296, 334, 293, 300, 285, 295, 282, 283, 276)
RIGHT_BROW = (107, 66, 105, 63, 70, 55, 65, 52, 53, 46)
INNER_BROW_ENDS = (336, 285, 107, 55)
NOSE_TIP = 1
NOSE_BASE = 2
CHIN = 152
# Vertices on the side border of the mesh, top to bottom, where the ears are joined.
RIGHT_SIDE_BORDER = (162, 127, 234, 93, 132)
LEFT_SIDE_BORDER = (389, 356, 454, 323, 361)

# Gap left between the inner lips of the closed mouth, so that no triangle of the
# mouth collapses to a line.
CLOSED_LIP_GAP = 0.03


def _gauss(d, sigma):
    return np.exp(-(np.asarray(d, np.float64) / sigma) ** 2)


def _smoothstep(t):
    t = np.clip(t, 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def _interp_curve(points, vertices, x):
    """y and z of the polyline through `points` (sorted by x) at the abscissae x."""
    xs = vertices[list(points), 0]
    order = np.argsort(xs)
    xs = xs[order]
    ys = vertices[list(points), 1][order]
    zs = vertices[list(points), 2][order]
    return np.interp(x, xs, ys), np.interp(x, xs, zs)


# --- Neutral mesh -------------------------------------------------------------------

def close_mouth(vertices):
    """Moves the lips together (upper lip down, lower lip up, each by half the gap at
    its x), fading out with the distance from the inner lip contours, and leaves
    CLOSED_LIP_GAP between the inner contours."""
    v = vertices.copy()
    x = v[:, 0]
    up_y, up_z = _interp_curve(LIPS_INNER_UPPER, vertices, x)
    lo_y, lo_z = _interp_curve(LIPS_INNER_LOWER, vertices, x)
    corner_x = abs(vertices[LIPS_INNER_UPPER[0], 0])
    inside = np.clip(1.0 - (np.abs(x) / corner_x) ** 4, 0.0, 1.0)
    gap_y = np.maximum(up_y - lo_y - CLOSED_LIP_GAP, 0.0) * inside
    gap_z = (lo_z - up_z) * inside
    mid_y = 0.5 * (up_y + lo_y)
    upper = v[:, 1] >= mid_y
    distance = np.where(upper, np.maximum(v[:, 1] - up_y, 0.0), np.maximum(lo_y - v[:, 1], 0.0))
    fade = _gauss(distance, 1.6)
    sign = np.where(upper, -1.0, 1.0)
    v[:, 1] += sign * 0.5 * gap_y * fade
    v[:, 2] -= sign * 0.5 * gap_z * fade
    for upper_k, lower_k in zip(LIPS_INNER_UPPER[1:-1], LIPS_INNER_LOWER[1:-1]):
        if not v[upper_k, 1] > v[lower_k, 1]:
            raise ValueError("closing the mouth crossed the lips at vertex %d" % upper_k)
    return v


def calibrate_neutral(vertices):
    """Adjusts the neutral face to what the landmark network reports on real faces.
    On the 22 faces of the demo photos the network's median eye opening (lid to lid
    over the pupil distance) is 0.155 and its mouth width 0.83 pupil distances; the
    canonical mesh has 0.106 and 0.78. With those, an open eye drove the closure
    units to their lower limit. The upper lids rise 2.2 mm and the lower lids drop
    0.9 mm (the creases follow part of the way), and the mouth corners move 1.3 mm
    outward, the lips between them stretched along."""
    v = vertices.copy()
    for upper, lower, crease in ((LEFT_UPPER_LID, LEFT_LOWER_LID, LEFT_CREASE),
                                 (RIGHT_UPPER_LID, RIGHT_LOWER_LID, RIGHT_CREASE)):
        corners = np.array([lower[0], lower[-1]])
        span = np.abs(v[corners[0], 0] - v[corners[1], 0])
        centre_x = v[corners, 0].mean()
        for ring, lift in ((upper, 0.22), (lower[1:-1], -0.09), (crease, 0.09)):
            for k in ring:
                # Full lift in the middle of the eye, none at its corners.
                t = 1.0 - (2.0 * (v[k, 0] - centre_x) / span) ** 2
                v[k, 1] += lift * max(t, 0.0)
    corner_x = v[MOUTH_CORNERS[1], 0]
    x = v[:, 0]
    along = np.where(np.abs(x) <= corner_x, np.abs(x) / corner_x, _gauss(np.abs(x) - corner_x, 1.0))
    v[:, 0] += 0.13 * np.sign(x) * along * _mouth_band(v, 0.8)
    return v


# --- Action units -------------------------------------------------------------------
# Each returns the displacement (centimetres) of the 468 canonical vertices at the
# unit value 1, on the closed-mouth mesh v.

# Jaw hinge: an axis along x in front of the ears, about where the jaw joints are.
JAW_AXIS = (0.6, -2.2)     # y, z
JAW_OPENING_DEG = 20.0     # a wide-open mouth: about 3 cm between the lips


def _mouth_line(v):
    """y of the line between the closed lips at each vertex's x, continued from the
    mouth corners up toward the jaw joints; the lower face hangs below it."""
    x = np.abs(v[:, 0])
    up_y, _ = _interp_curve(LIPS_INNER_UPPER, v, v[:, 0])
    lo_y, _ = _interp_curve(LIPS_INNER_LOWER, v, v[:, 0])
    mid = 0.5 * (up_y + lo_y)
    corner = v[MOUTH_CORNERS[1]]
    t = np.clip((x - corner[0]) / (7.0 - corner[0]), 0.0, 1.0)
    rising = corner[1] + t * (JAW_AXIS[0] - 1.5 - corner[1])
    return np.where(x <= corner[0], mid, rising)


def jaw_weight(v):
    """1 for the lower lip, chin and jaw, 0 for the upper lip and everything above the
    mouth line, blended over a centimetre around it."""
    w = _smoothstep((_mouth_line(v) - v[:, 1]) / 1.2 + 0.5)
    w[list(LIPS_INNER_LOWER[1:-1])] = 1.0
    w[list(LIPS_OUTER_LOWER[1:-1])] = 1.0
    w[list(LIPS_INNER_UPPER[1:-1])] = 0.0
    w[list(LIPS_OUTER_UPPER[1:-1])] = 0.0
    return w


def au_jaw_drop(v):
    """The lower face turns down about the jaw axis."""
    a = math.radians(JAW_OPENING_DEG)
    ry = v[:, 1] - JAW_AXIS[0]
    rz = v[:, 2] - JAW_AXIS[1]
    d = np.zeros_like(v)
    d[:, 1] = ry * math.cos(a) - rz * math.sin(a) - ry
    d[:, 2] = ry * math.sin(a) + rz * math.cos(a) - rz
    return d * jaw_weight(v)[:, None]


def _corner_falloff(v, sigma):
    """Per vertex: weight of the nearer mouth corner and the sign of its side."""
    dist = [np.linalg.norm(v - v[k], axis=1) for k in MOUTH_CORNERS]
    near_left = dist[1] < dist[0]
    w = _gauss(np.where(near_left, dist[1], dist[0]), sigma)
    return w, np.where(near_left, 1.0, -1.0)


def _mouth_band(v, sigma):
    """Weight that falls off with the height above or below the lips."""
    top = v[LIPS_OUTER_UPPER, 1].max()
    bottom = v[LIPS_OUTER_LOWER, 1].min()
    dy = np.maximum(v[:, 1] - top, 0.0) + np.maximum(bottom - v[:, 1], 0.0)
    return _gauss(dy, sigma)


def _lip_thickness_field(v):
    """Per vertex: how far it is along the lips' height, -1 at the lower outer lip
    contour, 0 on the line between the lips, 1 at the upper outer contour (0 away
    from the lips), for moving the outer lip contours up and down."""
    line = _mouth_line(v)
    top = v[list(LIPS_OUTER_UPPER[1:-1]), 1].max() - v[LIPS_OUTER_UPPER[0], 1]
    bottom = v[LIPS_OUTER_LOWER[0], 1] - v[list(LIPS_OUTER_LOWER[1:-1]), 1].min()
    t = np.where(v[:, 1] > line, (v[:, 1] - line) / top, (v[:, 1] - line) / bottom)
    return np.clip(t, -1.0, 1.0) * _gauss(np.maximum(np.abs(t) - 1.0, 0.0), 0.8)


def au_lip_stretcher(v):
    """The mouth is pulled wide, its corners straight out (and a little down and
    back), the lips between stretched along and thinned."""
    corner_x = v[MOUTH_CORNERS[1], 0]
    x = v[:, 0]
    along = np.where(np.abs(x) <= corner_x, np.abs(x) / corner_x,
                     _gauss(np.abs(x) - corner_x, 1.4))
    w = along * _mouth_band(v, 1.0)
    lips = _mouth_band(v, 0.6) * _gauss(np.maximum(np.abs(x) - corner_x, 0.0), 1.0)
    d = np.zeros_like(v)
    d[:, 0] = 0.75 * np.sign(x) * w
    d[:, 1] = -0.15 * w - 0.06 * _lip_thickness_field(v) * lips
    d[:, 2] = -0.25 * w
    return d


def au_lip_corner_puller(v):
    """Smile: the mouth corners go up, back and a little out; the cheeks above them
    rise."""
    w, side = _corner_falloff(v, 1.3)
    d = np.zeros_like(v)
    d[:, 0] = 0.35 * side * w
    d[:, 1] = 0.70 * w
    d[:, 2] = -0.35 * w
    for k, s in zip(MOUTH_CORNERS, (-1.0, 1.0)):
        cheek = v[k] + np.array([0.6 * s, 2.2, 0.0])
        wc = _gauss(np.linalg.norm(v - cheek, axis=1), 1.6) * (v[:, 0] * s > 0)
        d[:, 1] += 0.30 * wc
    return d


def au_lip_corner_depressor(v):
    """The mouth corners are pulled down and the lower lip's sides with them, so
    that the lower lip bends into an arch; the chin's skin below the corners
    follows."""
    w, side = _corner_falloff(v, 1.2)
    below = _smoothstep((v[MOUTH_CORNERS[1], 1] + 1.0 - v[:, 1]) / 2.0)
    corner_x = v[MOUTH_CORNERS[1], 0]
    lower = (v[:, 1] < _mouth_line(v) + 0.05) * _mouth_band(v, 1.0)
    arch = np.clip(np.abs(v[:, 0]) / corner_x, 0.0, 1.0) ** 2 * lower
    d = np.zeros_like(v)
    d[:, 0] = 0.10 * side * w * below
    d[:, 1] = -0.55 * w * below - 0.35 * arch
    return d


def au_upper_lip_raiser(v):
    """The upper lip rises, most on either side of its middle; the nose wings follow a
    little."""
    x = np.abs(v[:, 0])
    lip_top = v[LIPS_OUTER_UPPER, 1].max()
    nose_base = v[NOSE_BASE, 1]
    upper = v[:, 1] > _mouth_line(v)
    rise = np.where(v[:, 1] <= lip_top, 1.0,
                    1.0 - 0.7 * np.clip((v[:, 1] - lip_top) / (nose_base - lip_top), 0.0, 1.5))
    rise = np.clip(rise, 0.0, 1.0)
    across = _gauss(np.maximum(x - 1.2, 0.0), 1.1) * (0.8 + 0.2 * _smoothstep(x / 1.2))
    w = np.where(upper, rise * across, 0.0)
    d = np.zeros_like(v)
    d[:, 1] = 0.45 * w
    d[:, 2] = 0.10 * w
    return d


def au_lip_pucker(v):
    """The lips are pushed forward, gathered toward the middle and turned out, so
    that the mouth gets rounder: narrower and, at its outer contours, taller."""
    corner_x = v[MOUTH_CORNERS[1], 0]
    x = v[:, 0]
    lips = _mouth_band(v, 0.9) * _gauss(np.maximum(np.abs(x) - corner_x, 0.0), 1.2)
    middle = 1.0 - 0.4 * np.clip(np.abs(x) / corner_x, 0.0, 1.0)
    d = np.zeros_like(v)
    d[:, 0] = -0.55 * np.clip(x / corner_x, -1.0, 1.0) * lips
    d[:, 1] = 0.35 * _lip_thickness_field(v) * lips * middle
    d[:, 2] = 0.45 * lips * middle
    return d


def _brow_weight(v, brow):
    """1 on the brow, falling off around it; above it the forehead moves along up to
    the hairline, below it the upper lid crease moves a little."""
    near = np.min([np.linalg.norm(v - v[k], axis=1) for k in brow], axis=0)
    w = _gauss(near, 1.2)
    top = v[list(brow), 1].max()
    above = (v[:, 1] > top) & (np.abs(v[:, 0] - v[list(brow), 0].mean()) < 3.0)
    forehead = np.clip(1.0 - (v[:, 1] - top) / 4.0, 0.0, 1.0)
    return np.maximum(w, np.where(above, forehead * 0.8, 0.0))


def au_brow_raiser(v):
    """Both brows rise, the forehead with them."""
    d = np.zeros_like(v)
    for brow, s in ((LEFT_BROW, 1.0), (RIGHT_BROW, -1.0)):
        w = _brow_weight(v, brow) * (v[:, 0] * s > -0.3)
        d[:, 1] = np.maximum(d[:, 1], 0.80 * w)
    return d


def au_brow_lowerer(v):
    """The inner ends of the brows come down and together (frowning); the outer
    halves of the brows hardly move."""
    d = np.zeros_like(v)
    for inner, s in (((336, 285), 1.0), ((107, 55), -1.0)):
        inner_point = v[list(inner)].mean(0)
        wi = _gauss(np.linalg.norm(v - inner_point, axis=1), 1.5) * (v[:, 0] * s > 0)
        d[:, 0] += -0.35 * s * wi
        d[:, 1] += -0.35 * wi
        d[:, 2] += 0.08 * wi
    return d


def _eye_closure(v, upper, lower, crease):
    """The upper lid margin comes down onto the lower one; the crease above follows
    part of the way."""
    d = np.zeros_like(v)
    lo_y, lo_z = _interp_curve(lower, v, v[list(upper), 0])
    for k, y, z in zip(upper, lo_y, lo_z):
        d[k, 1] = 0.95 * (y - v[k, 1])
        d[k, 2] = 0.95 * (z - v[k, 2])
    lid_x = v[list(upper), 0]
    lid_dy = d[list(upper), 1]
    order = np.argsort(lid_x)
    for k in crease:
        d[k, 1] = 0.40 * np.interp(v[k, 0], lid_x[order], lid_dy[order])
    return d


def au_left_eye_closed(v):
    return _eye_closure(v, LEFT_UPPER_LID, LEFT_LOWER_LID, LEFT_CREASE)


def au_right_eye_closed(v):
    return _eye_closure(v, RIGHT_UPPER_LID, RIGHT_LOWER_LID, RIGHT_CREASE)


# (name, rule). The order is the order of the units in the mesh file; unit 3 is the
# jaw drop, the unit a still-image fit reports as used.
ACTION_UNITS = (
    ("brow_raiser", au_brow_raiser),
    ("brow_lowerer", au_brow_lowerer),
    ("upper_lip_raiser", au_upper_lip_raiser),
    ("jaw_drop", au_jaw_drop),
    ("lip_stretcher", au_lip_stretcher),
    ("lip_corner_puller", au_lip_corner_puller),
    ("lip_corner_depressor", au_lip_corner_depressor),
    ("lip_pucker", au_lip_pucker),
    ("left_eye_closed", au_left_eye_closed),
    ("right_eye_closed", au_right_eye_closed),
)


# --- Shape units (geometric) --------------------------------------------------------
# Displacements at the value 1 (the fitter keeps shape units inside -1..1), each a
# large but plausible difference between people.

def _eye_region(v, side):
    centre = v[list(EYE_CORNERS[side])].mean(0)
    return _gauss(np.linalg.norm((v - centre)[:, :2], axis=1), 2.0) * (v[:, 0] * (1 if side == "left" else -1) > 0)


def _mouth_region(v):
    centre = v[list(MOUTH_CORNERS)].mean(0)
    d = (v - centre)[:, :2] / np.array([3.4, 1.6])
    return _gauss(np.linalg.norm(d, axis=1), 1.0)


def _nose_region(v):
    tip = v[NOSE_TIP]
    d = (v - tip)[:, :2] / np.array([1.8, 2.6])
    return _gauss(np.linalg.norm(d, axis=1), 1.0)


def su_face_width(v):
    """The face is wider or narrower: x grows with the distance from the middle."""
    d = np.zeros_like(v)
    d[:, 0] = 0.08 * v[:, 0]
    return d


def su_lower_face_height(v):
    """Everything below the nose base moves down in proportion to its depth below it."""
    d = np.zeros_like(v)
    below = np.maximum(v[NOSE_BASE, 1] - v[:, 1], 0.0)
    d[:, 1] = -0.10 * below
    return d


def su_upper_face_height(v):
    """Forehead height: everything above the brows moves up in proportion."""
    d = np.zeros_like(v)
    brow = v[list(LEFT_BROW), 1].max()
    d[:, 1] = 0.12 * np.maximum(v[:, 1] - brow, 0.0)
    return d


def su_eye_separation(v):
    d = np.zeros_like(v)
    for side, s in (("left", 1.0), ("right", -1.0)):
        d[:, 0] += 0.35 * s * _eye_region(v, side)
    return d


def su_eye_height(v):
    """Both eyes (with the brows) sit higher or lower on the face."""
    d = np.zeros_like(v)
    d[:, 1] = 0.35 * (_eye_region(v, "left") + _eye_region(v, "right"))
    return d


def su_eye_opening(v):
    """Eye shape: a taller or lower eye opening (lids apart or together)."""
    d = np.zeros_like(v)
    for upper, lower in ((LEFT_UPPER_LID, LEFT_LOWER_LID), (RIGHT_UPPER_LID, RIGHT_LOWER_LID)):
        d[list(upper), 1] += 0.15
        d[list(lower[1:-1]), 1] -= 0.10
    return d


def su_brow_height(v):
    d = np.zeros_like(v)
    for brow in (LEFT_BROW, RIGHT_BROW):
        near = np.min([np.linalg.norm(v - v[k], axis=1) for k in brow], axis=0)
        d[:, 1] = np.maximum(d[:, 1], 0.45 * _gauss(near, 1.0))
    return d


def su_nose_length(v):
    """The nose tip and base sit lower (a longer nose)."""
    d = np.zeros_like(v)
    d[:, 1] = -0.40 * _nose_region(v) * (v[:, 1] < v[168, 1])
    return d


def su_nose_depth(v):
    d = np.zeros_like(v)
    d[:, 2] = 0.60 * _nose_region(v) * (v[:, 1] < v[168, 1] + 0.5)
    return d


def su_nose_width(v):
    d = np.zeros_like(v)
    tip = v[NOSE_TIP]
    wings = _gauss(np.linalg.norm((v - tip)[:, :2] / np.array([2.0, 1.2]), axis=1), 1.0)
    d[:, 0] = 0.35 * np.clip(v[:, 0] / 1.5, -1.0, 1.0) * wings
    return d


def su_mouth_width(v):
    corner_x = v[MOUTH_CORNERS[1], 0]
    d = np.zeros_like(v)
    d[:, 0] = 0.40 * np.clip(v[:, 0] / corner_x, -1.3, 1.3) * _mouth_region(v)
    return d


def su_mouth_height(v):
    """The mouth sits higher or lower between nose and chin."""
    d = np.zeros_like(v)
    d[:, 1] = 0.40 * _mouth_region(v)
    return d


def su_lip_thickness(v):
    """Fuller lips: the outer lip contours move away from the mouth line."""
    d = np.zeros_like(v)
    line = _mouth_line(v)
    w = _mouth_region(v) * _gauss(v[:, 1] - line, 1.0)
    d[:, 1] = 0.20 * np.sign(v[:, 1] - line) * w
    return d


def su_chin_depth(v):
    d = np.zeros_like(v)
    chin = v[CHIN]
    d[:, 2] = 0.60 * _gauss(np.linalg.norm((v - chin)[:, :2] / np.array([3.0, 2.2]), axis=1), 1.0)
    return d


def su_jaw_width(v):
    """Wider or narrower jaw angles."""
    d = np.zeros_like(v)
    below = _smoothstep((v[NOSE_BASE, 1] - v[:, 1]) / 3.0)
    d[:, 0] = 0.10 * v[:, 0] * below
    return d


def su_face_depth(v):
    """A flatter or deeper face: depth grows with the distance in front of the cheeks."""
    d = np.zeros_like(v)
    d[:, 2] = 0.10 * (v[:, 2] - v[234, 2])
    return d


def su_eye_depth(v):
    """Deep-set or prominent eyes."""
    d = np.zeros_like(v)
    d[:, 2] = -0.40 * (_eye_region(v, "left") + _eye_region(v, "right"))
    return d


GEOMETRIC_SHAPE_UNITS = (
    ("face_width", su_face_width),
    ("lower_face_height", su_lower_face_height),
    ("upper_face_height", su_upper_face_height),
    ("eye_separation", su_eye_separation),
    ("eye_height", su_eye_height),
    ("eye_opening", su_eye_opening),
    ("brow_height", su_brow_height),
    ("nose_length", su_nose_length),
    ("nose_depth", su_nose_depth),
    ("nose_width", su_nose_width),
    ("mouth_width", su_mouth_width),
    ("mouth_height", su_mouth_height),
    ("lip_thickness", su_lip_thickness),
    ("chin_depth", su_chin_depth),
    ("jaw_width", su_jaw_width),
    ("face_depth", su_face_depth),
    ("eye_depth", su_eye_depth),
)


# --- Shape units (statistical) and the measured neutral ----------------------------
# face_shape_statistics.py (written by face_statistics.py) holds what the model misses
# on real faces once pose and expression are fitted: the mean offset of each feature
# point and the principal modes of the offsets, in the mesh's centimetres (x and y;
# a photo does not show depth). Offsets at the points become a smooth displacement
# of the whole mesh by Gaussian radial-basis interpolation.

RBF_SIGMA = 1.2         # cm: reach of a point's offset over the mesh
RBF_REGULARISATION = 0.05
MODE_SPREAD = 2.5       # a shape unit at 1 is its mode at 2.5 standard deviations
DEPTH_SHAPE_UNITS = ("nose_depth", "chin_depth", "face_depth", "eye_depth")


def point_positions(v, names):
    """Positions of named feature points on the 468 canonical vertices v."""
    table = {name: weights for name, weights, _ in feature_points.FEATURE_POINTS}
    return np.array([sum(w * v[k] for k, w in table[n].items()) for n in names])


def offset_field(v, offsets):
    """Displacement of every vertex of v interpolating {point name: (dx, dy)}."""
    if not offsets:
        return np.zeros_like(v)
    names = sorted(offsets, key=_point_order)
    centres = point_positions(v, names)
    values = np.array([[offsets[n][0], offsets[n][1], 0.0] for n in names])
    # Points that share a position (twins such as 9.3 and 14.21) become one centre.
    unique, inverse = np.unique(np.round(centres, 6), axis=0, return_inverse=True)
    merged = np.zeros((len(unique), 3))
    counts = np.zeros(len(unique))
    np.add.at(merged, inverse.ravel(), values)
    np.add.at(counts, inverse.ravel(), 1.0)
    merged /= counts[:, None]
    kernel = np.exp(-((unique[:, None] - unique[None]) ** 2).sum(-1) / RBF_SIGMA ** 2)
    weights = np.linalg.solve(kernel + RBF_REGULARISATION * np.eye(len(unique)), merged)
    reach = np.exp(-((v[:, None] - unique[None]) ** 2).sum(-1) / RBF_SIGMA ** 2)
    return reach @ weights


def statistical_shape_units(statistics):
    """One shape unit per principal mode, then the geometric depth units."""
    units = []
    for k, (deviation, mode) in enumerate(statistics.MODES):
        scaled = {n: (MODE_SPREAD * deviation * dx, MODE_SPREAD * deviation * dy) for n, (dx, dy) in mode.items()}
        units.append(("shape_mode_%d" % (k + 1), lambda v, scaled=scaled: offset_field(v, scaled)))
    units.extend(u for u in GEOMETRIC_SHAPE_UNITS if u[0] in DEPTH_SHAPE_UNITS)
    return tuple(units)


def measured_neutral(statistics):
    return lambda v: v + offset_field(v, statistics.MEAN_OFFSETS)


# --- Ears ---------------------------------------------------------------------------
# Twelve points per ear in the mesh's centimetres, given for the person's left ear
# (x > 0); the right ear is its mirror image. Odd feature-point indices are the left
# ear, even ones the right (10.1 left, 10.2 right, ...). 10.1 to 10.10 have their
# MPEG-4 meanings; 10.11 to 10.24 are this model's own.
EAR_POINTS = (
    (1, "top of the ear", (7.9, 4.2, -5.3)),
    (3, "back of the ear (furthest point of the rim)", (8.6, 1.2, -7.0)),
    (5, "bottom of the ear lobe", (7.8, -2.0, -4.3)),
    (7, "lower contact point between the lobe and the face", (7.4, -1.3, -3.6)),
    (9, "upper contact point between the ear and the face", (7.5, 3.4, -3.9)),
    (11, "tragus (the flap in front of the ear canal)", (7.8, 0.8, -3.2)),
    (13, "rim, front of the upper part (between 10.9 and 10.1)", (7.8, 4.0, -4.3)),
    (15, "rim, back of the upper part (between 10.1 and 10.3)", (8.4, 3.3, -6.6)),
    (17, "rim, back of the lower part (between 10.3 and the lobe)", (8.4, -0.6, -6.0)),
    (19, "back of the lobe (between 10.17 and 10.5)", (8.0, -1.7, -5.0)),
    (21, "antitragus (the bump above the lobe, opposite the tragus)", (8.0, -0.2, -4.3)),
    (23, "centre of the concha (the bowl in front of the ear canal)", (7.6, 0.9, -4.4)),
)
# Triangles of one ear by left-ear index: a fan around the concha centre over the
# rim 9, 13, 1, 15, 3, 17, 19, 5, 7, 11, with the antitragus in its lower part.
EAR_TRIANGLES = ((23, 9, 13), (23, 13, 1), (23, 1, 15), (23, 15, 3), (23, 3, 17), (23, 17, 21),
                 (21, 17, 19), (21, 19, 5), (21, 5, 7), (23, 21, 7), (23, 7, 11), (23, 11, 9))
# The ear's front edge, top to bottom, joined to the side border of the mesh.
EAR_FRONT = (9, 11, 7)

# Centre of head rotation (feature point 7.1): on the middle line, below the level
# of the ear canals and behind the jaw joints, where the head turns on the spine.
ROTATION_CENTRE = (0.0, -1.5, -4.5)


def ear_points():
    """[(feature point name, description, (x, y, z) in cm)] of both ears."""
    out = []
    for index, text, (x, y, z) in EAR_POINTS:
        out.append(("10.%d" % index, "left ear, " + text, (x, y, z)))
        out.append(("10.%d" % (index + 1), "right ear, " + text, (-x, y, z)))
    return out


# --- Assembly -----------------------------------------------------------------------

class FaceModel:
    """Vertices (N x 3, metres), texture coordinates (N x 2), triangles (F x 3),
    action and shape units [(name, N x 3 displacement in metres)], feature-point
    links {name: vertex} and a description of every added vertex."""

    def __init__(self):
        self.vertices = None
        self.uv = None
        self.triangles = None
        self.action_units = []
        self.shape_units = []
        self.links = {}
        self.notes = {}


def _pupil_offset(ring_distance_cm):
    """Offset (cm, in the file) of a pupil vertex from the centre of its eye opening.
    Loading scales the mesh by ipd / (pupil distance) and then adds 6 mm of depth to
    the pupils; the eye-rotation estimate moves a pupil by (0, 3.5 mm, 5 mm) at zero
    rotation. With this offset that estimate lands on the centre of the eye opening."""
    scale = 0.065 / (ring_distance_cm * CM)
    return -np.array([0.0, 0.0035, 0.011]) / scale / CM


class _Builder:
    def __init__(self, canonical, shape_units, neutral=None):
        self.base = calibrate_neutral(close_mouth(canonical.vertices))
        if neutral is not None:
            self.base = neutral(self.base)
        self.base_uv = np.column_stack([1.0 - canonical.uv[:, 0], canonical.uv[:, 1]])
        self.n0 = len(self.base)
        self.au_base = [(name, rule(self.base)) for name, rule in ACTION_UNITS]
        self.su_base = [(name, rule(self.base)) for name, rule in shape_units]
        # Rows of extra vertices: neutral position, uv, per-unit displacements.
        self.extra_pos, self.extra_uv = [], []
        self.extra_au, self.extra_su = [], []
        self.extra_notes = []
        self.triangles = [(a, c, b) for a, b, c in canonical.triangles]  # into the head
        self.links = {}

    def add_vertex(self, pos, uv, au, su, note):
        self.extra_pos.append(np.asarray(pos, np.float64))
        self.extra_uv.append(np.asarray(uv, np.float64))
        self.extra_au.append([np.asarray(d, np.float64) for d in au])
        self.extra_su.append([np.asarray(d, np.float64) for d in su])
        self.extra_notes.append(note)
        return self.n0 + len(self.extra_pos) - 1

    def add_weighted(self, weights, note):
        """A vertex at the weighted mean of canonical vertices, moving with them."""
        idx = np.array(sorted(weights))
        w = np.array([weights[k] for k in idx])
        return self.add_vertex(w @ self.base[idx], w @ self.base_uv[idx],
                               [w @ d[idx] for _, d in self.au_base],
                               [w @ d[idx] for _, d in self.su_base], note)

    def split_edges(self, splits):
        """splits: {(a, b): [(t, vertex)]} with vertex at a + t (b - a). Each triangle
        on such an edge becomes a fan from its opposite corner, winding kept."""
        for (a, b), points in sorted(splits.items()):
            new = []
            for tri in self.triangles:
                i = next((i for i in range(3) if {tri[i], tri[(i + 1) % 3]} == {a, b}), None)
                if i is None:
                    new.append(tri)
                    continue
                p, q, r = tri[i], tri[(i + 1) % 3], tri[(i + 2) % 3]
                chain = [v for _, v in sorted(points)]
                if p != a:
                    chain = chain[::-1]
                seq = [p] + chain + [q]
                new.extend((seq[j], seq[j + 1], r) for j in range(len(seq) - 1))
            self.triangles = new

    def finish(self):
        m = FaceModel()
        extra = len(self.extra_pos)
        m.vertices = np.vstack([self.base] + ([np.array(self.extra_pos)] if extra else [])) * CM
        m.uv = np.vstack([self.base_uv] + ([np.array(self.extra_uv)] if extra else []))
        m.triangles = np.array(self.triangles, np.int64)
        for units, base, target in ((self.au_base, self.extra_au, m.action_units),
                                    (self.su_base, self.extra_su, m.shape_units)):
            for u, (name, d) in enumerate(units):
                rows = [d] + ([np.array([row[u] for row in base])] if extra else [])
                target.append((name, np.vstack(rows) * CM))
        m.links = dict(self.links)
        m.notes = {self.n0 + i: note for i, note in enumerate(self.extra_notes)}
        return m


def _edge_key(a, b):
    return (a, b) if a < b else (b, a)


def build(canonical, statistics=None, geometric=False):
    """The face model. With `statistics` (the module face_shape_statistics or an
    object with MEAN_OFFSETS and MODES) the neutral is corrected by the measured mean
    offsets and the shape units are its modes plus the depth units; without, the
    neutral is left as it is. `geometric` takes the geometric shape units instead."""
    if statistics is not None and not geometric:
        shape_units = statistical_shape_units(statistics)
    else:
        shape_units = GEOMETRIC_SHAPE_UNITS
    neutral = measured_neutral(statistics) if statistics is not None else None
    b = _Builder(canonical, shape_units, neutral)
    n_au, n_su = len(b.au_base), len(b.su_base)
    edges = {_edge_key(*e) for t in b.triangles for e in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0]))}

    # Feature points of the landmark network.
    made = {}
    splits = {}
    for name, weights, text in feature_points.FEATURE_POINTS:
        if name in ("3.5", "3.6"):
            continue
        if len(weights) == 1:
            b.links[name] = next(iter(weights))
            continue
        key = tuple(sorted((k, round(w, 6)) for k, w in weights.items()))
        if key not in made:
            made[key] = b.add_weighted(weights, "feature point %s: %s" % (name, text))
            if len(weights) == 2:
                (va, wa), (vb, wb) = sorted(weights.items())
                if _edge_key(va, vb) in edges:
                    splits.setdefault(_edge_key(va, vb), []).append((wb, made[key]))
        b.links[name] = made[key]
    b.split_edges(splits)

    # Pupils: see _pupil_offset. A pupil looking straight ahead sits in the middle of
    # the eye opening: between the eye corners across, between the middles of the
    # lid margins up and down. The pupils move with the eye corners, not with the lids.
    opening = {"3.5": ((263, 362), (386, 374)), "3.6": ((33, 133), (159, 145))}
    centres = {}
    for name, (corners, lids) in opening.items():
        centres[name] = np.array([b.base[list(corners), 0].mean(), b.base[list(lids), 1].mean(),
                                  b.base[list(corners + lids), 2].mean()])
    offset = _pupil_offset(np.linalg.norm((centres["3.5"] - centres["3.6"])[:2]))
    rings = {name: sorted(weights) for name, weights, _ in feature_points.FEATURE_POINTS if name in opening}
    for name, side in (("3.5", "left"), ("3.6", "right")):
        corners = list(EYE_CORNERS[side])
        b.links[name] = b.add_vertex(
            centres[name] + offset, b.base_uv[rings[name]].mean(0),
            [d[corners].mean(0) for _, d in b.au_base], [d[corners].mean(0) for _, d in b.su_base],
            "feature point %s: %s pupil, below and behind the middle of the eye opening" % (name, side))

    # Rotation centre.
    b.links["7.1"] = b.add_vertex(ROTATION_CENTRE, (0.5, 0.5), [np.zeros(3)] * n_au, [np.zeros(3)] * n_su,
                                  "feature point 7.1: centre of head rotation")

    # Ears, joined to the side borders. They move with the shape units of the border
    # next to them, and with no action unit.
    ear_index = {}
    for name, text, pos in ear_points():
        x = pos[0]
        border = LEFT_SIDE_BORDER if x > 0 else RIGHT_SIDE_BORDER
        ys = b.base[list(border), 1]
        order = np.argsort(ys)
        def along(values):
            return np.array([np.interp(pos[1], ys[order], values[list(border), c][order]) for c in range(values.shape[1])])
        uv = along(b.base_uv)
        uv[0] = 0.0 if x > 0 else 1.0   # beyond the face, at the texture's edge
        ear_index[name] = b.add_vertex(pos, uv, [np.zeros(3)] * n_au,
                                       [along(d) for _, d in b.su_base], "feature point %s: %s" % (name, text))
        b.links[name] = ear_index[name]
    first_added = len(b.triangles)
    for side, border, parity in (("left", LEFT_SIDE_BORDER, 0), ("right", RIGHT_SIDE_BORDER, 1)):
        ear = {i: ear_index["10.%d" % (i + parity)] for i, _, _ in EAR_POINTS}
        b.triangles.extend(tuple(ear[i] for i in t) for t in EAR_TRIANGLES)
        front = [ear[i] for i in EAR_FRONT]
        b.triangles.extend(_zip_strip(list(border), front, b))
    m = b.finish()
    m.triangles[first_added:] = _orient_into_head(m.vertices, m.triangles[first_added:])
    return m


def _zip_strip(border, front, builder):
    """Triangles between two chains ordered top to bottom, advancing along whichever
    chain's next vertex is higher."""
    def y(k):
        return builder.base[k, 1] if k < builder.n0 else builder.extra_pos[k - builder.n0][1]
    tris = []
    i = j = 0
    while i < len(border) - 1 or j < len(front) - 1:
        if j == len(front) - 1 or (i < len(border) - 1 and y(border[i + 1]) >= y(front[j + 1])):
            tris.append((border[i], border[i + 1], front[j]))
            i += 1
        else:
            tris.append((border[i], front[j + 1], front[j]))
            j += 1
    return tris


def _orient_into_head(vertices, triangles):
    """Turns each triangle so that its normal points toward the middle of the head
    (for the ears and their joins; the canonical triangles are wound that way)."""
    out = triangles.copy()
    centre = np.array([0.0, 0.0, -0.04])
    for k, (a, c, d) in enumerate(triangles):
        n = np.cross(vertices[c] - vertices[a], vertices[d] - vertices[a])
        inward = centre - (vertices[a] + vertices[c] + vertices[d]) / 3.0
        if np.dot(n, inward) < 0:
            out[k] = (a, d, c)
    return out


# --- Fitting-model configurations ---------------------------------------------------
# Three configuration files on the one mesh: the pose model (fitted on the points'
# vertices only, it carries the head pose), the action-unit model (its unit values
# are the ones reported) and the mesh model (its mesh and 3-D points are the ones
# reported). The action-unit and mesh models are fitted with the pose held.
#
# Sensitivities are the filter's process noise per frame: the larger, the faster a
# value follows the points, and the more it shakes. Unit sensitivities are given for
# a unit that moves the points by 1 mm and scaled by each unit's own movement (see
# _scaled_sensitivities). The values were chosen on the sample video and two webcam
# clips (tools/datapack/README.md gives the figures):
#   - pose 0.002 rad^2 and 0.0005 / 0.005 m^2: the pose follows the points within the
#     frame (larger values changed nothing, smaller ones let it lag);
#   - action units 3: no lag behind the lip opening, unit shake 0.011 per frame on a
#     still face (1: two frames of lag, 0.2: four);
#   - shape units 0.001 for the reported units (the face's shape stays put while
#     expressions change: spread of a unit over the video 0.07), 0.003 for the pose
#     model and 0.01 for the mesh (closest fit: 0.0088 pupil distances median
#     against 0.0109 at 0.001).

ROTATION_LIMIT = (-1.3, 1.3, math.pi - 1.5, math.pi + 1.5, -1.3, 1.3)
TRANSLATION_LIMIT = (-3.0, 3.0, -3.0, 3.0, 0.05, 20.0)
# Wide enough that the values of real faces stay off the flat ends of the filter's
# tanh mapping (a unit near its limit hardly moves): on the three clips fewer than
# 1 % of the frames came within a tenth of the range of a limit.
AU_LIMITS = {
    "brow_raiser": (-0.8, 1.2),
    "brow_lowerer": (-1.0, 1.4),
    "upper_lip_raiser": (-1.0, 1.8),
    "jaw_drop": (-0.3, 1.5),
    "lip_stretcher": (-0.8, 1.4),
    "lip_corner_puller": (-1.0, 1.6),
    "lip_corner_depressor": (-1.0, 1.4),
    "lip_pucker": (-0.5, 1.0),
    "left_eye_closed": (-0.8, 1.2),
    "right_eye_closed": (-0.8, 1.2),
}
# The lip pucker's effect on the points seen from the front is nearly the stretcher's
# turned round (cosine -0.91): fitted together they drift apart in opposite
# directions. It stays in the mesh, unfitted.
FITTED = tuple(0 if name == "lip_pucker" else 1 for name, _ in ACTION_UNITS)
POSE_SENSITIVITY = (0.002, 0.002, 0.002, 0.0005, 0.0005, 0.005)
AU_SENSITIVITY = 3.0
NOTE = """
Notes (free text after the settings; the reader only looks up known keys).
%s
Sensitivities are the fitter's process noise per frame; action and shape units have
them scaled by how far each unit moves the feature points. Limits bound what a fit
may report: rotations in radians (the y rotation around pi, which faces the camera),
translations in metres. tools/datapack/make_face_model.py writes this file.
"""
CONFIGURATIONS = {
    "pose.cfg": dict(pose=POSE_SENSITIVITY, au=AU_SENSITIVITY, su=0.003, au_use=FITTED,
                     notes=NOTE % "The pose model: fitted on the vertices of the feature points, it carries the head pose."),
    "au.cfg": dict(pose=POSE_SENSITIVITY, au=AU_SENSITIVITY, su=0.001, au_use=FITTED,
                   notes=NOTE % "The action-unit model: its action and shape units are the ones reported."),
    "mesh.cfg": dict(pose=POSE_SENSITIVITY, au=AU_SENSITIVITY, su=0.01, au_use=FITTED,
                     notes=NOTE % "The mesh model: its mesh and 3-D points are the ones reported."),
}


def _numbers(values, fmt="%g"):
    return " ".join(fmt % v for v in values)


def unit_effects(model):
    """Root-mean-square movement (metres, at the loaded scale) of the fitted feature
    points for each unit at the value 1, over a frontal view and views turned 30
    degrees to either side: how strongly the points show the unit."""
    names = [n for n in model.links if n not in ("2.1", "3.5", "3.6", "7.1") and not n.startswith("10.")]
    idx = [model.links[n] for n in names]
    p5, p6 = (model.vertices[model.links[n]] for n in ("3.5", "3.6"))
    scale = 0.065 / np.linalg.norm((p5 - p6)[:2])
    effects = {}
    for name, d in model.action_units + model.shape_units:
        squares = []
        for yaw in (-math.pi / 6, 0.0, math.pi / 6):
            c, s = math.cos(yaw), math.sin(yaw)
            turned = d[idx] @ np.array([[c, 0.0, -s], [0.0, 1.0, 0.0], [s, 0.0, c]])
            squares.append((turned[:, :2] ** 2).sum(1).mean())
        effects[name] = float(np.sqrt(np.mean(squares))) * scale
    return effects


def _scaled_sensitivities(value, names, effects):
    """A sensitivity per unit: `value` for a unit that moves the points by 1 mm, in
    inverse proportion to the square of the movement otherwise, so that every unit
    follows the points equally fast whatever the size of its movement."""
    if isinstance(value, dict):
        return [value[n] for n in names]
    return [value * (0.001 / max(effects[n], 1e-5)) ** 2 for n in names]


def configuration_text(model, settings):
    names = [name for name, _ in model.action_units]
    shapes = [name for name, _ in model.shape_units]
    effects = unit_effects(model)
    lines = [
        "model_filename %s" % MESH_FILE,
        "fdp_filename %s" % FDP_FILE,
        "rotation_limit %s" % _numbers(settings.get("rotation_limit", ROTATION_LIMIT), "%.4f"),
        "translation_limit %s" % _numbers(settings.get("translation_limit", TRANSLATION_LIMIT)),
        "pose_sensitivity %s" % _numbers(settings["pose"]),
        "au_use %s" % _numbers(settings.get("au_use", [1] * len(names)), "%d"),
        "au_sensitivity %s" % _numbers(_scaled_sensitivities(settings["au"], names, effects), "%.4g"),
        "action_unit_limit %s" % _numbers([v for n in names for v in settings.get("au_limits", AU_LIMITS)[n]]),
        "au_names %s" % " ".join(names),
        "su_use %s" % _numbers(settings.get("su_use", [1] * len(shapes)), "%d"),
        "su_sensitivity %s" % _numbers(_scaled_sensitivities(settings["su"], shapes, effects), "%.4g"),
    ]
    return "\n".join(lines) + "\n" + settings.get("notes", "")


def _per_unit(value, names):
    if isinstance(value, dict):
        return [value[n] for n in names]
    return [value] * len(names)


# --- Writers ------------------------------------------------------------------------

def _write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def _units_text(units):
    lines = ["%d" % len(units)]
    for name, d in units:
        moved = [k for k in range(len(d)) if np.abs(d[k]).max() >= 5e-7]
        lines.append("# %s" % name)
        lines.append("%d" % len(moved))
        lines.extend("%d %.6f %.6f %.6f" % (k, d[k, 0], d[k, 1], d[k, 2]) for k in moved)
    return lines


def mesh_text(model):
    lines = ["# orvix|SDK face model: neutral mesh in metres (x to the person's left, y up,",
             "# z out of the face), texture coordinates, triangles, action and shape units.",
             "VERTEX LIST", "%d" % len(model.vertices)]
    lines.extend("%.6f %.6f %.6f" % tuple(v) for v in model.vertices)
    lines += ["", "TEXCOORD LIST", "%d" % len(model.uv)]
    lines.extend("%.6f %.6f" % tuple(t) for t in model.uv)
    lines += ["", "FACE LIST", "%d" % len(model.triangles)]
    lines.extend("%d %d %d" % tuple(t) for t in model.triangles)
    lines += ["", "ANIMATION UNITS LIST"] + _units_text(model.action_units)
    lines += ["", "SHAPE UNITS LIST"] + _units_text(model.shape_units)
    return "\n".join(lines) + "\n"


def _point_order(name):
    g, i = name.split(".")
    return int(g), int(i)


def fdp_text(model):
    lines = ["# orvix|SDK face model: the mesh vertex of every feature point (surface 0).",
             "1.0 %s 0 0 0 0 0 0" % FDP_FILE]
    for name in sorted(model.links, key=_point_order):
        k = model.links[name]
        x, y, z = model.vertices[k]
        lines.append("    %s %.6f %.6f %.6f 0.%d" % (name, x, y, z, k))
    return "\n".join(lines) + "\n"


def write(model, folder, configurations=CONFIGURATIONS):
    os.makedirs(folder, exist_ok=True)
    _write(os.path.join(folder, MESH_FILE), mesh_text(model))
    _write(os.path.join(folder, FDP_FILE), fdp_text(model))
    for name, settings in configurations.items():
        _write(os.path.join(folder, name), configuration_text(model, settings))


def main(argv):
    import canonical_mesh
    if len(argv) != 3:
        print("usage: make_face_model.py FACE_MESH_PACKAGE_DIR OUT_DIR")
        return 2
    import face_shape_statistics
    model = build(canonical_mesh.read(argv[1]), face_shape_statistics)
    write(model, argv[2])
    print("%d vertices, %d triangles, %d action units, %d shape units, %d linked points"
          % (len(model.vertices), len(model.triangles), len(model.action_units), len(model.shape_units),
             len(model.links)))
    return 0


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv))
