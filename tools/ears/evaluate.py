#!/usr/bin/python3
"""Measures the ear points the library places against the hand annotations:
the fitted face model's ear vertices alone (cascades that do not move the
points) and after the given cascades, per yaw range, and the jitter of the
ear points on the sample video.

    evaluate.py ANNOTATIONS CASCADE_DIR WORK_DIR --pack DIR --bin DIR --npm DIR
                [--split test] [--jitter-frames N]

CASCADE_DIR holds efa.lbf and efc.lbf.  Errors are distances between placed
and annotated points, over the annotated points (occluded ones included,
absent ones have no annotation), in pixels and in face widths (the width of
the face box).  Jitter is the size of the second difference of a point's
track over three consecutive tracked frames, |p(t-1) - 2 p(t) + p(t+1)| / 2,
which is 0 for a point moving at constant speed: what is left is shake.
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipeline  # noqa: E402

YAW_RANGES = [(-90.0, -15.0), (-15.0, -5.0), (-5.0, 5.0), (5.0, 15.0), (15.0, 90.0)]
# Points of other groups whose shake is shown beside the ears' for scale:
# chin, jaw corners, outer eye corners, nose tip.
REFERENCE_POINTS = ["2.1", "2.13", "2.14", "3.7", "3.8", "9.3"]


def range_name(lo, hi):
    if lo <= -90.0:
        return "yaw < %g" % hi
    if hi >= 90.0:
        return "yaw >= %g" % lo
    return "%g <= yaw < %g" % (lo, hi)


def point_errors(annotations, faces, yaws):
    """Rows (id, point, yaw, error px, error in face widths, occluded)."""
    rows = []
    for a in annotations:
        face = faces.get(a["id"])
        if face is None:
            continue
        width = float(face["box"][2])
        for name, truth in a["points"].items():
            placed = np.array(face["points"][name], np.float64)
            error = float(np.linalg.norm(placed - np.array(truth, np.float64)))
            rows.append((a["id"], name, yaws[a["id"]], error, error / width, name in a.get("occluded", [])))
    return rows


def summarise(rows_model, rows_cascade, out):
    out("| yaw range (refiner's) | faces | points | model px | cascades px | model face widths | "
        "cascades face widths |")
    out("|---|---|---|---|---|---|---|")
    groups = [(range_name(lo, hi), lo, hi) for lo, hi in YAW_RANGES] + [("all", -1e9, 1e9)]
    for name, lo, hi in groups:
        m = [r for r in rows_model if lo <= r[2] < hi]
        c = [r for r in rows_cascade if lo <= r[2] < hi]
        if not m:
            continue
        out("| %s | %d | %d | %.2f (median %.2f) | %.2f (median %.2f) | %.4f | %.4f |" % (
            name, len({r[0] for r in m}), len(m),
            np.mean([r[3] for r in m]), np.median([r[3] for r in m]),
            np.mean([r[3] for r in c]), np.median([r[3] for r in c]),
            np.mean([r[4] for r in m]), np.mean([r[4] for r in c])))


def per_point(rows_model, rows_cascade, out):
    out("| point | annotated | model px | cascades px |")
    out("|---|---|---|---|")
    for name in pipeline.EAR_NAMES:
        m = [r[3] for r in rows_model if r[1] == name]
        c = [r[3] for r in rows_cascade if r[1] == name]
        if m:
            out("| %s | %d | %.2f | %.2f |" % (name, len(m), np.mean(m), np.mean(c)))


def shake(records, names):
    """Per point name, the second differences (pixels) over runs of three
    consecutive tracked frames."""
    values = {n: [] for n in names}
    tracks = []
    for r in records:
        face = r["faces"][0] if r["faces"] else None
        tracks.append(face["points"] if face and face["status"] == 1 else None)
    for t in range(1, len(tracks) - 1):
        a, b, c = tracks[t - 1], tracks[t], tracks[t + 1]
        if a is None or b is None or c is None:
            continue
        for n in names:
            if n in a and n in b and n in c:
                p = np.array(a[n]) - 2 * np.array(b[n]) + np.array(c[n])
                values[n].append(float(np.linalg.norm(p)) / 2)
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("annotations")
    parser.add_argument("cascades")
    parser.add_argument("work")
    parser.add_argument("--pack", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--npm", required=True)
    parser.add_argument("--split", default="test", help="test, train or all")
    parser.add_argument("--jitter-frames", type=int, default=4800,
                        help="frames of the sample video for the jitter figures (0: none)")
    args = parser.parse_args()

    annotations = pipeline.read_jsonl(args.annotations)
    chosen = [a for a in annotations if args.split == "all" or a["split"] == args.split]
    work = os.path.abspath(args.work)
    tools = {"track": os.path.join(args.bin, "orvix-track"), "detect": os.path.join(args.bin, "orvix-detect")}
    identity = os.path.join(work, "identity")
    pipeline.write_identity_cascades(identity)
    frames = max([a["source"]["frame"] + 1 for a in annotations if "frame" in a["source"]] +
                 [args.jitter_frames])
    model_faces, model_video = pipeline.run(tools, args.pack, identity, annotations, args.npm,
                                            os.path.join(work, "model"), video_frames=frames)
    cascade_faces, cascade_video = pipeline.run(tools, args.pack, os.path.abspath(args.cascades), annotations,
                                                args.npm, os.path.join(work, "cascades"), video_frames=frames)
    yaws = {k: pipeline.refiner_yaw(f) for k, f in model_faces.items() if f is not None}
    lost = [a["id"] for a in chosen if model_faces.get(a["id"]) is None or cascade_faces.get(a["id"]) is None]
    chosen = [a for a in chosen if a["id"] not in lost]

    out = print
    out("## Ear point error, %s split (%d faces%s)" % (args.split, len(chosen),
                                                        ", not found: " + ", ".join(lost) if lost else ""))
    out("")
    rows_model = point_errors(chosen, model_faces, yaws)
    rows_cascade = point_errors(chosen, cascade_faces, yaws)
    summarise(rows_model, rows_cascade, out)
    out("")
    visible_model = [r for r in rows_model if not r[5]]
    visible_cascade = [r for r in rows_cascade if not r[5]]
    out("Visible points only (occluded ones left out): model %.2f px, cascades %.2f px over %d points." % (
        np.mean([r[3] for r in visible_model]), np.mean([r[3] for r in visible_cascade]), len(visible_model)))
    out("")
    per_point(rows_model, rows_cascade, out)
    video_ids = {a["id"] for a in chosen if "frame" in a["source"]}
    for kind, rows in (("video", [r for r in rows_model if r[0] in video_ids]),
                       ("photos", [r for r in rows_model if r[0] not in video_ids])):
        ids = {r[0] for r in rows}
        c = [r for r in rows_cascade if r[0] in ids]
        if rows:
            out("")
            out("%s: %d faces, model %.2f px (%.4f face widths), cascades %.2f px (%.4f face widths)" % (
                kind, len(ids), np.mean([r[3] for r in rows]), np.mean([r[4] for r in rows]),
                np.mean([r[3] for r in c]), np.mean([r[4] for r in c])))

    if args.jitter_frames > 0:
        out("")
        out("## Shake on the sample video (first %d frames), pixels" % args.jitter_frames)
        out("")
        out("| points | model median | model 95th pct | cascades median | cascades 95th pct |")
        out("|---|---|---|---|---|")
        names = pipeline.EAR_NAMES + REFERENCE_POINTS
        model_shake = shake(model_video[:args.jitter_frames], names)
        cascade_shake = shake(cascade_video[:args.jitter_frames], names)
        for label, group in (("ears 10.1-10.10", pipeline.EAR_NAMES),
                             ("reference (%s)" % ", ".join(REFERENCE_POINTS), REFERENCE_POINTS)):
            m = np.concatenate([model_shake[n] for n in group])
            c = np.concatenate([cascade_shake[n] for n in group])
            out("| %s | %.3f | %.3f | %.3f | %.3f |" % (label, np.median(m), np.percentile(m, 95),
                                                       np.median(c), np.percentile(c, 95)))


if __name__ == "__main__":
    main()
