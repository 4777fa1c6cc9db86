#!/usr/bin/python3
"""The trainer with points the annotator could not place: faces lacking some
points, and one point placed on no face at all.  Training must finish
without NaN weights, the point placed nowhere must never move (its weights
are 0), and the placed points must still get closer to the truth on the
held-out faces.

    missing_points_test.py WORK_DIR
"""

import json
import os
import subprocess
import sys

import numpy as np

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOOLS = os.path.join(ROOT, "tools", "ears")
sys.path.insert(0, TOOLS)
import lbf  # noqa: E402


def main():
    work = os.path.abspath(sys.argv[1])
    os.makedirs(work, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(TOOLS, "synth.py"), work, "--count", "60"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(work, "faces.jsonl")) as f:
        faces = [json.loads(line) for line in f if line.strip()]
    for k, face in enumerate(faces):
        face["points"].pop("10.9", None)            # placed nowhere
        if k % 2 == 0:
            face["points"].pop("10.1", None)        # half the faces lack their ear tops
            face["points"].pop("10.2", None)
        if k % 10 == 3:
            face["points"] = {}                     # a face with nothing placed is skipped
    path = os.path.join(work, "missing.jsonl")
    with open(path, "w") as f:
        for face in faces:
            f.write(json.dumps(face) + "\n")
    out = os.path.join(work, "missing.lbf")
    result = subprocess.run([sys.executable, os.path.join(TOOLS, "train.py"), path, out, "--scales", "0.6,0.4",
                             "--trees", "3", "--depth", "3", "--copies", "1", "--starts", "2", "--bits", "0"],
                            check=True, capture_output=True, text=True)
    held_out = [line for line in result.stdout.splitlines() if line.startswith("held-out")]
    assert held_out, result.stdout
    errors = [float(v) for v in held_out[0].split(":")[-1].split()]
    assert all(np.isfinite(errors)), held_out[0]
    assert errors[-1] < errors[0], held_out[0]

    cascade = lbf.read(out)
    nowhere = cascade.names.index("10.9")
    for stage, predictor in enumerate(cascade.predictors):
        weights = predictor["weights"]
        assert np.isfinite(weights).all(), "stage %d: weights not finite" % stage
        assert not weights[:, 2 * nowhere:2 * nowhere + 2].any(), "stage %d: 10.9 moves" % stage
        assert weights[:, 2 * cascade.names.index("10.1")].any(), "stage %d: 10.1 never moves" % stage
    print("ok  held-out error %s; 10.9 (placed nowhere) keeps 0 weights" % " ".join("%.4f" % e for e in errors))


if __name__ == "__main__":
    main()
