#!/usr/bin/python3
"""Makes the small fixture with which the library's tests check that the
runtime reproduces this tool: trains a tiny cascade on synthetic faces
(6-bit codes, so that codes straddle byte boundaries), and writes to the
given folder
  tiny.lbf        the cascade, as the trainer writes it
  faceN.pgm       a few synthetic images (binary PGM)
  expected.txt    per image and mirroring: the start, per stage the active
                  feature indices and the displacements of the reference
                  evaluator (which reads tiny.lbf back), and the final shape.

Usage: tools/ears/make_fixture.py tests/data/ears
"""

import os
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lbf  # noqa: E402
import synth  # noqa: E402
import train  # noqa: E402

NAMES = ["10.1", "10.2", "10.3", "10.4"]


def write_pgm(path, image):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (image.shape[1], image.shape[0]))
        f.write(np.ascontiguousarray(image, np.uint8).tobytes())


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(3)
    records = []
    with tempfile.TemporaryDirectory() as tmp:
        for k in range(40):
            image, points, width = synth.draw_face(rng, 96)
            path = os.path.join(tmp, "f%d.png" % k)
            cv2.imwrite(path, image)
            start = synth.perturbed_start(rng, points, width)
            records.append({"image": path, "truth": np.array([points[n] for n in NAMES]),
                            "start": np.array([start[n] for n in NAMES]), "face_width": width,
                            "yaw": 0.0, "split": "train"})
        options = train.Options()
        options.norm_width, options.crop = 40.0, 96
        stack, truth, start, widths, directions = train.make_samples(records, NAMES, options, rng)
        cascade = train.train(stack, truth, start, widths, directions, NAMES, [0.5, 0.3], trees=3, depth=3, candidates=20,
                              radius=127.0, ridge=1.0, bits=6, sample_fraction=0.8, rng=rng, log=lambda _m: None)
    path = os.path.join(folder, "tiny.lbf")
    lbf.write(path, cascade)
    cascade = lbf.read(path)

    lines = ["# Made by tools/ears/make_fixture.py; read by EarsTrainingToolTest.",
             "# case <image> <size> <mirrored> <landmarks> <stages> <active features>;",
             "# start rows; start cols; per stage: features, displacements; final rows; final cols."]
    for k in range(3):
        image, points, width = synth.draw_face(rng, 80 + 16 * k)
        name = "face%d.pgm" % k
        write_pgm(os.path.join(folder, name), image)
        start = synth.perturbed_start(rng, points, width)
        cols = np.float32([start[n][0] for n in NAMES])
        rows = np.float32([start[n][1] for n in NAMES])
        if k == 2:
            # One landmark near the corner: the reads are clamped to the image.
            rows[0], cols[0] = 2.5, 1.25
        for mirrored in (False, True):
            size = np.float32(width)
            out_rows, out_cols, trace = lbf.evaluate(cascade, image, rows, cols, size, mirrored)
            features = [lbf.stage_features(cascade, 0, image, rows, cols, size, mirrored)[1]]
            lines.append("case %s %.9g %d %d %d %d" % (name, size, int(mirrored), cascade.landmark_count,
                                                       cascade.stage_count, len(features[0])))
            lines.append(" ".join("%.9g" % v for v in rows))
            lines.append(" ".join("%.9g" % v for v in cols))
            r, c = rows.copy(), cols.copy()
            for s, (_leaves, d) in enumerate(trace):
                _, f, z = lbf.stage_features(cascade, s, image, r, c, size, mirrored)
                lines.append(" ".join(str(int(v)) for v in f))
                lines.append(" ".join("%.9g" % v for v in d))
                direction = np.float32(-1 if mirrored else 1)
                for j in range(cascade.landmark_count):
                    r[j] = np.float32(r[j] + np.float32(d[2 * j] * z))
                    c[j] = np.float32(c[j] + np.float32(np.float32(d[2 * j + 1] * direction) * z))
            assert np.array_equal(r, out_rows) and np.array_equal(c, out_cols)
            lines.append(" ".join("%.9g" % v for v in out_rows))
            lines.append(" ".join("%.9g" % v for v in out_cols))
    with open(os.path.join(folder, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
