#!/usr/bin/python3
"""Pictures of the data pack's face model, drawn from the files the pack ships.

    draw_face_model.py MODEL_DIR OUT_DIR

reads MODEL_DIR/orvix-face.wfm and orvix-face.fdp and writes
    OUT_DIR/face-model.png        the mesh from the front and from the side, with
                                  every linked feature point and its name
    OUT_DIR/face-model-units.png  each action and shape unit at its largest
                                  configured value (grey: neutral mesh)

Views are orthographic: front looks along -z (the person's left on the picture's
right, as a camera sees it), side looks along -x from the person's left.
"""

import os
import sys

import cv2
import numpy as np


# Lines through the feature points, to show the face's features.
CONTOURS = (
    ("13.2 13.4 13.6 13.8 13.10 13.12 13.14 13.16 13.17 13.15 13.13 13.11 13.9 13.7 13.5 13.3 13.1", False),
    ("15.2 15.4 15.6 15.8 15.10 15.12 15.14 15.16 15.17 15.15 15.13 15.11 15.9 15.7 15.5 15.3 15.1", False),
    ("4.6 14.4 4.4 14.2 4.2", False), ("4.5 14.3 4.3 14.1 4.1", False),
    ("14.12 14.9 14.8 14.6 4.2", False), ("14.11 14.10 14.7 14.5 4.1", False),
    ("3.12 16.6 12.10 16.22 3.2 16.10 12.6 16.2 3.8 16.4 12.8 16.12 3.4 16.24 12.12 16.8", True),
    ("3.7 16.1 12.5 16.9 3.1 16.21 12.9 16.5 3.11 16.7 12.11 16.23 3.3 16.11 12.7 16.3", True),
    ("8.4 17.6 8.6 8.9 8.1 8.10 8.5 17.5 8.3 17.20 17.7 8.7 17.10 8.2 17.9 8.8 17.8 17.19", True),
    ("2.5 17.12 2.7 17.13 2.2 17.14 2.6 17.11 2.4 17.18 2.8 17.16 2.3 17.15 2.9 17.17", True),
    ("14.25 14.24 14.23 14.22 9.3 9.15", False),
    ("9.2 14.13 9.15 14.14 9.1", False),
)


def draw_contours(canvas, project, vertices, links, colour, thickness=1):
    p = project(vertices)
    for names, closed in CONTOURS:
        idx = [links[n] for n in names.split() if n in links]
        cv2.polylines(canvas, [p[idx].reshape(-1, 1, 2)], closed, colour, thickness, cv2.LINE_8)


PNG = [cv2.IMWRITE_PNG_COMPRESSION, 9]


def read_wfm(path):
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    pos = 0

    def seek(header):
        nonlocal pos
        while header not in lines[pos]:
            pos += 1
        pos += 1

    def numbers(count, cast):
        nonlocal pos
        out = []
        while len(out) < count:
            out.extend(cast(t) for t in lines[pos].split())
            pos += 1
        return out

    seek("VERTEX LIST")
    n = int(lines[pos]); pos += 1
    vertices = np.array(numbers(3 * n, float)).reshape(n, 3)
    seek("FACE LIST")
    f = int(lines[pos]); pos += 1
    triangles = np.array(numbers(3 * f, int)).reshape(f, 3)
    units = {}
    for header in ("ANIMATION UNITS LIST", "SHAPE UNITS LIST"):
        seek(header)
        count = int(lines[pos]); pos += 1
        units[header] = []
        for _ in range(count):
            while "#" not in lines[pos]:
                pos += 1
            name = lines[pos].lstrip("# ").strip(); pos += 1
            k = int(lines[pos]); pos += 1
            d = np.zeros_like(vertices)
            for row in np.array(numbers(4 * k, float)).reshape(k, 4):
                d[int(row[0])] = row[1:]
            units[header].append((name, d))
    return vertices, triangles, units["ANIMATION UNITS LIST"], units["SHAPE UNITS LIST"]


def read_links(path):
    links = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 5 and not line.startswith("#"):
                links[parts[0]] = int(parts[4].split(".")[1])
    return links


def _projector(vertices, view, size, margin=30):
    if view == "front":
        xy = np.column_stack([vertices[:, 0], -vertices[:, 1]])
    else:
        xy = np.column_stack([-vertices[:, 2], -vertices[:, 1]])
    lo, hi = xy.min(0), xy.max(0)
    scale = (size - 2 * margin) / (hi - lo).max()

    def project(v):
        p = np.column_stack([v[:, 0], -v[:, 1]]) if view == "front" else np.column_stack([-v[:, 2], -v[:, 1]])
        return ((p - lo) * scale + margin).round().astype(np.int32)
    return project


def draw_mesh(canvas, project, vertices, triangles, colour, depth_sort=None):
    p = project(vertices)
    for t in triangles:
        cv2.polylines(canvas, [p[t].reshape(-1, 1, 2)], True, colour, 1, cv2.LINE_8)


def overview(vertices, triangles, links, size=900):
    panels = []
    for view in ("front", "side"):
        canvas = np.full((size, size, 3), 255, np.uint8)
        project = _projector(vertices, view, size)
        draw_mesh(canvas, project, vertices, triangles, (215, 215, 215))
        draw_contours(canvas, project, vertices, links, (150, 150, 150), 2)
        p = project(vertices)
        for name, k in sorted(links.items()):
            group = int(name.split(".")[0])
            colour = (0, 0, 255) if group in (3, 10) else (255, 0, 0) if group in (2, 8, 17) else (0, 140, 0)
            cv2.circle(canvas, tuple(int(c) for c in p[k]), 3, colour, -1, cv2.LINE_8)
            if view == "front" or group == 10:
                cv2.putText(canvas, name, (int(p[k][0]) + 3, int(p[k][1]) - 3), cv2.FONT_HERSHEY_SIMPLEX,
                            0.28, colour, 1, cv2.LINE_8)
        cv2.putText(canvas, view, (12, 24), cv2.FONT_HERSHEY_SIMPLEX, 0.7, (0, 0, 0), 1, cv2.LINE_8)
        panels.append(canvas)
    return np.hstack(panels)


def unit_grid(vertices, triangles, links, units, values, size=300, columns=6):
    """One tile per unit: the features of the neutral face in grey and of the face
    with the unit at its value in blue, from the front, with a side view inset."""
    tiles = []
    for (name, d), value in zip(units, values):
        tile = np.full((size, size, 3), 255, np.uint8)
        moved = vertices + value * d
        face = vertices[vertices[:, 2] > -0.005]
        project = _projector(face, "front", size, margin=14)
        draw_contours(tile, project, vertices, links, (190, 190, 190), 2)
        draw_contours(tile, project, moved, links, (170, 70, 0), 1)
        inset_size = size // 3
        side = _projector(face, "side", inset_size, margin=4)
        inset = np.full((inset_size, inset_size, 3), 255, np.uint8)
        draw_contours(inset, side, vertices, links, (190, 190, 190), 2)
        draw_contours(inset, side, moved, links, (170, 70, 0), 1)
        tile[size - inset_size:, size - inset_size:] = inset
        cv2.rectangle(tile, (size - inset_size, size - inset_size), (size - 1, size - 1), (200, 200, 200), 1)
        cv2.putText(tile, "%s %+.1f" % (name, value), (6, 16), cv2.FONT_HERSHEY_SIMPLEX, 0.42, (0, 0, 0), 1,
                    cv2.LINE_8)
        tiles.append(tile)
    while len(tiles) % columns:
        tiles.append(np.full((size, size, 3), 255, np.uint8))
    rows = [np.hstack(tiles[i:i + columns]) for i in range(0, len(tiles), columns)]
    return np.vstack(rows)


def read_limits(path, count):
    with open(path, encoding="ascii") as f:
        text = f.read()
    start = text.find("action_unit_limit")
    values = [float(t) for t in text[start:].split()[1:1 + 2 * count]]
    return [values[2 * i + 1] for i in range(count)]


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    model_dir, out_dir = argv[1], argv[2]
    vertices, triangles, action_units, shape_units = read_wfm(os.path.join(model_dir, "orvix-face.wfm"))
    links = read_links(os.path.join(model_dir, "orvix-face.fdp"))
    os.makedirs(out_dir, exist_ok=True)
    cv2.imwrite(os.path.join(out_dir, "face-model.png"), overview(vertices, triangles, links), PNG)
    au_max = read_limits(os.path.join(model_dir, "au.cfg"), len(action_units))
    grid = unit_grid(vertices, triangles, links, action_units + shape_units, au_max + [1.0] * len(shape_units))
    cv2.imwrite(os.path.join(out_dir, "face-model-units.png"), grid, PNG)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
