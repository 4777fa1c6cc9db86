#!/usr/bin/python3
"""Tests of the face-model tools of the data pack: the canonical-mesh reader on
hand-made protobuf messages, and (when the pinned package has been fetched by a
pack build) the built model: reproducible to the byte, every produced point
linked, triangles wound into the head, the mouth closed, the tables consistent.

    test_face_model.py [NPM_CACHE_DIR]
"""

import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools", "datapack")
sys.path.insert(0, TOOLS)

import numpy as np  # noqa: E402

import canonical_mesh  # noqa: E402
import feature_points  # noqa: E402

NPM_CACHE = sys.argv.pop(1) if len(sys.argv) > 1 else None


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def field(number, wire, payload):
    key = varint((number << 3) | wire)
    if wire == 2:
        return key + varint(len(payload)) + payload
    return key + payload


def message(vertices, indices, packed, weights=()):
    floats = [v for row in vertices for v in row]
    if packed:
        mesh = field(3, 2, struct.pack("<%df" % len(floats), *floats))
        mesh += field(4, 2, b"".join(varint(i) for i in indices))
    else:
        mesh = b"".join(field(3, 5, struct.pack("<f", f)) for f in floats)
        mesh += b"".join(field(4, 0, varint(i)) for i in indices)
    mesh = field(1, 0, varint(0)) + field(2, 0, varint(0)) + mesh
    out = field(1, 2, mesh)
    for vertex, weight in weights:
        out += field(2, 2, field(1, 0, varint(vertex)) + field(2, 5, struct.pack("<f", weight)))
    return out


class ReaderTest(unittest.TestCase):
    def setUp(self):
        self.count = canonical_mesh.VERTEX_COUNT
        self.vertices = [(i * 0.5, -i * 0.25, 1.0, (i % 7) / 7.0, (i % 5) / 5.0) for i in range(self.count)]
        self.indices = [(3 * k + j) % self.count for k in range(canonical_mesh.TRIANGLE_COUNT) for j in range(3)]

    def test_packed_and_unpacked_fields_read_the_same(self):
        for packed in (True, False):
            mesh = canonical_mesh.parse_metadata(message(self.vertices, self.indices, packed, [(4, 0.5)]))
            self.assertEqual(mesh.vertices.shape, (self.count, 3))
            self.assertAlmostEqual(mesh.vertices[10, 0], 5.0)
            self.assertAlmostEqual(mesh.uv[12, 1], 0.4, places=6)
            self.assertEqual(mesh.triangles[1].tolist(), [3, 4, 5])
            self.assertAlmostEqual(mesh.rigid_weights[4], 0.5)

    def test_damaged_messages_are_refused(self):
        good = message(self.vertices, self.indices, True)
        cases = {
            "truncated": good[:len(good) // 2],
            "too few vertices": message(self.vertices[:-1], self.indices, True),
            "index out of range": message(self.vertices, self.indices[:-1] + [self.count], True),
            "unknown wire type": good + varint((9 << 3) | 3),
            "no mesh": field(3, 0, varint(1)),
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(canonical_mesh.MeshSourceError):
                    canonical_mesh.parse_metadata(data)

    def test_asset_range_is_read_from_the_loader_table(self):
        loader = 'x loadPackage({"files": [{"filename": "/a/b.tflite", "start": 0, "end": 9}, ' \
                 '{"filename": "/m/%s", "start": 9, "end": 30}]}); y' % canonical_mesh.METADATA
        self.assertEqual(canonical_mesh.asset_range(loader, canonical_mesh.METADATA), (9, 30))
        with self.assertRaises(canonical_mesh.MeshSourceError):
            canonical_mesh.asset_range("no table here", canonical_mesh.METADATA)


def face_mesh_package():
    if not NPM_CACHE:
        return None
    path = os.path.join(NPM_CACHE, "mediapipe-face_mesh", "package")
    return path if os.path.isdir(path) else None


@unittest.skipUnless(face_mesh_package(), "the face-mesh package has not been fetched (build the datapack target)")
class ModelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import face_shape_statistics
        import make_face_model
        cls.make = make_face_model
        cls.canonical = canonical_mesh.read(face_mesh_package())
        cls.model = make_face_model.build(cls.canonical, face_shape_statistics)

    def test_two_builds_write_the_same_bytes(self):
        import face_shape_statistics
        again = self.make.build(self.canonical, face_shape_statistics)
        self.assertEqual(self.make.mesh_text(self.model), self.make.mesh_text(again))
        self.assertEqual(self.make.fdp_text(self.model), self.make.fdp_text(again))
        for settings in self.make.CONFIGURATIONS.values():
            self.assertEqual(self.make.configuration_text(self.model, settings),
                             self.make.configuration_text(again, settings))

    def test_every_produced_point_has_a_vertex_of_its_own_weights(self):
        m = self.model
        produced = [name for name, _, _ in feature_points.FEATURE_POINTS]
        for name in produced + ["7.1"] + ["10.%d" % i for i in range(1, 25)]:
            self.assertIn(name, m.links)
            self.assertLess(m.links[name], len(m.vertices))
        # A point made of several mesh vertices sits at their weighted mean.
        base = m.vertices[:canonical_mesh.VERTEX_COUNT]
        for name, weights, _ in feature_points.FEATURE_POINTS:
            if len(weights) > 1 and name not in ("3.5", "3.6"):
                mean = sum(w * base[k] for k, w in weights.items())
                np.testing.assert_allclose(m.vertices[m.links[name]], mean, atol=1e-9, err_msg=name)

    def test_nose_tip_is_the_most_forward_point_of_the_face(self):
        # The tip is where the nose stands out furthest; vertex 1, on the tip's
        # underside, was used once and placed the tip too low on photos.
        table = {name: weights for name, weights, _ in feature_points.FEATURE_POINTS}
        base = np.asarray(self.model.vertices[:canonical_mesh.VERTEX_COUNT])
        for mesh in (np.asarray(self.canonical.vertices), base):
            tip = mesh[int(np.argmax(mesh[:, 2]))]
            for name in ("9.3", "14.21"):
                point = sum(w * mesh[k] for k, w in table[name].items())
                np.testing.assert_allclose(point, tip, atol=1e-9, err_msg=name)
        # The face model's .fdp links both to that vertex.
        for name in ("9.3", "14.21"):
            np.testing.assert_allclose(self.model.vertices[self.model.links[name]], base[int(np.argmax(base[:, 2]))],
                                       atol=1e-9, err_msg=name)

    def test_triangles_are_wound_consistently_into_the_head(self):
        m = self.model
        edges = set()
        for a, b, c in m.triangles:
            for edge in ((a, b), (b, c), (c, a)):
                self.assertNotIn(edge, edges, "edge %s used twice in the same direction" % (edge,))
                edges.add(edge)
        v = m.vertices
        normals = np.cross(v[m.triangles[:, 1]] - v[m.triangles[:, 0]], v[m.triangles[:, 2]] - v[m.triangles[:, 0]])
        front = v[m.triangles].mean(1)[:, 2] > 0.05
        self.assertGreater((normals[front, 2] < 0).mean(), 0.98)
        self.assertGreater(np.linalg.norm(normals, axis=1).min(), 0.0)

    def test_mouth_is_closed_and_units_have_the_right_size(self):
        m = self.model
        lips = np.linalg.norm(m.vertices[m.links["2.2"]] - m.vertices[m.links["2.3"]])
        self.assertLess(lips, 0.001)
        self.assertEqual(len(m.action_units), 10)
        self.assertEqual(m.action_units[3][0], "jaw_drop")
        for name, d in m.action_units + m.shape_units:
            # Every unit moves something, and nothing by more than 5 cm.
            self.assertGreater(np.abs(d).max(), 1e-4, name)
            self.assertLess(np.abs(d).max(), 0.05, name)
        texture = m.uv
        self.assertEqual(texture.shape, (len(m.vertices), 2))
        self.assertTrue(((texture >= 0) & (texture <= 1)).all())

    def test_configurations_give_every_key_for_every_unit(self):
        for name, settings in self.make.CONFIGURATIONS.items():
            text = self.make.configuration_text(self.model, settings)
            values = {line.split()[0]: line.split()[1:] for line in text.splitlines() if line.strip()}
            units, shapes = len(self.model.action_units), len(self.model.shape_units)
            expected = {"rotation_limit": 6, "translation_limit": 6, "pose_sensitivity": 6, "au_use": units,
                        "au_sensitivity": units, "action_unit_limit": 2 * units, "au_names": units,
                        "su_use": shapes, "su_sensitivity": shapes}
            for key, count in expected.items():
                self.assertEqual(len(values[key]), count, "%s: %s" % (name, key))
            self.assertTrue(all(float(x) > 0 for x in values["au_sensitivity"] + values["su_sensitivity"]))


if __name__ == "__main__":
    unittest.main()
