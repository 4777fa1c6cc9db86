#!/usr/bin/python3
"""Checks of the orvix-detect command line, run by ctest.

    orvix_detect_test.py CASE DETECTOR WORK_DIR PACK_DIR PACK_WORK_DIR

CASE is one of: help, usage, failures, faces.  Each case prints what it
checks and exits 0 when all is well, 1 on a failure and 77 (skipped) when the
data it needs (the data pack, its demo photos) is not there.
"""

import json
import os
import shutil
import subprocess
import sys

SKIP = 77
MODEL_KEYS = {"rotation", "translation", "gaze", "eye_rotation", "eyes", "action_units", "shape_units"}
FACE_KEYS = {"box", "scale", "quality", "iris", "points"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(detector, args, cwd):
    proc = subprocess.run([detector] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=600)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write_pgm(path, width, height, seed):
    pixels = bytes((x * 7 + y * 3 + seed) % 256 for y in range(height) for x in range(width))
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height) + pixels)


def reject_constant(name):
    raise ValueError("not JSON: %s" % name)


def parse(text):
    return json.loads(text, parse_constant=reject_constant)


def one_error_line(stderr, needle):
    """The tool's error line is the last line of standard error."""
    lines = [l for l in stderr.splitlines() if l.strip()]
    own = [l for l in lines if l.startswith("orvix-detect: error: ")]
    check(len(own) == 1 and lines[-1] == own[0], "expected one error line at the end, got %r" % stderr)
    check(needle in own[0], "error line %r does not mention %r" % (own[0], needle))


def pack_config(pack_dir):
    path = os.path.join(pack_dir, "orvix-tracker.cfg")
    return path if os.path.isfile(path) else None


def case_help(detector, work, **_):
    code, out, err = run(detector, ["--help"], work)
    check(code == 0, "--help exit %d" % code)
    check(out.startswith("usage: orvix-detect"), "--help prints %r" % out[:80])
    for option in ("--config", "--out", "--jsonl", "--max-faces", "--min-face", "--max-face", "--points-only",
                   "--png-dir", "--points3d", "--mesh", "--draw-mesh", "--quiet"):
        check(option in out, "--help does not mention %s" % option)
    check(err == "", "--help writes to standard error: %r" % err)


def case_usage(detector, work, **_):
    """Usage errors: exit 2 with one error line naming the problem, nothing written."""
    here = fresh_dir(os.path.join(work, "usage"))
    image = os.path.join(here, "a.pgm")
    write_pgm(image, 8, 8, 0)
    cases = [
        ([], "no input"),
        (["--quiet"], "no input"),
        ([image, "--bogus"], "unknown option --bogus"),
        ([image, "--config"], "--config needs a value"),
        ([image, "--out", ""], "--out"),
        ([image, "--max-faces", "0"], "--max-faces"),
        ([image, "--max-faces", "101"], "--max-faces"),
        ([image, "--max-faces", "2x"], "--max-faces"),
        ([image, "--min-face", "0"], "--min-face"),
        ([image, "--min-face", "1"], "--min-face"),
        ([image, "--min-face", "nan"], "--min-face"),
        ([image, "--max-face", "3"], "--max-face"),
        ([image, "--min-face", "0.5", "--max-face", "0.4"], "--max-face must be above --min-face"),
    ]
    for args, needle in cases:
        before = set(os.listdir(here))
        code, out, err = run(detector, args, here)
        check(code == 2, "%r: exit %d, expected 2 (stderr %r)" % (args, code, err))
        one_error_line(err, needle)
        check(out == "", "%r prints %r on standard output" % (args, out))
        check(set(os.listdir(here)) == before, "%r left files behind" % (args,))
        print("ok  exit 2  %r" % (args,))


def case_failures(detector, work, pack_dir, **_):
    """Run-time failures: exit 1 with one error line."""
    base = fresh_dir(os.path.join(work, "failures"))
    image = os.path.join(base, "a.pgm")
    write_pgm(image, 16, 12, 0)
    empty = os.path.join(base, "empty")
    os.makedirs(empty)
    broken = os.path.join(base, "broken.png")
    with open(broken, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n truncated")
    config = pack_config(pack_dir)
    if config is None:
        config = os.path.join(base, "tracker.cfg")
        with open(config, "w") as f:
            f.write("camera_focus 0\n")
    blocker = os.path.join(base, "blocker")
    with open(blocker, "w") as f:
        f.write("a file where a folder is asked for\n")
    cases = [
        ([os.path.join(base, "missing.png"), "--config", config], "no such image file or folder"),
        ([empty, "--config", config], "no image found"),
        ([image, "--config", os.path.join(base, "missing.cfg")], "configuration"),
        ([image, "--config", config, "--png-dir", os.path.join(blocker, "png")], "cannot create the folder"),
    ]
    if pack_config(pack_dir) is not None:
        cases += [
            ([image, "--config", config, "--out", os.path.join(base, "no", "such", "x.json")], "cannot write"),
            ([image, broken, "--config", config, "--out", os.path.join(base, "out.json")], "could not be read"),
        ]
        # A detector whose networks cannot be loaded.
        bad = os.path.join(base, "broken-pack")
        os.makedirs(bad)
        shutil.copy(os.path.join(pack_dir, "NeuralNet.cfg"), bad)
        with open(config) as f:
            text = f.read().replace("ofd_data_path nn/face-detector", "ofd_data_path nowhere/face-detector")
        with open(os.path.join(bad, "orvix-tracker.cfg"), "w") as f:
            f.write(text)
        cases.append(([image, "--config", os.path.join(bad, "orvix-tracker.cfg")], "could not be initialised"))
    for args, needle in cases:
        code, out, err = run(detector, args + ["--quiet"], base)
        check(code == 1, "%r: exit %d, expected 1 (stderr %r)" % (args, code, err))
        one_error_line(err, needle)
        # Standard output carries the JSON only, and here there is none.
        check(out == "", "%r prints %r on standard output" % (args, out))
        print("ok  exit 1  %s" % needle)
    # The unreadable image is reported in the document too.
    if pack_config(pack_dir) is not None:
        with open(os.path.join(base, "out.json")) as f:
            doc = parse(f.read())
        check([i.get("error") for i in doc["images"]] == [None, "cannot read the image"], "document %r" % doc)


def check_face(face, width, height, with_model):
    keys = set(face)
    check(FACE_KEYS <= keys, "face keys %r" % sorted(keys))
    check((MODEL_KEYS <= keys) if with_model else not (MODEL_KEYS & keys), "face keys %r" % sorted(keys))
    x, y, w, h = face["box"]
    check(w > 0 and h > 0, "box %r" % face["box"])
    for name in ("3.5", "3.6", "9.3", "2.1"):
        check(name in face["points"], "point %s missing" % name)
    for name in ("3.5", "3.6", "9.3"):
        px, py = face["points"][name]
        check(x - 0.2 * w <= px <= x + 1.2 * w and y - 0.2 * h <= py <= y + 1.2 * h,
              "point %s %r outside box %r" % (name, (px, py), face["box"]))
    if with_model:
        check(all(abs(a) < 90 for a in face["rotation"]), "rotation %r" % face["rotation"])
        check(face["translation"][2] > 0, "translation %r" % face["translation"])
        check(len(face["action_units"]) > 0 and len(face["shape_units"]) > 0, "units of %r" % face)
    else:
        check("12.1" in face["points"], "points-only adds 12.1")


def case_faces(detector, work, pack_dir, pack_work_dir, **_):
    """The demo photos: every photo has faces, the document and the JSON
    Lines say the same, points-only leaves the model out, PNGs are written."""
    config = pack_config(pack_dir)
    demo = os.path.join(pack_work_dir, "demo")
    if config is None or not os.path.isdir(demo):
        print("skipped: no data pack or demo photos")
        return SKIP
    base = fresh_dir(os.path.join(work, "faces"))
    code, out, err = run(detector, [demo, "--config", config, "--png-dir", "png", "--max-faces", "6"], base)
    check(code == 0, "exit %d: %s" % (code, err))
    doc = parse(out)
    images = doc["images"]
    check(len(images) == 6, "%d images" % len(images))
    total = 0
    for image in images:
        check(len(image["faces"]) >= 1, "no face in %s" % image["image"])
        total += len(image["faces"])
        for face in image["faces"]:
            check_face(face, image["width"], image["height"], True)
    check("faces found:     %d" % total in err, "summary %r" % err)
    check("orvix-detect: 100 % (6/6 images" in err, "progress %r" % err)
    check(sorted(os.listdir(os.path.join(base, "png"))) == ["sample%d.png" % i for i in range(1, 7)],
          "annotated images %r" % os.listdir(os.path.join(base, "png")))

    # JSON Lines, points only, one face at most, into a file.
    photo = os.path.join(demo, "sample3.pgm")
    code, out, err = run(detector, [photo, photo, "--config", config, "--jsonl", "--points-only", "--max-faces", "1",
                                    "--out", "faces.jsonl", "--quiet"], base)
    check(code == 0 and out == "", "exit %d: %s %s" % (code, out, err))
    check("orvix-detect:" not in err, "progress while quiet: %r" % err)
    with open(os.path.join(base, "faces.jsonl")) as f:
        lines = f.read().splitlines()
    check(len(lines) == 2, "%d lines" % len(lines))
    for line in lines:
        record = parse(line)
        check(len(record["faces"]) == 1, "faces %r" % record["faces"])
        check_face(record["faces"][0], record["width"], record["height"], False)
    print("ok  %d faces on the demo photos" % total)


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        return 2
    case, detector, work, pack_dir, pack_work_dir = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    cases = {"help": case_help, "usage": case_usage, "failures": case_failures, "faces": case_faces}
    try:
        result = cases[case](detector=detector, work=work, pack_dir=pack_dir, pack_work_dir=pack_work_dir)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    return result if result is not None else 0


if __name__ == "__main__":
    sys.exit(main())
