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
        cv2.polylines(canvas, [p[t].reshape(-1, 1, 2)], True, colour, 1, cv2.LINE_AA)


def overview(vertices, triangles, links, size=900):
    panels = []
    for view in ("front", "side"):
        canvas = np.full((size, size, 3), 255, np.uint8)
        project = _projector(vertices, view, size)
        draw_mesh(canvas, project, vertices, triangles, (200, 200, 200))
        p = project(vertices)
        for name, k in sorted(links.items()):
            group = int(name.split(".")[0])
            colour = (0, 0, 255) if group in (3, 10) else (255, 0, 0) if group in (2, 8, 17) else (0, 140, 0)
            cv2.circle(canvas, tuple(int(c) for c in p[k]), 3, colour, -1, cv2.LINE_AA)
            if view == "front" or group == 10:
                cv2.putText(canvas, name, (int(p[k][0]) + 3, int(p[k][1]) - 3), cv2.FONT_HERSHEY_SIMPLEX,
                            0.28, colour, 1, cv2.LINE_AA)
        cv2.putText(canvas, view, (12, 24), cv2.FONT_HERSHEY_SIMPLEX, 0.7, (0, 0, 0), 1, cv2.LINE_AA)
        panels.append(canvas)
    return np.hstack(panels)


def unit_grid(vertices, triangles, units, values, size=300, columns=6):
    tiles = []
    for (name, d), value in zip(units, values):
        tile = np.full((size, size, 3), 255, np.uint8)
        moved = vertices + value * d
        project = _projector(vertices, "front", size, margin=14)
        front = triangles[(vertices[triangles].mean(1)[:, 2] > 0.0)]
        draw_mesh(tile, project, vertices, front, (215, 215, 215))
        draw_mesh(tile, project, moved, front, (160, 60, 0))
        side = _projector(vertices, "side", size // 3, margin=4)
        inset = np.full((size // 3, size // 3, 3), 255, np.uint8)
        draw_mesh(inset, side, vertices, triangles, (215, 215, 215))
        draw_mesh(inset, side, moved, triangles, (160, 60, 0))
        tile[size - size // 3:, size - size // 3:] = inset
        cv2.rectangle(tile, (size - size // 3, size - size // 3), (size - 1, size - 1), (180, 180, 180), 1)
        cv2.putText(tile, "%s %+.1f" % (name, value), (6, 16), cv2.FONT_HERSHEY_SIMPLEX, 0.42, (0, 0, 0), 1,
                    cv2.LINE_AA)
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
    cv2.imwrite(os.path.join(out_dir, "face-model.png"), overview(vertices, triangles, links))
    au_max = read_limits(os.path.join(model_dir, "au.cfg"), len(action_units))
    grid = unit_grid(vertices, triangles, action_units + shape_units, au_max + [1.0] * len(shape_units))
    cv2.imwrite(os.path.join(out_dir, "face-model-units.png"), grid)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
