#!/usr/bin/python3
"""Trains a regression-tree cascade on local binary features and writes it
as a packed ".lbf" file that the library's landmark runtime reads.

Input: JSON Lines, one face per line:
  {"image": "relative/or/absolute/path.png",
   "points": {"10.1": [x, y], ...},      # true positions, pixels
   "start": {"10.1": [x, y], ...},       # starting shape, pixels
   "face_width": 123.0,                  # pixels, the size the runtime gets
   "yaw": -20.0,                         # optional, degrees (sign as the ears refiner's)
   "split": "train"}                     # "train" or "test"
Image paths are relative to the annotation file.  Every landmark of the list
must be in "start"; a point missing from "points" (not placeable) takes no
part in training or in the error.

Per stage s, with z = face width x the stage's scale:
  - per landmark, random trees of pixel-difference splits at offsets in
    1/256 of z around the landmark (thresholds 0: a split is the sign of the
    difference), each split chosen greedily among random candidate offset
    pairs by the reduction of the variance of the landmark's residual;
  - one ridge regression from the one-hot leaves of all landmarks to the
    displacements of all landmarks, in units of z;
  - the first layer quantised as the writer stores it, and the shapes moved
    by the quantised model exactly as the runtime moves them.
"""

import argparse
import json
import math
import os
import sys
import warnings

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lbf  # noqa: E402


# --- data -----------------------------------------------------------------

def load_annotations(path, names):
    base = os.path.dirname(os.path.abspath(path))
    records = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            item = json.loads(line)
            missing = [n for n in names if n not in item["start"]]
            if missing:
                raise ValueError("%s:%d lacks the start of %s" % (path, number, ", ".join(missing)))
            if not any(n in item["points"] for n in names):
                continue
            image_path = item["image"]
            if not os.path.isabs(image_path):
                image_path = os.path.join(base, image_path)
            records.append({
                "image": image_path,
                # Points the annotator could not place are NaN: they steer
                # no split and no regression.
                "truth": np.array([item["points"].get(n, [math.nan, math.nan]) for n in names], np.float64),
                "start": np.array([item["start"][n] for n in names], np.float64),
                "face_width": float(item["face_width"]),
                "yaw": float(item.get("yaw", 0.0)),
                "split": item.get("split", "train"),
            })
    return records


class Options:
    norm_width = 64.0      # face width in the working crop, pixels
    crop = 192             # side of the working crop, pixels
    copies = 1             # augmented copies per face (besides the face itself)
    roll = 0.0             # roll jitter, degrees (uniform +-)
    scale = 0.0            # scale jitter (uniform +- fraction)
    brightness = 0.0       # brightness jitter (uniform +- grey levels)
    contrast = 0.0         # contrast jitter (uniform +- fraction)
    starts = 1             # perturbed starts per face and copy
    start_noise = 0.0      # extra start noise per point, in face widths
    start_shift = 0.0      # extra start shift of the whole shape, in face widths
    mirror = "none"        # "none", "both" (frontal) or "profile"


def _warp(image, matrix, size):
    return cv2.warpAffine(image, matrix, (size, size), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def _transform(points, matrix):
    # Pixel i covers [i, i + 1): its centre, where the warp samples, is i + 0.5.
    p = points - 0.5
    return p @ matrix[:, :2].T + matrix[:, 2] + 0.5


def make_samples(records, names, options, rng, augment=True):
    """Working crops (N, crop, crop) uint8 and truth, start (N, L, 2) in crop
    pixels (x, y), face widths (N,) and directions (N,): -1 for a face the
    runtime reads mirrored (the profile cascade on a face with yaw > 15: its
    entry k is the mirror point of the list's k-th point, and column offsets
    and displacements change sign), else 1."""
    perm = lbf.mirror_permutation(names)
    crops, truths, starts, widths, directions = [], [], [], [], []
    for record in records:
        image = cv2.imread(record["image"], cv2.IMREAD_GRAYSCALE)
        if image is None:
            raise IOError("cannot read %s" % record["image"])
        variants = [False]
        if options.mirror == "both":
            variants = [False, True]
        # The profile cascade learns the side with negative yaw; the runtime
        # runs it mirrored on the other side, and so is it trained there.
        direction = -1 if options.mirror == "profile" and record["yaw"] > 15.0 else 1
        copies = 1 + (options.copies if augment else 0)
        for flip in variants:
            for copy in range(copies):
                jitter = augment and copy > 0
                angle = rng.uniform(-options.roll, options.roll) if jitter else 0.0
                scale = 1.0 + (rng.uniform(-options.scale, options.scale) if jitter else 0.0)
                f = options.norm_width / record["face_width"] * scale
                centre = record["start"].mean(axis=0)
                m = cv2.getRotationMatrix2D((float(centre[0] - 0.5), float(centre[1] - 0.5)), angle, f)
                m[0, 2] += options.crop / 2.0 - (centre[0] - 0.5)
                m[1, 2] += options.crop / 2.0 - (centre[1] - 0.5)
                crop = _warp(image, m, options.crop)
                truth = _transform(record["truth"], m)
                start = _transform(record["start"], m)
                if jitter and (options.brightness or options.contrast):
                    a = 1.0 + rng.uniform(-options.contrast, options.contrast)
                    b = rng.uniform(-options.brightness, options.brightness)
                    crop = np.clip(crop.astype(np.float32) * a + b, 0, 255).astype(np.uint8)
                if flip:
                    crop = crop[:, ::-1].copy()
                    truth = truth[perm].copy()
                    start = start[perm].copy()
                    truth[:, 0] = options.crop - truth[:, 0]
                    start[:, 0] = options.crop - start[:, 0]
                if direction < 0:
                    truth = truth[perm].copy()
                    start = start[perm].copy()
                width = options.norm_width * scale
                for k in range(options.starts if augment else 1):
                    s = start.copy()
                    if augment and k > 0:
                        s += rng.normal(0, options.start_shift * width, size=(1, 2))
                        s += rng.normal(0, options.start_noise * width, size=s.shape)
                    crops.append(crop)
                    truths.append(truth)
                    starts.append(s)
                    widths.append(width)
                    directions.append(direction)
    return (np.stack(crops), np.array(truths, np.float32), np.array(starts, np.float32),
            np.array(widths, np.float32), np.array(directions, np.int64))


# --- trees ----------------------------------------------------------------

def _random_offsets(rng, count, radius):
    """count candidate pairs of points in a disc of `radius` (<= 127), as
    (row1, col1, row2, col2)."""
    angle = rng.uniform(0, 2 * math.pi, size=(count, 2))
    dist = radius * np.sqrt(rng.uniform(0, 1, size=(count, 2)))
    rows = np.round(dist * np.sin(angle))
    cols = np.round(dist * np.cos(angle))
    return np.clip(np.stack([rows[:, 0], cols[:, 0], rows[:, 1], cols[:, 1]], axis=1), -127, 127).astype(np.int8)


def grow_tree(stack, r, c, s, direction, residual, depth, candidates, radius, rng):
    """One tree over the given samples: (2^depth, 4) int8 node offsets."""
    nodes = 1 << depth
    offsets = np.zeros((nodes, 4), np.int8)
    n = r.shape[0]
    node = np.zeros(n, np.int64)
    sample = np.arange(n)
    for level in range(depth):
        first = (1 << level) - 1
        for q in range(first, 2 * first + 1):
            members = np.nonzero(node == q)[0]
            cand = _random_offsets(rng, candidates, radius)
            if members.size < 2:
                offsets[q] = cand[0]
                continue
            # Every candidate at every member: (members, candidates).
            m = members[:, None]
            feat = lbf.pixel_differences(stack, m, r[m], c[m], s[m], direction[m], cand[None]) > 0
            res = residual[members]
            total = res.sum(axis=0)
            right_sum = feat.T.astype(np.float64) @ res                     # (K, 2)
            right_n = feat.sum(axis=0).astype(np.float64)
            left_sum = total[None] - right_sum
            left_n = members.size - right_n
            with np.errstate(divide="ignore", invalid="ignore"):
                gain = (right_sum ** 2).sum(axis=1) / right_n + (left_sum ** 2).sum(axis=1) / left_n
            gain[(right_n == 0) | (left_n == 0)] = -np.inf
            best = int(np.argmax(gain))
            offsets[q] = cand[best]
        diff = lbf.pixel_differences(stack, sample, r, c, s, direction, offsets[node])
        node = np.where(diff > 0, 2 * node + 2, 2 * node + 1)
    return offsets


# --- cascade --------------------------------------------------------------

def stage_leaves(cascade, stage, stack, cur, widths, directions):
    """Leaves (N, Ltrees, T) and active feature indices (N, F_active) of one
    stage for N samples, and the stage's scaled sizes z (N,)."""
    z = (widths.astype(np.float32) * cascade.scales[stage]).astype(np.float32)
    per_tree = 1 << cascade.depth
    leaves, active = [], []
    g = 0
    for j in range(cascade.landmark_count):
        if not cascade.has_trees[j]:
            continue
        o = cascade.offsets[stage][j]
        leaf = lbf.tree_leaves(stack, o[None], cur[:, j, 1], cur[:, j, 0], z, directions)
        t = np.arange(leaf.shape[1])
        leaves.append(leaf)
        active.append(g + t[None] * per_tree + leaf)
        g += leaf.shape[1] * per_tree
    return np.stack(leaves, axis=1), np.concatenate(active, axis=1), z


def apply_stage(cascade, stage, stack, cur, widths, directions):
    """Moves shapes cur (N, L, 2) (x, y) by one stage as the runtime does;
    returns the new shapes."""
    _, active, z = stage_leaves(cascade, stage, stack, cur, widths, directions)
    layer = lbf.layer_as_runtime(cascade.predictors[stage], cascade.bits)
    d = lbf.apply_layer(layer, active)
    out = cur.copy()
    L = cascade.landmark_count
    out[:, :, 1] = (out[:, :, 1] + (d[:, 0:2 * L:2] * z[:, None]).astype(np.float32)).astype(np.float32)
    sign = directions.astype(np.float32)[:, None]
    out[:, :, 0] = (out[:, :, 0] + ((d[:, 1:2 * L:2] * sign) * z[:, None]).astype(np.float32)).astype(np.float32)
    return out


def mean_error(cur, truth, widths):
    """Mean point-to-point distance in face widths over the placed points."""
    return float(np.nanmean(np.linalg.norm(cur - truth, axis=2) / widths[:, None]))


def train(stack, truth, start, widths, directions, names, scales, trees, depth, candidates, radius,
          ridge, bits, sample_fraction, rng, log=print):
    L = len(names)
    n = stack.shape[0]
    has_trees = np.ones(L, bool)
    cur = start.astype(np.float32).copy()
    # Mean shape relative to each face's centre, over the placed points (the
    # runtime keeps it but does not use it).
    with np.errstate(invalid="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        centred = (truth - np.nanmean(truth, axis=1, keepdims=True)) / widths[:, None, None]
        means = np.nan_to_num(np.nanmean(centred, axis=0))
    cascade = lbf.Cascade(names, means, has_trees, scales, depth, [], bits, [])
    sign = directions.astype(np.float32)
    log("stage 0 (start): mean error %.4f face widths" % mean_error(cur, truth, widths))
    for s in range(len(scales)):
        z = (widths * np.float32(scales[s])).astype(np.float32)
        r = np.trunc(cur[:, :, 1]).astype(np.int64)
        c = np.trunc(cur[:, :, 0]).astype(np.int64)
        sz = np.trunc(z).astype(np.int64)
        stage_offsets = np.zeros((L, trees, 1 << depth, 4), np.int8)
        for j in range(L):
            # Residuals in the runtime's frame: the column part of a mirrored
            # face changes sign.
            residual = np.stack([(truth[:, j, 1] - cur[:, j, 1]) / z,
                                 (truth[:, j, 0] - cur[:, j, 0]) * sign / z], axis=1)
            placed = np.nonzero(np.isfinite(residual).all(axis=1))[0]
            for t in range(trees):
                if placed.size < 2:
                    break
                subset = rng.choice(placed, max(2, int(sample_fraction * placed.size)), replace=False)
                stage_offsets[j, t] = grow_tree(stack[subset], r[subset, j], c[subset, j], sz[subset],
                                                directions[subset], residual[subset], depth, candidates, radius,
                                                rng)
        cascade.offsets.append(stage_offsets)
        cascade.predictors.append(None)
        _, active, _ = stage_leaves(cascade, s, stack, cur, widths, directions)
        features = cascade.feature_count()
        x = np.zeros((n, features), np.float64)
        np.put_along_axis(x, active, 1.0, axis=1)
        y = np.zeros((n, 2 * L), np.float64)
        y[:, 0::2] = (truth[:, :, 1] - cur[:, :, 1]) / z[:, None]
        y[:, 1::2] = (truth[:, :, 0] - cur[:, :, 0]) * sign[:, None] / z[:, None]
        # One ridge regression per landmark over the samples where it is
        # placed (its row and column outputs share them).
        weights = np.zeros((features, 2 * L), np.float32)
        placed = np.isfinite(y)
        for j in range(L):
            rows = placed[:, 2 * j] & placed[:, 2 * j + 1]
            if not rows.any():
                continue
            xr = x[rows]
            gram = xr.T @ xr + ridge * np.eye(features)
            weights[:, 2 * j:2 * j + 2] = np.linalg.solve(gram, xr.T @ y[rows, 2 * j:2 * j + 2])
        cascade.predictors[s] = {"weights": weights} if bits == 0 else lbf.quantize_layer(weights, bits)
        cur = apply_stage(cascade, s, stack, cur, widths, directions)
        log("stage %d (scale %.3f): mean error %.4f face widths" % (s + 1, scales[s], mean_error(cur, truth, widths)))
    return cascade


def run_cascade(cascade, stack, start, widths, directions):
    """Per-stage shapes of the runtime's stage loop on working crops."""
    cur = start.astype(np.float32).copy()
    history = [cur]
    for s in range(cascade.stage_count):
        cur = apply_stage(cascade, s, stack, cur, widths, directions)
        history.append(cur)
    return history


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("annotations", help="JSON Lines annotation file")
    ap.add_argument("output", help="the .lbf file to write")
    ap.add_argument("--landmarks", default=",".join("10.%d" % i for i in range(1, 11)),
                    help="comma-separated landmark list, every entry with its mirror point")
    ap.add_argument("--side", choices=["all", "frontal", "profile"], default="all",
                    help="frontal: |yaw| < 15, mirrored copies added; profile: |yaw| >= 15, yaw > 15 run mirrored")
    ap.add_argument("--scales", default="0.6,0.45,0.35,0.28,0.22", help="size multiplier per stage")
    ap.add_argument("--trees", type=int, default=8, help="trees per landmark and stage (<= 127)")
    ap.add_argument("--depth", type=int, default=4)
    ap.add_argument("--candidates", type=int, default=40, help="random offset pairs tried per split")
    ap.add_argument("--radius", type=float, default=127.0, help="largest offset, 1/256 of the stage size")
    ap.add_argument("--ridge", type=float, default=200.0,
                    help="ridge penalty of the per-stage regression (best of 1, 30, 200 on the synthetic set)")
    ap.add_argument("--bits", type=int, default=8, help="code width of the quantised layer (0: float)")
    ap.add_argument("--sample-fraction", type=float, default=0.7)
    ap.add_argument("--norm-width", type=float, default=Options.norm_width,
                    help="face width in the working crop, pixels")
    ap.add_argument("--crop", type=int, default=Options.crop, help="side of the working crop, pixels")
    ap.add_argument("--copies", type=int, default=2)
    ap.add_argument("--roll", type=float, default=10.0)
    ap.add_argument("--scale-jitter", type=float, default=0.1)
    ap.add_argument("--brightness", type=float, default=20.0)
    ap.add_argument("--contrast", type=float, default=0.15)
    ap.add_argument("--starts", type=int, default=3)
    ap.add_argument("--start-noise", type=float, default=0.03)
    ap.add_argument("--start-shift", type=float, default=0.03)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    names = [n.strip() for n in args.landmarks.split(",") if n.strip()]
    lbf.mirror_permutation(names)
    if not 1 <= args.trees <= 127 or not 0 <= args.depth <= 12 or not 0 <= args.bits <= 16:
        ap.error("trees 1..127, depth 0..12, bits 0..16")
    rng = np.random.default_rng(args.seed)
    records = load_annotations(args.annotations, names)
    if args.side == "frontal":
        records = [r for r in records if abs(r["yaw"]) < 15.0]
    elif args.side == "profile":
        records = [r for r in records if abs(r["yaw"]) >= 15.0]
    train_records = [r for r in records if r["split"] == "train"]
    test_records = [r for r in records if r["split"] == "test"]
    if not train_records:
        sys.exit("no training faces")
    options = Options()
    options.norm_width, options.crop = args.norm_width, args.crop
    options.copies, options.roll, options.scale = args.copies, args.roll, args.scale_jitter
    options.brightness, options.contrast = args.brightness, args.contrast
    options.starts, options.start_noise, options.start_shift = args.starts, args.start_noise, args.start_shift
    options.mirror = {"all": "none", "frontal": "both", "profile": "profile"}[args.side]
    stack, truth, start, widths, directions = make_samples(train_records, names, options, rng)
    print("%d training faces, %d samples" % (len(train_records), stack.shape[0]))
    scales = [float(v) for v in args.scales.split(",")]
    cascade = train(stack, truth, start, widths, directions, names, scales, args.trees, args.depth, args.candidates,
                    min(127.0, args.radius), args.ridge, args.bits, args.sample_fraction, rng)
    lbf.write(args.output, cascade)
    print("wrote %s (%d bytes)" % (args.output, os.path.getsize(args.output)))
    if test_records:
        plain = Options()
        plain.norm_width, plain.crop, plain.mirror = options.norm_width, options.crop, options.mirror
        stack, truth, start, widths, directions = make_samples(test_records, names, plain, rng, augment=False)
        history = run_cascade(lbf.read(args.output), stack, start, widths, directions)
        print("held-out (%d faces): mean error per stage in face widths: %s" % (
            stack.shape[0], " ".join("%.4f" % mean_error(h, truth, widths) for h in history)))


if __name__ == "__main__":
    main()
