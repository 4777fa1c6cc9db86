#!/usr/bin/python3
"""The canonical face mesh of the face-mesh network, read from its npm package.

    read(package_dir) -> CanonicalMesh(vertices, uv, triangles, rigid_weights)

The package packs its assets into one file, face_mesh_solution_packed_assets.data;
the loader script next to it lists each asset's byte range. One asset,
geometry_pipeline_metadata_landmarks.binarypb, is a binary protobuf message:

    field 1  canonical mesh:  field 1 vertex type (0: x y z u v per vertex),
                              field 2 primitive type (0: triangles),
                              field 3 vertex buffer (float32, repeated),
                              field 4 index buffer (uint32, repeated)
    field 2  (repeated) landmark weight: field 1 vertex id, field 2 weight
    field 3  input source

Vertices are in centimetres in the face's own frame: x toward the person's left,
y up, z out of the face. The vertex numbering is the face-mesh network's, which is
what the landmark network's points are made from (feature_points.py). The message
is read with the small wire-format reader below; only the fields above are used.

Command line: canonical_mesh.py PACKAGE_DIR   (prints counts and extents)
"""

import json
import os
import re
import struct
import sys

import numpy as np

ASSET_FILE = "face_mesh_solution_packed_assets.data"
LOADER_FILE = "face_mesh_solution_packed_assets_loader.js"
METADATA = "geometry_pipeline_metadata_landmarks.binarypb"
VERTEX_COUNT = 468
TRIANGLE_COUNT = 898


class MeshSourceError(Exception):
    pass


class CanonicalMesh:
    def __init__(self, vertices, uv, triangles, rigid_weights):
        self.vertices = vertices            # 468 x 3 float64, centimetres
        self.uv = uv                        # 468 x 2 float64, texture u, v (v downward)
        self.triangles = triangles          # 898 x 3 int, counter-clockwise seen from the front
        self.rigid_weights = rigid_weights  # {vertex: weight} of the pose-estimation landmarks


def _varint(data, pos):
    value = 0
    shift = 0
    while True:
        if pos >= len(data):
            raise MeshSourceError("truncated varint in %s" % METADATA)
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, pos
        if shift > 63:
            raise MeshSourceError("varint too long in %s" % METADATA)


def _fields(data):
    """(field number, wire type, value) of every field of one message, in order.
    Length-delimited values are bytes; packed repeated fields stay bytes too."""
    pos = 0
    out = []
    while pos < len(data):
        key, pos = _varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = _varint(data, pos)
        elif wire == 1:
            value, pos = data[pos:pos + 8], pos + 8
        elif wire == 5:
            value, pos = data[pos:pos + 4], pos + 4
        elif wire == 2:
            length, pos = _varint(data, pos)
            value, pos = data[pos:pos + length], pos + length
        else:
            raise MeshSourceError("unsupported wire type %d in %s" % (wire, METADATA))
        if pos > len(data):
            raise MeshSourceError("truncated field %d in %s" % (number, METADATA))
        out.append((number, wire, value))
    return out


def _floats(fields, number):
    values = []
    for n, wire, value in fields:
        if n != number:
            continue
        if wire == 5:
            values.append(struct.unpack("<f", value)[0])
        elif wire == 2:  # packed
            values.extend(struct.unpack("<%df" % (len(value) // 4), value))
    return values


def _uints(fields, number):
    values = []
    for n, wire, value in fields:
        if n != number:
            continue
        if wire == 0:
            values.append(value)
        elif wire == 2:  # packed
            pos = 0
            while pos < len(value):
                v, pos = _varint(value, pos)
                values.append(v)
    return values


def asset_range(loader_text, name):
    """Byte range (start, end) of the asset whose file name ends in `name`."""
    match = re.search(r"loadPackage\((\{.*?\})\)", loader_text, re.S)
    if not match:
        raise MeshSourceError("no asset table in %s" % LOADER_FILE)
    for entry in json.loads(match.group(1)).get("files", []):
        if entry.get("filename", "").endswith("/" + name):
            return int(entry["start"]), int(entry["end"])
    raise MeshSourceError("%s lists no %s" % (LOADER_FILE, name))


def parse_metadata(data):
    top = _fields(data)
    meshes = [value for number, wire, value in top if number == 1 and wire == 2]
    if len(meshes) != 1:
        raise MeshSourceError("%s holds %d meshes" % (METADATA, len(meshes)))
    mesh = _fields(meshes[0])
    kinds = {n: v for n, w, v in mesh if w == 0 and n in (1, 2)}
    if kinds.get(1, 0) != 0 or kinds.get(2, 0) != 0:
        raise MeshSourceError("unexpected vertex or primitive type %s" % kinds)
    buffer = np.array(_floats(mesh, 3), np.float64)
    indices = np.array(_uints(mesh, 4), np.int64)
    if buffer.size != 5 * VERTEX_COUNT or indices.size != 3 * TRIANGLE_COUNT:
        raise MeshSourceError("mesh has %d floats and %d indices" % (buffer.size, indices.size))
    if indices.min() < 0 or indices.max() >= VERTEX_COUNT:
        raise MeshSourceError("triangle index out of range")
    buffer = buffer.reshape(VERTEX_COUNT, 5)
    weights = {}
    for number, wire, value in top:
        if number == 2 and wire == 2:
            entry = _fields(value)
            vertex = _uints(entry, 1)
            weight = _floats(entry, 2)
            weights[vertex[0] if vertex else 0] = weight[0] if weight else 0.0
    return CanonicalMesh(buffer[:, :3].copy(), buffer[:, 3:].copy(), indices.reshape(-1, 3), weights)


def read(package_dir):
    loader = os.path.join(package_dir, LOADER_FILE)
    assets = os.path.join(package_dir, ASSET_FILE)
    with open(loader, encoding="utf-8") as f:
        start, end = asset_range(f.read(), METADATA)
    with open(assets, "rb") as f:
        f.seek(start)
        data = f.read(end - start)
    if len(data) != end - start:
        raise MeshSourceError("%s is shorter than its table says" % ASSET_FILE)
    return parse_metadata(data)


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    mesh = read(argv[1])
    print("%d vertices, %d triangles, %d weighted landmarks" %
          (len(mesh.vertices), len(mesh.triangles), len(mesh.rigid_weights)))
    print("extent (cm):", mesh.vertices.min(0).round(2), mesh.vertices.max(0).round(2))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
