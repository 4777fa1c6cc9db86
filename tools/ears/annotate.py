#!/usr/bin/python3
"""Pictures for annotating ear points by hand, and for checking them.

    annotate.py crops FACES OUT_DIR [--ids ID,...]
        Per face of FACES (JSON Lines from export_starts.py) and ear side,
        an enlarged crop around the fitted model's ear with a grid labelled
        in the image's own pixel coordinates: OUT_DIR/<id>_<side>.png, side
        "left" (points 10.1, 10.3, ..., the subject's left ear, on the
        image's right in a frontal view) or "right" (10.2, 10.4, ...).

    annotate.py show FACES ANNOTATIONS OUT_DIR [--ids ID,...]
        The same crops with the annotated points drawn and numbered, to check
        each annotation by eye.

The crops do not show the model's points, so that they do not pull the
annotator's eye.  Coordinates are pixels with pixel i covering [i, i + 1),
so a point at the centre of pixel (10, 20) is (10.5, 20.5).
"""

import argparse
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pipeline  # noqa: E402

SIDES = {"left": [1, 3, 5, 7, 9], "right": [2, 4, 6, 8, 10]}
# Colours per point index within a side (BGR): top, back, lobe bottom,
# lower contact, upper contact.
COLOURS = [(0, 0, 255), (0, 200, 255), (255, 0, 255), (0, 255, 0), (255, 255, 0)]
CROP_HALF = 0.42     # half the crop's side, in face widths
VIEW_SIDE = 560      # side of the enlarged crop, pixels


def crop_box(face, side, shape):
    """The crop around one ear: (x0, y0, x1, y1) in image pixels."""
    start = np.array([face["start"]["10.%d" % i] for i in SIDES[side]])
    cx, cy = start.mean(axis=0)
    half = CROP_HALF * face["face_width"]
    x0, y0 = int(max(0, np.floor(cx - half))), int(max(0, np.floor(cy - half)))
    x1, y1 = int(min(shape[1], np.ceil(cx + half))), int(min(shape[0], np.ceil(cy + half)))
    return x0, y0, x1, y1


def grid_step(span):
    for step in (2, 5, 10, 20, 25, 50, 100):
        if span / step <= 14:
            return step
    return 200


def enlarged(image, box):
    """The crop enlarged to about VIEW_SIDE with a labelled grid, and the
    function that maps image coordinates into it."""
    x0, y0, x1, y1 = box
    crop = image[y0:y1, x0:x1]
    scale = VIEW_SIDE / max(x1 - x0, y1 - y0)
    view = cv2.resize(crop, (int(round((x1 - x0) * scale)), int(round((y1 - y0) * scale))),
                      interpolation=cv2.INTER_CUBIC)
    margin = 44
    canvas = np.full((view.shape[0] + margin, view.shape[1] + margin, 3), 255, np.uint8)
    canvas[margin:, margin:] = view

    def to_view(x, y):
        return margin + (x - x0) * scale, margin + (y - y0) * scale

    step = grid_step(max(x1 - x0, y1 - y0))
    overlay = canvas.copy()
    for gx in range((x0 // step + 1) * step, x1, step):
        vx = int(round(to_view(gx, y0)[0]))
        cv2.line(overlay, (vx, margin), (vx, canvas.shape[0] - 1), (255, 255, 255), 1)
        cv2.putText(canvas, str(gx), (vx - 14, 16 + 14 * ((gx // step) % 2)), cv2.FONT_HERSHEY_SIMPLEX, 0.42,
                    (0, 0, 0), 1, cv2.LINE_AA)
    for gy in range((y0 // step + 1) * step, y1, step):
        vy = int(round(to_view(x0, gy)[1]))
        cv2.line(overlay, (margin, vy), (canvas.shape[1] - 1, vy), (255, 255, 255), 1)
        cv2.putText(canvas, str(gy), (2, vy + 4), cv2.FONT_HERSHEY_SIMPLEX, 0.42, (0, 0, 0), 1, cv2.LINE_AA)
    view_part = cv2.addWeighted(overlay[margin:, margin:], 0.35, canvas[margin:, margin:], 0.65, 0)
    canvas[margin:, margin:] = view_part
    return canvas, to_view


def load_image(face, faces_path):
    path = face["image"]
    if not os.path.isabs(path):
        path = os.path.join(os.path.dirname(os.path.abspath(faces_path)), path)
    image = cv2.imread(path, cv2.IMREAD_COLOR)
    if image is None:
        raise IOError("cannot read %s" % path)
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("crops", "show"))
    parser.add_argument("faces")
    parser.add_argument("rest", nargs="+", help="OUT_DIR for crops; ANNOTATIONS OUT_DIR for show")
    parser.add_argument("--ids", default="", help="only these faces (comma-separated ids)")
    args = parser.parse_args()
    faces = pipeline.read_jsonl(args.faces)
    wanted = set(filter(None, args.ids.split(",")))
    if wanted:
        faces = [f for f in faces if f["id"] in wanted]
    annotations = {}
    if args.command == "show":
        if len(args.rest) != 2:
            parser.error("show needs ANNOTATIONS and OUT_DIR")
        annotations = {a["id"]: a for a in pipeline.read_jsonl(args.rest[0])}
    out_dir = args.rest[-1]
    os.makedirs(out_dir, exist_ok=True)
    for face in faces:
        image = load_image(face, args.faces)
        for side, indices in SIDES.items():
            box = crop_box(face, side, image.shape)
            if box[2] - box[0] < 4 or box[3] - box[1] < 4:
                continue
            canvas, to_view = enlarged(image, box)
            if args.command == "show":
                points = annotations.get(face["id"], {}).get("points", {})
                for k, index in enumerate(indices):
                    name = "10.%d" % index
                    if name not in points:
                        continue
                    vx, vy = to_view(*points[name])
                    centre = (int(round(vx)), int(round(vy)))
                    cv2.circle(canvas, centre, 5, COLOURS[k], 1, cv2.LINE_AA)
                    cv2.line(canvas, (centre[0] - 9, centre[1]), (centre[0] - 6, centre[1]), COLOURS[k], 1)
                    cv2.line(canvas, (centre[0] + 6, centre[1]), (centre[0] + 9, centre[1]), COLOURS[k], 1)
                    cv2.putText(canvas, name, (centre[0] + 8, centre[1] - 8), cv2.FONT_HERSHEY_SIMPLEX, 0.45,
                                COLOURS[k], 1, cv2.LINE_AA)
            cv2.imwrite(os.path.join(out_dir, "%s_%s.png" % (face["id"], side)), canvas)


if __name__ == "__main__":
    main()
