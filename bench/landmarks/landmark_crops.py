#!/usr/bin/python3
"""Looks at the shared points of landmark_reference's dump, and measures what the
96-pixel canonical frame costs against the face mesh run at its full 192-pixel input.

    landmark_crops.py DUMP --build-dir B [--out DIR] [--vertices V,V,...] [--canonical]

DUMP is the file of landmark_reference --dump (image, face, point, our x y, dlib's
x y per line). --out writes every paired face enlarged, our points in green, dlib's
in red (joined by a line), the face-mesh vertices given with --vertices in yellow,
labelled.

--canonical places every face as the tracking core does on a still photo (search,
then four alignments from the points' own box in the 96-pixel working frame; the
data-pack tools' preview.py does the same in Python with cv2.dnn) and takes the
last canonical frame's transform. On that same crop it runs
  - "96": the pack's landmark network on the 96-pixel canonical frame (the path
    the library takes; the network upsamples it to 192 inside);
  - "192": the converted face mesh on a 192-pixel crop of the photo with the same
    placement, warped straight from the photo (grey, like the pack's path);
and prints the error of each against dlib's points (over dlib's outer eye-corner
distance) per shared point, on the faces paired with the dump's faces.
"""

import argparse
import collections
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "datapack"))
import feature_points  # noqa: E402
import make_d1qy  # noqa: E402
import preview  # noqa: E402

SHARED = ["4.1", "4.2", "4.5", "4.6", "3.7", "3.12", "3.11", "3.8", "9.5", "9.4", "9.3", "8.3", "8.4", "8.1",
          "8.2", "2.2", "2.3", "2.1"]
TRACK_STEPS = 4


def read_dump(path):
    faces = collections.OrderedDict()
    with open(path) as f:
        for line in f:
            image, face, name, ox, oy, rx, ry = line.split()
            entry = faces.setdefault((image, int(face)), {})
            entry[name] = (np.array([float(ox), float(oy)]), np.array([float(rx), float(ry)]))
    return faces


def eye_distance(reference):
    return np.linalg.norm(reference["3.7"] - reference["3.12"])


def draw_crops(faces, mesh_vertices, out, vertex_sets):
    cv2 = preview._cv2()
    os.makedirs(out, exist_ok=True)
    images = {}
    for (image, k), entry in faces.items():
        if image not in images:
            images[image] = cv2.imread(image)
        picture = images[image]
        ours = np.array([entry[n][0] for n in SHARED])
        ref = np.array([entry[n][1] for n in SHARED])
        both = np.vstack([ours, ref])
        centre = (both.min(0) + both.max(0)) / 2
        half = 0.75 * max(both.max(0) - both.min(0))
        side = 900
        s = side / (2 * half)
        m = np.array([[s, 0, side / 2 - s * centre[0]], [0, s, side / 2 - s * centre[1]]])
        crop = cv2.warpAffine(picture, m, (side, side), flags=cv2.INTER_CUBIC)

        def at(p):
            q = m[:, :2] @ (np.asarray(p) + 0.5) + m[:, 2] - 0.5
            return int(round(q[0])), int(round(q[1]))
        for name in SHARED:
            o, r = entry[name]
            cv2.line(crop, at(o), at(r), (255, 255, 255), 1)
            cv2.circle(crop, at(r), 4, (0, 0, 255), -1)
            cv2.circle(crop, at(o), 4, (0, 255, 0), -1)
            cv2.putText(crop, name, (at(o)[0] + 5, at(o)[1] - 5), cv2.FONT_HERSHEY_SIMPLEX, 0.4, (0, 255, 0), 1)
        mesh = mesh_vertices.get((image, k))
        if mesh is not None:
            for v in vertex_sets:
                cv2.circle(crop, at(mesh[v]), 3, (0, 255, 255), -1)
                cv2.putText(crop, str(v), (at(mesh[v])[0] + 4, at(mesh[v])[1] + 12), cv2.FONT_HERSHEY_SIMPLEX,
                            0.35, (0, 255, 255), 1)
        name = "%s_face%d.png" % (os.path.splitext(os.path.basename(image))[0], k)
        cv2.imwrite(os.path.join(out, name), crop)


class Canonical:
    """The tracking core's placement on a still photo, and both networks on its crop."""

    def __init__(self, build_dir):
        cv2 = preview._cv2()
        onnx_dir = os.path.join(build_dir, "datapack", "onnx")
        self.finder = preview.FaceFinder(os.path.join(onnx_dir, "ff.onnx"))
        self.aligner = preview.Aligner(os.path.join(onnx_dir, "d1qy.onnx"),
                                       os.path.join(build_dir, "data", "nn", "alignment", "aux_file.bin"))
        self.mesh = cv2.dnn.readNetFromONNX(os.path.join(onnx_dir, "facemesh.onnx"))
        self.select = feature_points.selection_matrix().astype(np.float64)

    def faces(self, grey):
        """Per face, after the last alignment: the photo-to-canonical transform a (2 x 3,
        pixel centres at integers), the working frame, its transform t onto the canonical
        frame and w, the photo-to-working-frame transform (3 x 3)."""
        placed = []
        for box in self.finder.find(grey):
            rect = preview.face_rect(box)
            points, _ = self.aligner.align(grey, rect)
            angle = None
            for _ in range(TRACK_STEPS):
                face = preview.minmax_square(points)
                image, wrect, crop = preview.working_frame(grey, face)
                _, t = self.aligner.canonical(image, wrect, angle)
                ih, iw = image.shape
                # cv::resize's mapping of the working frame onto the photo.
                sx, sy = crop[2] / float(iw), crop[3] / float(ih)
                w = np.array([[1 / sx, 0, (0.5 - crop[0]) / sx - 0.5], [0, 1 / sy, (0.5 - crop[1]) / sy - 0.5],
                              [0, 0, 1]])
                a = (np.vstack([t, [0, 0, 1]]) @ w)[:2]
                points = self.run96(image, t, w)
                angle = self.aligner.roll(points)
            placed.append((a, image, t, w))
        return placed

    def run96(self, working, t, w):
        cv2 = preview._cv2()
        frame = cv2.warpAffine(working, t, (96, 96), flags=cv2.INTER_LINEAR | cv2.WARP_FILL_OUTLIERS,
                               borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        landmarks, _ = self.aligner.run(frame)
        return self._back(landmarks, (np.vstack([t, [0, 0, 1]]) @ w)[:2])

    def run192(self, grey, a):
        cv2 = preview._cv2()
        # 192-pixel pixel centres: x192 = 2 x96 + 0.5.
        m = np.array([[2.0, 0, 0.5], [0, 2.0, 0.5], [0, 0, 1]]) @ np.vstack([a, [0, 0, 1]])
        crop = cv2.warpAffine(grey.astype(np.float32), m[:2], (192, 192), flags=cv2.INTER_LINEAR,
                              borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        self.mesh.setInput(np.repeat((crop / 255.0)[None, None], 3, axis=1).astype(np.float32))
        vertices = self.mesh.forward(make_d1qy.MESH_OUTPUT).reshape(-1, 3)[:, :2] - 0.5
        mesh = self._back(vertices, m[:2])
        return self.select @ mesh, mesh

    @staticmethod
    def _back(points, a):
        inverse = preview._cv2().invertAffineTransform(np.asarray(a, np.float64))
        return np.asarray(points, np.float64) @ inverse[:, :2].T + inverse[:, 2]


def measure(faces, build_dir):
    cv2 = preview._cv2()
    canonical = Canonical(build_dir)
    names = canonical.aligner.names
    rows = {"96": collections.defaultdict(list), "192": collections.defaultdict(list)}
    meshes = {}
    by_image = collections.defaultdict(list)
    for (image, k), entry in faces.items():
        by_image[image].append((k, entry))
    paired = 0
    for image, entries in by_image.items():
        grey = cv2.cvtColor(cv2.imread(image), cv2.COLOR_BGR2GRAY)
        placed = canonical.faces(grey)
        results = []
        for a, working, t, w in placed:
            p96 = canonical.run96(working, t, w)
            p192, mesh = canonical.run192(grey, a)
            results.append((p96, p192, mesh))
        for k, entry in entries:
            ref = np.array([entry[n][1] for n in SHARED])
            eyes = eye_distance({n: entry[n][1] for n in SHARED})
            best, best_d = None, 0.5 * eyes
            for p96, p192, mesh in results:
                d = np.linalg.norm(np.mean([p96[names.index(n)] for n in SHARED], 0) - ref.mean(0))
                if d < best_d:
                    best, best_d = (p96, p192, mesh), d
            if best is None:
                continue
            paired += 1
            meshes[(image, k)] = best[2]
            axis = (entry["3.7"][1] - entry["3.12"][1]) / eyes
            down = np.array([-axis[1], axis[0]])
            for key, pts in (("96", best[0]), ("192", best[1])):
                for n, r in zip(SHARED, ref):
                    d = pts[names.index(n)] - r
                    rows[key][n].append((np.linalg.norm(d) / eyes, d @ axis / eyes, d @ down / eyes))
    print("%d faces placed as the tracking core places them and paired with the dump" % paired)
    print("error over dlib's outer eye-corner distance: mean (dx, dy in the face's frame)")
    print("%-6s  %-24s  %-24s" % ("point", "96 canonical (pack)", "192 face mesh"))
    totals = {"96": [], "192": []}
    for n in SHARED:
        cells = []
        for key in ("96", "192"):
            v = np.array(rows[key][n])
            totals[key].extend(v[:, 0])
            cells.append("%.4f (%+.4f %+.4f)" % (v[:, 0].mean(), v[:, 1].mean(), v[:, 2].mean()))
        print("%-6s  %-24s  %-24s" % (n, cells[0], cells[1]))
    print("all     %.4f (median %.4f)        %.4f (median %.4f)" % (
        np.mean(totals["96"]), np.median(totals["96"]), np.mean(totals["192"]), np.median(totals["192"])))
    return meshes


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dump")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--out", help="folder for the enlarged faces")
    parser.add_argument("--vertices", default="", help="face-mesh vertices to draw, comma separated")
    parser.add_argument("--canonical", action="store_true", help="measure 96 against 192 on the same crops")
    args = parser.parse_args(argv[1:])
    faces = read_dump(args.dump)
    vertices = [int(v) for v in args.vertices.split(",") if v]
    meshes = {}
    if args.canonical or vertices:
        meshes = measure(faces, args.build_dir)
    if args.out:
        draw_crops(faces, meshes, args.out, vertices)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
