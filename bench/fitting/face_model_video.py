#!/usr/bin/python3
"""Figures of the fitted face model on a tracked video, from orvix-track's JSON Lines.

    orvix-track VIDEO --jsonl OUT.jsonl --mesh
    face_model_video.py OUT.jsonl [--model build/data/face-model] [--closures FILE]

Prints, over the frames where slot 0 is tracked:
- how many carry a fitted model (head rotation);
- the model's point error: every point the tracker reports (2.1 and the pupils
  left out, as the fitter leaves them out) against the mesh vertex it links to,
  projected (the "projected" mesh of --mesh), in pupil distances: median and 90th
  percentile, overall and per region;
- the pose against what the 2-D points show: roll against the angle of the line
  through the outer eye corners (correlation, mean difference in degrees), yaw
  against the nose tip's offset from the middle of the eye corners, pitch against
  the nose tip's height between the eye line and the mouth corners (correlations),
  and the ranges seen;
- jaw drop against the inner-lip opening (correlation);
- eye state: frames with an eye reported closed, the raw openness; with
  --closures (a file of frame numbers, one eye closure each, found by looking at
  the frames), how many closures the reported state catches (an eye reported
  closed within 3 frames) and how many reported closures match none (false);
- the frames of the widest turns, to look at in the annotated video.

--model names the face-model folder (for the vertex links); by default the data
pack's next to this tree's build folder.
"""

import argparse
import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REGIONS = (
    ("eyes", lambda g, i: g in (3, 12, 16)),
    ("brows", lambda g, i: g == 4 or (g == 14 and i <= 12)),
    ("nose", lambda g, i: g == 9 or (g == 14 and i > 12)),
    ("mouth", lambda g, i: g in (2, 8, 17) and not (g == 2 and i > 9)),
    ("jaw and outline", lambda g, i: g in (13, 15) or (g == 2 and i > 9)),
)
LEFT_OUT = ("2.1", "3.5", "3.6")


def read_links(path):
    links = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 5 and not line.startswith("#") and "." in parts[4]:
                links[parts[0]] = int(parts[4].split(".")[1])
    return links


def slot0(record):
    faces = record.get("faces") or []
    return faces[0] if faces and faces[0].get("status") == 1 else None


def percentiles(values, q):
    return np.percentile(np.asarray(values, float), q) if len(values) else [float("nan")] * len(q)


def corr(a, b):
    a, b = np.asarray(a, float), np.asarray(b, float)
    ok = np.isfinite(a) & np.isfinite(b)
    return float(np.corrcoef(a[ok], b[ok])[0, 1]) if ok.sum() > 2 else float("nan")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("jsonl")
    parser.add_argument("--model", default=os.path.join(HERE, "..", "..", "build", "data", "face-model"))
    parser.add_argument("--closures", help="frame numbers of eye closures, one per line ('#' comments)")
    args = parser.parse_args(argv[1:])
    links = read_links(os.path.join(args.model, "orvix-face.fdp"))

    frames = tracked = fitted = 0
    errors = {name: [] for name, _ in REGIONS}
    errors_all, frame_error = [], []
    series = {k: [] for k in ("frame", "pitch", "yaw", "roll", "roll2d", "yaw2d", "pitch2d", "jaw", "lips",
                              "closed0", "closed1", "open0", "open1")}
    with open(args.jsonl, encoding="utf-8") as f:
        for line in f:
            record = json.loads(line)
            frames += 1
            face = slot0(record)
            if face is None:
                continue
            tracked += 1
            if face.get("rotation") is None:
                continue
            fitted += 1
            p = face["points"]
            ipd = math.dist(p["3.5"], p["3.6"])
            projected = face.get("mesh", {}).get("projected")
            if projected:
                per_frame = []
                for name, xy in p.items():
                    if name in LEFT_OUT or name not in links or xy is None:
                        continue
                    g, i = map(int, name.split("."))
                    e = math.dist(xy, projected[links[name]]) / ipd
                    per_frame.append(e)
                    errors_all.append(e)
                    for region, member in REGIONS:
                        if member(g, i):
                            errors[region].append(e)
                frame_error.append(float(np.mean(per_frame)))
            pitch, yaw, roll = face["rotation"]
            a, b = p["3.7"], p["3.12"]
            eyes = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
            mouth = ((p["8.3"][0] + p["8.4"][0]) / 2, (p["8.3"][1] + p["8.4"][1]) / 2)
            series["frame"].append(record["frame"])
            series["pitch"].append(pitch)
            series["yaw"].append(yaw)
            series["roll"].append(roll)
            # The eye line rises toward the person's left (the image's right) when
            # the top of the head tilts toward the image's left: positive roll.
            series["roll2d"].append(math.degrees(math.atan2(-(a[1] - b[1]), a[0] - b[0])))
            series["yaw2d"].append((p["9.3"][0] - eyes[0]) / math.dist(a, b))
            series["pitch2d"].append((p["9.3"][1] - eyes[1]) / max(mouth[1] - eyes[1], 1e-6))
            units = face.get("action_units", {})
            series["jaw"].append(units.get("jaw_drop", float("nan")))
            series["lips"].append(math.dist(p["2.2"], p["2.3"]) / ipd)
            state = face.get("eyes", {})
            series["closed0"].append(state.get("open", [1, 1])[0] == 0)
            series["closed1"].append(state.get("open", [1, 1])[1] == 0)
            series["open0"].append(state.get("openness", [float("nan")] * 2)[0])
            series["open1"].append(state.get("openness", [float("nan")] * 2)[1])

    s = {k: np.asarray(v) for k, v in series.items()}
    print("frames %d, slot 0 tracked %d, with a fitted model %d (%.1f %% of the tracked)"
          % (frames, tracked, fitted, 100.0 * fitted / max(tracked, 1)))
    if not fitted:
        return 1
    if errors_all:
        q = percentiles(errors_all, [50, 90])
        print("point error (pupil distances): median %.4f, 90th percentile %.4f; per-frame mean: median %.4f, "
              "90th %.4f" % (q[0], q[1], *percentiles(frame_error, [50, 90])))
        for region, values in errors.items():
            q = percentiles(values, [50, 90])
            print("  %-16s median %.4f  90th %.4f" % (region, q[0], q[1]))
    else:
        print("point error: no projected mesh in the file (run orvix-track with --mesh)")

    print("roll  vs eye-line angle:     r = %.3f, mean difference %+.2f deg" %
          (corr(s["roll"], s["roll2d"]), float(np.mean(s["roll"] - s["roll2d"]))))
    slope = np.polyfit(s["yaw2d"], s["yaw"], 1)[0]
    print("yaw   vs nose offset:        r = %.3f (%.1f deg per eye-corner distance)" % (corr(s["yaw"], s["yaw2d"]), slope))
    slope = np.polyfit(s["pitch2d"], s["pitch"], 1)[0]
    print("pitch vs nose height:        r = %.3f (%.1f deg per eye-to-mouth height)" %
          (corr(s["pitch"], s["pitch2d"]), slope))
    for k in ("pitch", "yaw", "roll"):
        lo, p1, med, p99, hi = percentiles(s[k], [0, 1, 50, 99, 100])
        print("  %-5s deg: min %+6.1f  1st %+6.1f  median %+6.1f  99th %+6.1f  max %+6.1f" % (k, lo, p1, med, p99, hi))
    print("jaw drop vs inner-lip opening: r = %.3f (jaw drop median %+.3f, 99th %+.3f)"
          % (corr(s["jaw"], s["lips"]), *percentiles(s["jaw"], [50, 99])))

    closed = s["closed0"] | s["closed1"]
    print("eyes reported closed: left %d frames, right %d, either %d; openness median %.3f / %.3f, 1st percentile "
          "%.3f / %.3f" % (s["closed0"].sum(), s["closed1"].sum(), closed.sum(), np.nanmedian(s["open0"]),
                           np.nanmedian(s["open1"]), np.nanpercentile(s["open0"], 1), np.nanpercentile(s["open1"], 1)))
    if args.closures:
        with open(args.closures, encoding="ascii") as f:
            truth = [int(line.split()[0]) for line in f if line.strip() and not line.startswith("#")]
        closed_frames = s["frame"][closed]
        caught = sum(1 for t in truth if np.any(np.abs(closed_frames - t) <= 3))
        false = sum(1 for c in closed_frames if not any(abs(c - t) <= 4 for t in truth))
        lowest = [float(np.nanmin(np.minimum(s["open0"], s["open1"])[np.abs(s["frame"] - t) <= 3])) for t in truth]
        print("eye closures found by looking at the frames: %d; caught by the reported state: %d; reported closed "
              "frames matching none: %d; lowest openness within 3 frames of a closure: median %.3f, max %.3f"
              % (len(truth), caught, false, np.median(lowest), np.max(lowest)))

    print("widest turns (frame: pitch, yaw, roll in degrees):")
    for k in ("yaw", "pitch", "roll"):
        for pick in (np.argmin(s[k]), np.argmax(s[k])):
            print("  %-5s %s: frame %d (%+.1f, %+.1f, %+.1f)" % (k, "min" if pick == np.argmin(s[k]) else "max",
                                                               s["frame"][pick], s["pitch"][pick], s["yaw"][pick],
                                                               s["roll"][pick]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
