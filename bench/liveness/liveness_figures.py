#!/usr/bin/python3
"""Draws what the liveness checks and the score filter saw on a video, from the
CSV that liveness_replay writes (--csv).

    liveness_figures.py REPLAY.csv OUT.png [--closures FILE] [--title TEXT]

Four strips over the frames, one above the other:
  score      the score filter's frame score (0 to 4.5); the frames the filter
             kept at the end are marked
  smile      the distance between the mouth corners (mm, fitted model), and the
             frames at which the smile check confirmed
  brows      each brow's height above its eye (mm), and the brow raise's
             confirmations
  eyes       each eye's lid distance over the pupil distance, the 0.08 below
             which an eye counts as closed, and the closures listed in FILE
             (one frame number per line, '#' starts a comment)
Frames on which the head was turned beyond 0.3 rad are shaded grey.
"""

import argparse
import csv

import cv2
import numpy as np

WIDTH = 1600
STRIP = 150
LEFT = 70
TOP = 30
GAP = 26

BLACK = (0, 0, 0)
GREY = (225, 225, 225)
BLUE = (180, 90, 20)
ORANGE = (20, 120, 230)
GREEN = (40, 150, 40)
RED = (40, 40, 210)


def read(path):
    with open(path) as f:
        rows = list(csv.DictReader(f))
    return {key: np.array([float(r[key]) for r in rows]) for key in rows[0]}


def strips(data, closures):
    n = len(data["frame"])
    tracked = data["tracked"] > 0
    turned = data["smile_status"] == 1
    eye = (data["blink_value0"] + data["blink_value1"]) / 2

    def confirmations(kind):
        # A check confirms on the first 0 of a run (liveness_replay resets it
        # after each, so every run of 0 is one confirmation).
        s = data[kind + "_status"]
        return [f for f in range(n) if s[f] == 0 and (f == 0 or s[f - 1] != 0)]

    kept = [f for f in range(n) if data["kept"][f] > 0]
    valid = tracked & ~turned
    return [
        ("frame score", [(data["score"], BLUE, tracked)], (2.5, 4.5), [], kept, GREEN, None),
        ("mouth width mm", [(data["smile_value0"] * 1000, BLUE, valid)], None, [], confirmations("smile"), RED, None),
        ("brow height mm", [(data["brow-raise_value0"] * 1000, BLUE, valid),
                            (data["brow-raise_value1"] * 1000, ORANGE, valid)], None, [],
         confirmations("brow-raise"), RED, None),
        ("eye opening", [(data["blink_value0"], BLUE, valid & (data["blink_value0"] >= 0)),
                         (data["blink_value1"], ORANGE, valid & (data["blink_value1"] >= 0))],
         (0.0, max(0.2, float(np.nanmax(np.where(valid, eye, np.nan))) * 1.05)), [0.08],
         confirmations("blink"), RED, closures),
    ]


def draw(data, closures, title):
    n = len(data["frame"])
    panels = strips(data, closures)
    height = TOP + len(panels) * (STRIP + GAP) + 30
    image = np.full((height, WIDTH, 3), 255, np.uint8)
    cv2.putText(image, title, (LEFT, 20), cv2.FONT_HERSHEY_SIMPLEX, 0.55, BLACK, 1, cv2.LINE_AA)
    plot_width = WIDTH - LEFT - 20
    turned = data["smile_status"] == 1

    def x_of(f):
        return int(LEFT + f * plot_width / max(1, n - 1))

    for k, (name, series, limits, lines, marks, mark_colour, ticks) in enumerate(panels):
        top = TOP + k * (STRIP + GAP)
        bottom = top + STRIP
        for f in np.nonzero(turned)[0]:
            cv2.line(image, (x_of(f), top), (x_of(f), bottom), GREY, 1)
        if limits is None:
            values = np.concatenate([v[m] for v, _, m in series])
            low, high = np.percentile(values, [0.5, 99.5])
            pad = (high - low) * 0.15
            limits = (low - pad, high + pad)
        low, high = limits

        def y_of(v):
            return int(bottom - (v - low) / (high - low) * STRIP)

        for v in lines:
            cv2.line(image, (LEFT, y_of(v)), (LEFT + plot_width, y_of(v)), (120, 120, 120), 1)
            cv2.putText(image, "%.2f" % v, (LEFT + plot_width - 40, y_of(v) - 3), cv2.FONT_HERSHEY_SIMPLEX, 0.4,
                        (120, 120, 120), 1, cv2.LINE_AA)
        for values, colour, mask in series:
            points = []
            for f in range(n):
                if not mask[f]:
                    if len(points) > 1:
                        cv2.polylines(image, [np.array(points, np.int32)], False, colour, 1, cv2.LINE_AA)
                    points = []
                    continue
                points.append((x_of(f), min(bottom, max(top, y_of(values[f])))))
            if len(points) > 1:
                cv2.polylines(image, [np.array(points, np.int32)], False, colour, 1, cv2.LINE_AA)
        for f in ticks or []:
            if 0 <= f < n:
                cv2.line(image, (x_of(f), bottom - 8), (x_of(f), bottom), BLACK, 1)
        labelled = -10**9
        for f in marks:
            cv2.line(image, (x_of(f), top), (x_of(f), bottom), mark_colour, 1)
            # One label for marks that sit close together.
            if x_of(f) - labelled < 45:
                continue
            labelled = x_of(f)
            cv2.putText(image, str(f), (x_of(f) + 3, top + 12), cv2.FONT_HERSHEY_SIMPLEX, 0.4, mark_colour, 1,
                        cv2.LINE_AA)
        cv2.rectangle(image, (LEFT, top), (LEFT + plot_width, bottom), BLACK, 1)
        cv2.putText(image, name, (LEFT + 5, bottom + 16), cv2.FONT_HERSHEY_SIMPLEX, 0.45, BLACK, 1, cv2.LINE_AA)
        for v in (low, high):
            cv2.putText(image, "%.3g" % v, (5, y_of(v) + 4), cv2.FONT_HERSHEY_SIMPLEX, 0.4, BLACK, 1, cv2.LINE_AA)
    bottom = TOP + len(panels) * (STRIP + GAP)
    for f in range(0, n, 500):
        cv2.putText(image, str(f), (x_of(f) - 10, bottom + 14), cv2.FONT_HERSHEY_SIMPLEX, 0.4, BLACK, 1, cv2.LINE_AA)
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("csv")
    parser.add_argument("out")
    parser.add_argument("--closures")
    parser.add_argument("--title", default="")
    args = parser.parse_args()
    closures = []
    if args.closures:
        with open(args.closures) as f:
            for line in f:
                line = line.split("#")[0].split()
                if line:
                    closures.append(int(line[0]))
    data = read(args.csv)
    if not cv2.imwrite(args.out, draw(data, closures, args.title), [cv2.IMWRITE_PNG_COMPRESSION, 9]):
        raise SystemExit("liveness_figures.py: cannot write %s" % args.out)


if __name__ == "__main__":
    main()
