#!/usr/bin/python3
"""Draws a synthetic set of "heads with ears" whose ear points are known, to
check that the trainer learns: a textured background, an elliptic face and
two elliptic ears with an inner fold, at random position, size, roll and
brightness.  Writes PNG images and an annotation file (JSON Lines, the
trainer's input format) whose starting shapes are the true points moved by a
random shift, scale and per-point noise, as a rough model fit would leave
them.

Points per ear (odd indices on the person's left, which is the image's right
side here): 10.1/10.2 top of the ear, 10.3/10.4 back of the ear, 10.5/10.6
bottom of the lobe, 10.7/10.8 lower and 10.9/10.10 upper contact point with
the face.
"""

import argparse
import json
import math
import os

import cv2
import numpy as np

# Angles (degrees, 0 = away from the face, 90 = up) of the five points on an
# ear's ellipse, in the order top, back, bottom, lower contact, upper contact.
EAR_ANGLES = [90.0, 5.0, -90.0, -150.0, 150.0]


def draw_face(rng, size):
    image = rng.normal(110, 25, size=(size // 8, size // 8)).clip(0, 255).astype(np.uint8)
    image = cv2.resize(image, (size, size), interpolation=cv2.INTER_CUBIC)
    width = rng.uniform(0.3, 0.45) * size
    a, b = width / 2, width / 2 * rng.uniform(1.2, 1.4)
    cx = size / 2 + rng.uniform(-0.08, 0.08) * size
    cy = size / 2 + rng.uniform(-0.08, 0.08) * size
    roll = rng.uniform(-20, 20)
    skin = rng.uniform(140, 220)
    rot = math.radians(roll)
    ux, uy = math.cos(rot), math.sin(rot)       # face's x axis in the image
    vx, vy = -math.sin(rot), math.cos(rot)      # face's downward axis
    points = {}
    ears = []
    for side, sign in (("left", 1), ("right", -1)):
        ea, eb = a * rng.uniform(0.22, 0.3), b * rng.uniform(0.28, 0.36)
        ox = sign * (a + ea * 0.5)
        oy = -b * rng.uniform(0.0, 0.12)
        ecx, ecy = cx + ox * ux + oy * vx, cy + ox * uy + oy * vy
        ears.append((ecx, ecy, ea, eb, side, sign))
        for k, angle in enumerate(EAR_ANGLES):
            t = math.radians(angle)
            px, py = sign * ea * math.cos(t), -eb * math.sin(t)
            x = ecx + px * ux + py * vx
            y = ecy + px * uy + py * vy
            index = 2 * k + (1 if side == "left" else 2)
            points["10.%d" % index] = [x + 0.5, y + 0.5]
    shade = skin * rng.uniform(0.75, 0.9)
    for ecx, ecy, ea, eb, _side, _sign in ears:
        cv2.ellipse(image, (int(round(ecx * 16)), int(round(ecy * 16))), (int(ea * 16), int(eb * 16)), roll, 0, 360,
                    float(shade), -1, cv2.LINE_AA, 4)
        cv2.ellipse(image, (int(round(ecx * 16)), int(round(ecy * 16))), (int(ea * 0.55 * 16), int(eb * 0.6 * 16)),
                    roll, 0, 360, float(shade * 0.7), 2, cv2.LINE_AA, 4)
    cv2.ellipse(image, (int(round(cx * 16)), int(round(cy * 16))), (int(a * 16), int(b * 16)), roll, 0, 360,
                float(skin), -1, cv2.LINE_AA, 4)
    noise = rng.normal(0, rng.uniform(2, 8), size=image.shape)
    image = (image.astype(np.float64) * rng.uniform(0.7, 1.2) + rng.uniform(-30, 30) + noise).clip(0, 255)
    return image.astype(np.uint8), points, width


def perturbed_start(rng, points, width):
    names = sorted(points)
    p = np.array([points[n] for n in names])
    centre = p.mean(axis=0)
    scale = 1 + rng.normal(0, 0.06)
    shift = rng.normal(0, 0.04 * width, size=2)
    start = (p - centre) * scale + centre + shift + rng.normal(0, 0.03 * width, size=p.shape)
    return {n: [float(v) for v in start[k]] for k, n in enumerate(names)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", help="where the images and faces.jsonl are written")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--test-fraction", type=float, default=0.2)
    ap.add_argument("--size", type=int, default=160)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)
    os.makedirs(args.folder, exist_ok=True)
    with open(os.path.join(args.folder, "faces.jsonl"), "w") as out:
        for k in range(args.count):
            image, points, width = draw_face(rng, args.size)
            name = "face%04d.png" % k
            cv2.imwrite(os.path.join(args.folder, name), image)
            item = {"image": name, "points": points, "start": perturbed_start(rng, points, width),
                    "face_width": width, "yaw": 0.0,
                    "split": "test" if k < args.count * args.test_fraction else "train"}
            out.write(json.dumps(item) + "\n")


if __name__ == "__main__":
    main()
