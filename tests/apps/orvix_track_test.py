#!/usr/bin/python3
"""Checks of the orvix-track command line, run by ctest.

    orvix_track_test.py CASE TRACKER WORK_DIR PACK_DIR PACK_WORK_DIR [VIDEO]

CASE is one of: help, usage, failures, folder, faces, model, interrupt, sample_video, liveness. Each case
prints what it checks and exits 0 when all is well, 1 on a failure and 77
(skipped) when the data it needs (the data pack, its demo photos, the sample
video) is not there.
"""

import contextlib
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

SKIP = 77
# The repository, for the ear annotations.
SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(tracker, args, cwd, env=None):
    proc = subprocess.run([tracker] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=600, env=env)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


@contextlib.contextmanager
def running(command, **kwargs):
    """A tracker process, killed if the block leaves it running."""
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            **kwargs)
    try:
        yield proc
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def stopped_output(proc, name):
    """Waits for a tracker that was asked to stop, checks that it ends with
    exit 0 and returns its standard output and error."""
    out, err = proc.communicate(timeout=120)
    out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
    check(proc.returncode == 0, "%s: exit %d: %s" % (name, proc.returncode, err))
    return out, err


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write_pnm(path, width, height, channels, seed):
    magic = b"P5" if channels == 1 else b"P6"
    pixels = bytes((x * 7 + y * 3 + c * 50 + seed) % 256
                   for y in range(height) for x in range(width) for c in range(channels))
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (magic, width, height) + pixels)


def write_png(path, width, height, seed):
    """An 8-bit RGB PNG written by hand (no image library needed)."""
    rows = b"".join(b"\0" + bytes((x * 5 + y * 2 + c * 80 + seed) % 256
                                  for x in range(width) for c in range(3))
                    for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows))
                + chunk(b"IEND", b""))


def reject_constant(name):
    raise ValueError("not JSON: %s" % name)


def read_jsonl(path):
    """Every line one JSON object (NaN and infinities refused)."""
    records = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            check(line.endswith("\n"), "line %d of %s is not ended" % (number, path))
            try:
                records.append(json.loads(line, parse_constant=reject_constant))
            except ValueError as e:
                raise Failure("line %d of %s is not valid JSON: %s" % (number, path, e))
    return records


BASE_KEYS = {"slot", "status", "box", "scale", "quality", "score", "iris", "points"}
MODEL_KEYS = {"rotation", "translation", "gaze", "eye_rotation", "eyes", "action_units", "shape_units"}


def check_records(records, frames, max_faces, width, height, fps=None, extra_keys=frozenset(), liveness=False,
                  first=0):
    check(len(records) == frames, "%d JSON lines for %d frames" % (len(records), frames))
    last_time = -1
    for i, rec in enumerate(records, first):
        keys = {"frame", "time_ms", "faces"} | ({"liveness"} if liveness else set())
        check(set(rec) == keys, "frame %d has keys %s" % (i, sorted(rec)))
        if liveness:
            check(rec["liveness"] in (0, 1, 2, 3, 4), "frame %d liveness %r" % (i, rec["liveness"]))
        check(rec["frame"] == i, "line %d holds frame %r" % (i, rec["frame"]))
        t = rec["time_ms"]
        check(isinstance(t, int) and t >= last_time, "frame %d time stamp %r goes backwards" % (i, t))
        if fps is not None:
            check(t == round(i * 1000.0 / fps), "frame %d time stamp %r, expected %r" % (i, t, round(i * 1000.0 / fps)))
        last_time = t
        faces = rec["faces"]
        check([f["slot"] for f in faces] == list(range(max_faces)), "frame %d slots %r" % (i, faces))
        for face in faces:
            check(face["status"] in (0, 1, 2, 3), "frame %d status %r" % (i, face["status"]))
            if face["status"] != 1:
                check(set(face) == {"slot", "status"}, "frame %d: a slot that does not track has %s"
                      % (i, sorted(face)))
                continue
            check(set(face) == BASE_KEYS | set(extra_keys), "frame %d tracking slot keys %s" % (i, sorted(face)))
            x, y, w, h = face["box"]
            check(w > 0 and h > 0, "frame %d box %r" % (i, face["box"]))
            check(0.0 <= face["quality"] <= 1.0, "frame %d quality %r" % (i, face["quality"]))
            check(0.0 <= face["score"] <= 4.5, "frame %d score %r" % (i, face["score"]))
            check(len(face["iris"]) == 2, "frame %d iris %r" % (i, face["iris"]))
            check(len(face["points"]) > 0, "frame %d: a tracked face without points" % i)
            # Points are pixels with y downward: inside the image, and the
            # great majority near the face box (with y upward they would sit
            # mirrored about the image's middle row).
            near = 0
            for name, (px, py) in face["points"].items():
                check(-1.0 <= px <= width + 1.0 and -1.0 <= py <= height + 1.0,
                      "frame %d point %s at %r outside the %dx%d image" % (i, name, (px, py), width, height))
                if x - 0.5 * w <= px <= x + 1.5 * w and y - 0.5 * h <= py <= y + 1.5 * h:
                    near += 1
            check(near >= 0.9 * len(face["points"]),
                  "frame %d: only %d of %d points near the face box %r" % (i, near, len(face["points"]), face["box"]))


def one_error_line(stderr, needle, strict=True):
    """The tool's one error line.  strict: nothing else on standard error;
    otherwise decoders may have said something before it (libpng writes its
    complaints straight to standard error)."""
    lines = [l for l in stderr.splitlines() if l.strip()]
    own = [l for l in lines if l.startswith("orvix-track:")]
    check(len(own) == 1 and lines and lines[-1] == own[0], "expected one error line at the end, got %r" % stderr)
    check(not strict or len(lines) == 1, "expected nothing but the error line, got %r" % stderr)
    check(own[0].startswith("orvix-track: error: "), "error line %r" % own[0])
    check(needle in own[0], "error line %r does not mention %r" % (own[0], needle))


def pack_config(pack_dir):
    path = os.path.join(pack_dir, "orvix-tracker.cfg")
    return path if os.path.isfile(path) else None


def config_fits(config):
    """Whether a tracker configuration fits a face model: it names a fitting
    algorithm and a pose model configuration that exists."""
    settings = {}
    with open(config, encoding="utf-8", errors="replace") as f:
        for line in f:
            words = line.split()
            if len(words) >= 2 and words[0] not in settings:
                settings[words[0]] = words[1]
    pose = settings.get("pose_fitting_model_configuration")
    return bool(settings.get("fitting_algorithm")) and pose is not None and \
        os.path.isfile(os.path.join(os.path.dirname(config), pose))


def case_help(tracker, work, **_):
    code, out, err = run(tracker, ["--help"], work)
    check(code == 0, "--help exit %d" % code)
    check(out.startswith("usage: orvix-track"), "--help prints %r" % out[:80])
    for option in ("--config", "--max-faces", "--jsonl", "--video-out", "--png-dir", "--start", "--frames", "--fps",
                   "--repeat", "--points3d", "--mesh", "--draw-mesh", "--liveness", "--quiet", "--camera", "--show"):
        check(option in out, "--help does not mention %s" % option)
    check(err == "", "--help writes to standard error: %r" % err)


def case_usage(tracker, work, **_):
    """Usage errors: exit 2 with one error line naming the problem, nothing written."""
    # The case works in a folder of its own: the other cases may run at the
    # same time and fill the shared work folder.
    here = fresh_dir(os.path.join(work, "usage"))
    inp = os.path.join(here, "in")
    os.makedirs(inp)
    write_pnm(os.path.join(inp, "a.pgm"), 8, 8, 1, 0)
    cases = [
        ([], "no input"),
        (["--quiet"], "no input"),
        ([inp, "--bogus"], "unknown option --bogus"),
        ([inp, inp], "more than one input"),
        ([inp, "--config"], "--config needs a value"),
        ([inp, "--jsonl", ""], "--jsonl"),
        ([inp, "--max-faces", "0"], "--max-faces"),
        ([inp, "--max-faces", "21"], "--max-faces"),
        ([inp, "--max-faces", "2x"], "--max-faces"),
        ([inp, "--max-faces", ""], "--max-faces"),
        ([inp, "--frames", "0"], "--frames"),
        ([inp, "--frames", "-3"], "--frames"),
        ([inp, "--frames", "99999999999999999999999"], "--frames"),
        ([inp, "--start", "-1"], "--start"),
        ([inp, "--start", "2.5"], "--start"),
        ([inp, "--fps", "0"], "--fps"),
        ([inp, "--fps", "nan"], "--fps"),
        ([inp, "--fps", "inf"], "--fps"),
        ([inp, "--fps", "1001"], "--fps"),
        ([inp, "--repeat", "0"], "--repeat"),
        ([inp, "--repeat", "1.5"], "--repeat"),
        ([inp, "--liveness", "wink"], "--liveness"),
        ([inp, "--liveness"], "--liveness needs a value"),
        ([inp, "--camera", "0"], "both an input"),
        (["--camera", "0", inp], "both an input"),
        (["--camera", "-1"], "--camera takes a whole number from 0 to 99"),
        (["--camera", "100"], "--camera takes a whole number from 0 to 99"),
        (["--camera", "1.5"], "--camera takes"),
        (["--camera", "/dev/video0"], "--camera takes"),
        (["--camera"], "--camera needs a value"),
    ]
    for args, needle in cases:
        before = set(os.listdir(here))
        code, out, err = run(tracker, args, here)
        check(code == 2, "%r: exit %d, expected 2 (stderr %r)" % (args, code, err))
        one_error_line(err, needle)
        check(out == "", "%r prints %r on standard output" % (args, out))
        check(set(os.listdir(here)) == before, "%r left files behind" % (args,))
        print("ok  exit 2  %r" % (args,))


def case_failures(tracker, work, pack_dir, **_):
    """Run-time failures: exit 1 with one error line."""
    base = fresh_dir(os.path.join(work, "failures"))
    inp = os.path.join(base, "in")
    os.makedirs(inp)
    write_pnm(os.path.join(inp, "a.pgm"), 16, 12, 1, 0)
    empty = os.path.join(base, "empty")
    os.makedirs(empty)
    with open(os.path.join(empty, "notes.txt"), "w") as f:
        f.write("not an image\n")
    bad_video = os.path.join(base, "bad.mp4")
    with open(bad_video, "wb") as f:
        f.write(b"\0\1\2 this is not a video " * 40)
    bad_image_dir = os.path.join(base, "badimage")
    os.makedirs(bad_image_dir)
    with open(os.path.join(bad_image_dir, "broken.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n truncated")
    # A readable configuration: the pack's, else any file (these runs fail
    # before the tracker reads a frame).
    config = pack_config(pack_dir)
    if config is None:
        config = os.path.join(base, "tracker.cfg")
        with open(config, "w") as f:
            f.write("camera_focus 0\n")
    missing_dir = os.path.join(base, "no", "such", "folder")
    blocker = os.path.join(base, "blocker")
    with open(blocker, "w") as f:
        f.write("a file where a folder is asked for\n")
    jsonl = os.path.join(base, "out.jsonl")
    cases = [
        ([os.path.join(base, "missing.mp4"), "--config", config, "--jsonl", jsonl], "does not exist"),
        ([empty, "--config", config, "--jsonl", jsonl], "holds no images"),
        ([bad_video, "--config", config, "--jsonl", jsonl], "cannot open the video"),
        ([bad_image_dir, "--config", config, "--jsonl", jsonl], "cannot read the image"),
        ([inp, "--config", config, "--jsonl", jsonl, "--start", "1"], "has only 1 frame; --start 1 is beyond"),
        ([inp, "--config", config, "--jsonl", jsonl, "--start", "3"], "has only 1 frame; --start 3 is beyond"),
        ([inp, "--config", os.path.join(base, "missing.cfg"), "--jsonl", jsonl], "configuration"),
        ([inp, "--config", base, "--jsonl", jsonl], "configuration"),
        ([inp, "--config", config, "--jsonl", os.path.join(missing_dir, "x.jsonl")], "cannot write"),
        ([inp, "--config", config, "--jsonl", jsonl, "--video-out", os.path.join(missing_dir, "x.mp4")],
         "cannot write the video"),
        ([inp, "--config", config, "--jsonl", jsonl, "--png-dir", os.path.join(blocker, "frames")],
         "cannot create the folder"),
    ]
    # A tracker whose detector data cannot be loaded.
    if pack_config(pack_dir) is not None:
        broken = os.path.join(base, "broken-pack")
        os.makedirs(broken)
        shutil.copy(os.path.join(pack_dir, "NeuralNet.cfg"), broken)
        with open(pack_config(pack_dir)) as f:
            text = f.read().replace("ofd_data_path nn/face-detector", "ofd_data_path nowhere/face-detector")
        with open(os.path.join(broken, "orvix-tracker.cfg"), "w") as f:
            f.write(text)
        cases.append(([inp, "--config", os.path.join(broken, "orvix-tracker.cfg"), "--jsonl", jsonl],
                      "could not be initialised"))
    for args, needle in cases:
        code, out, err = run(tracker, args + ["--quiet"], base)
        check(code == 1, "%r: exit %d, expected 1 (stderr %r)" % (args, code, err))
        # libpng and the tracker's own set-up messages come before the line.
        one_error_line(err, needle, strict=needle not in ("cannot read the image", "could not be initialised"))
        print("ok  exit 1  %s" % needle)

    # No camera (this number is never there), and --show without a display:
    # no display named, or one where no X server listens (the window's
    # toolkit would end the process there; the tool reports it instead).
    # These runs fail before anything is written, default output included.
    no_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    unused = next(n for n in range(171, 999) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
    live_cases = [
        (["--camera", "99"], None, "cannot open camera 99"),
        ([inp, "--show"], no_display, "neither DISPLAY nor WAYLAND_DISPLAY is set"),
        (["--camera", "99", "--show"], dict(no_display, DISPLAY=""), "neither DISPLAY nor WAYLAND_DISPLAY"),
        ([inp, "--show"], dict(no_display, DISPLAY=":%d" % unused), "cannot open a window on the display :%d" % unused),
    ]
    quiet_dir = fresh_dir(os.path.join(base, "live"))
    for args, env, needle in live_cases:
        code, out, err = run(tracker, args + ["--config", config, "--quiet"], quiet_dir, env)
        check(code == 1, "%r: exit %d, expected 1 (stderr %r)" % (args, code, err))
        one_error_line(err, needle)
        check(out == "" and os.listdir(quiet_dir) == [], "%r: output %r, files %r" % (args, out, os.listdir(quiet_dir)))
        print("ok  exit 1  %s" % needle)


def case_folder(tracker, work, pack_dir, **_):
    """A folder of generated images (no faces) runs to the end: one JSON line
    per frame, each image fed --repeat times, time stamps from --fps."""
    config = pack_config(pack_dir)
    if config is None:
        print("skipped: no data pack in %s" % pack_dir)
        return SKIP
    base = fresh_dir(os.path.join(work, "folder"))
    inp = os.path.join(base, "frames")
    os.makedirs(inp)
    write_pnm(os.path.join(inp, "b.pgm"), 64, 48, 1, 10)
    write_pnm(os.path.join(inp, "c.ppm"), 64, 48, 3, 20)
    write_png(os.path.join(inp, "a.png"), 64, 48, 30)
    with open(os.path.join(inp, "z-notes.txt"), "w") as f:
        f.write("ignored\n")

    # Default output name: <input name>.jsonl in the current folder.
    code, out, err = run(tracker, [inp, "--config", config, "--repeat", "2", "--fps", "10", "--max-faces", "2",
                                   "--png-dir", "annotated"], base)
    check(code == 0, "exit %d: %s" % (code, err))
    records = read_jsonl(os.path.join(base, "frames.jsonl"))
    check_records(records, 6, 2, 64, 48, fps=10)
    check(sorted(os.listdir(os.path.join(base, "annotated"))) == ["frame_%06d.png" % i for i in range(6)],
          "annotated frames %r" % os.listdir(os.path.join(base, "annotated")))
    check("frames:          6\n" in out, "summary %r" % out)
    check("tracked frames:  " in out and "ms median" in out, "summary %r" % out)
    # Not a terminal: plain progress lines, none when quiet.
    check("orvix-track: 100 % (6/6 frames" in err, "progress %r" % err)

    # --frames stops early; '-' writes the records to standard output and
    # the summary to standard error.
    code, out, err = run(tracker, [inp, "--config", config, "--frames", "2", "--jsonl", "-", "--quiet"], base)
    check(code == 0, "exit %d: %s" % (code, err))
    lines = out.splitlines()
    check(len(lines) == 2, "%d lines on standard output" % len(lines))
    records = [json.loads(l, parse_constant=reject_constant) for l in lines]
    check_records(records, 2, 1, 64, 48, fps=25)
    check("frames:          2" in err and "orvix-track:" not in err, "standard error %r" % err)

    # --start skips frames; the records keep the input's frame numbers and
    # time stamps, the annotated frames their names.
    code, out, err = run(tracker, [inp, "--config", config, "--repeat", "2", "--fps", "10", "--start", "3",
                                   "--frames", "2", "--jsonl", "later.jsonl", "--png-dir", "later", "--quiet"], base)
    check(code == 0, "exit %d: %s" % (code, err))
    check_records(read_jsonl(os.path.join(base, "later.jsonl")), 2, 1, 64, 48, fps=10, first=3)
    check(sorted(os.listdir(os.path.join(base, "later"))) == ["frame_000003.png", "frame_000004.png"],
          "annotated frames %r" % os.listdir(os.path.join(base, "later")))
    check("frames:          2\n" in out, "summary %r" % out)
    print("ok  6, 2 and 2 frames from frame 3")


def case_faces(tracker, work, pack_dir, pack_work_dir, **_):
    """A photo of several faces, fed as consecutive frames, is tracked: the
    tracked slots carry boxes and points in image pixels."""
    config = pack_config(pack_dir)
    photo = os.path.join(pack_work_dir, "demo", "sample3.pgm")
    if config is None or not os.path.isfile(photo):
        print("skipped: no data pack or demo photo")
        return SKIP
    base = fresh_dir(os.path.join(work, "faces"))
    inp = os.path.join(base, "photo")
    os.makedirs(inp)
    shutil.copy(photo, os.path.join(inp, "sample3.pgm"))
    with open(photo, "rb") as f:
        header = f.read(64).split()
    width, height = int(header[1]), int(header[2])
    video = os.path.join(base, "tracked.avi")
    code, out, err = run(tracker, [inp, "--config", config, "--repeat", "6", "--max-faces", "3",
                                   "--jsonl", "faces.jsonl", "--video-out", video, "--quiet"], base)
    check(code == 0, "exit %d: %s" % (code, err))
    records = read_jsonl(os.path.join(base, "faces.jsonl"))
    # A tracked face of a configuration that fits a model carries it.
    check_records(records, 6, 3, width, height, fps=25,
                  extra_keys=MODEL_KEYS if config_fits(config) else frozenset())
    tracked = [sum(1 for f in r["faces"] if f["status"] == 1) for r in records]
    check(tracked[-1] >= 1, "tracked faces per frame %r: expected a face in the last frame" % tracked)
    check(os.path.getsize(video) > 0, "empty annotated video")
    print("ok  tracked faces per frame %r" % tracked)


def case_interrupt(tracker, work, pack_dir, video=None, **_):
    """SIGINT or SIGTERM in the middle of a video: the run stops after the
    frame in hand and finishes every output as at the end (exit 0, the
    summary, a complete JSON Lines file and a readable annotated video with
    the same number of frames)."""
    config = pack_config(pack_dir)
    if config is None or video is None or not os.path.isfile(video):
        print("skipped: no data pack or sample video")
        return SKIP
    try:
        import cv2
    except ImportError:
        cv2 = None
    base = fresh_dir(os.path.join(work, "interrupt"))
    for signum in (signal.SIGINT, signal.SIGTERM):
        name = signal.Signals(signum).name
        jsonl = os.path.join(base, name + ".jsonl")
        clip = os.path.join(base, name + ".avi")
        with running([tracker, video, "--config", config, "--frames", "3000", "--jsonl", jsonl,
                      "--video-out", clip], cwd=base) as proc:
            # The first progress line (every 5 % of 3000 frames) shows that
            # tracking is under way.
            line = proc.stderr.readline().decode("utf-8", "replace")
            check(line.startswith("orvix-track:"), "%s: first progress line %r" % (name, line))
            time.sleep(0.5)
            proc.send_signal(signum)
            out, err = stopped_output(proc, name)
        check("error" not in err, "%s: standard error %r" % (name, err))
        records = read_jsonl(jsonl)
        frames = len(records)
        check(150 <= frames < 3000, "%s: %d frames" % (name, frames))
        check_records(records, frames, 1, 360, 288, extra_keys=MODEL_KEYS)
        check("frames:          %d\n" % frames in out and "annotated video: " + clip in out,
              "%s: summary %r for %d records" % (name, out, frames))
        if cv2 is not None:
            capture = cv2.VideoCapture(clip)
            decoded = 0
            while capture.read()[0]:
                decoded += 1
            check(decoded == frames, "%s: the annotated video holds %d frames, not %d" % (name, decoded, frames))
        print("ok  %s after %d frames: all outputs complete" % (name, frames))


def case_sample_video(tracker, work, pack_dir, video=None, **_):
    """The sample video with the pack's configuration: at least 95 % of its
    frames have a tracked face, and at least 95 % carry a fitted face model."""
    config = pack_config(pack_dir)
    if config is None or video is None or not os.path.isfile(video):
        print("skipped: no data pack or sample video")
        return SKIP
    base = fresh_dir(os.path.join(work, "sample_video"))
    code, out, err = run(tracker, [video, "--config", config, "--jsonl", "franck.jsonl", "--quiet"], base)
    check(code == 0, "exit %d: %s" % (code, err))
    print(out, end="")
    records = read_jsonl(os.path.join(base, "franck.jsonl"))
    check(len(records) > 100, "only %d frames" % len(records))
    with_face = sum(1 for r in records if any(f["status"] == 1 for f in r["faces"]))
    fraction = with_face / float(len(records))
    check("tracked frames:  %d (" % with_face in out, "summary disagrees with the records: %r" % out)
    check(fraction >= 0.95, "a face is tracked in %.1f %% of %d frames, expected at least 95 %%"
          % (100.0 * fraction, len(records)))
    print("ok  %d of %d frames tracked (%.1f %%)" % (with_face, len(records), 100.0 * fraction))
    # The pack's configuration names face models: a tracked face is fitted.
    fitted = sum(1 for r in records if any(f["status"] == 1 and "rotation" in f for f in r["faces"]))
    fitted_fraction = fitted / float(len(records))
    check("fitted frames:   %d (" % fitted in out, "summary disagrees with the records: %r" % out)
    check(fitted_fraction >= 0.95, "a fitted face model in %.1f %% of %d frames, expected at least 95 %%"
          % (100.0 * fitted_fraction, len(records)))
    print("ok  %d of %d frames carry a fitted model (%.1f %%)" % (fitted, len(records), 100.0 * fitted_fraction))


# A small synthetic face model for the landmark network's points: head-frame
# positions in metres (x to the person's left, y up, z out of the face) of the
# linked feature points, a few unlinked vertices that round off the face, and
# points the network does not produce (7.1 inside the head, 11.4 on top of
# it), which the tracker places from the model.
FACE_POINTS = [
    ("3.5", 0.032, 0.000, 0.000), ("3.6", -0.032, 0.000, 0.000),
    ("3.1", 0.032, 0.006, 0.002), ("3.2", -0.032, 0.006, 0.002),
    ("3.3", 0.032, -0.005, 0.001), ("3.4", -0.032, -0.005, 0.001),
    ("3.7", 0.047, 0.001, -0.010), ("3.12", -0.047, 0.001, -0.010),
    ("3.11", 0.016, 0.000, -0.005), ("3.8", -0.016, 0.000, -0.005),
    ("3.9", 0.032, -0.011, 0.000), ("3.10", -0.032, -0.011, 0.000),
    ("3.13", 0.032, 0.011, -0.001), ("3.14", -0.032, 0.011, -0.001),
    ("4.1", 0.017, 0.022, 0.006), ("4.2", -0.017, 0.022, 0.006),
    ("4.3", 0.035, 0.028, 0.003), ("4.4", -0.035, 0.028, 0.003),
    ("4.5", 0.052, 0.020, -0.010), ("4.6", -0.052, 0.020, -0.010),
    ("9.3", 0.000, -0.040, 0.030), ("9.12", 0.000, -0.012, 0.020),
    ("9.1", 0.019, -0.040, 0.010), ("9.2", -0.019, -0.040, 0.010),
    ("9.5", 0.013, -0.046, 0.010), ("9.4", -0.013, -0.046, 0.010),
    ("9.15", 0.000, -0.048, 0.018),
    ("8.1", 0.000, -0.061, 0.017), ("8.2", 0.000, -0.080, 0.015),
    ("8.3", 0.026, -0.070, 0.004), ("8.4", -0.026, -0.070, 0.004),
    ("2.2", 0.000, -0.067, 0.013), ("2.3", 0.000, -0.072, 0.012),
    ("2.1", 0.000, -0.118, 0.008), ("11.1", 0.000, 0.080, -0.002),
    ("13.1", 0.065, -0.075, -0.045), ("13.2", -0.065, -0.075, -0.045),
    ("7.1", 0.000, -0.025, -0.090), ("11.4", 0.000, 0.115, -0.060),
]
FACE_EXTRA_VERTICES = [(0.055, -0.040, -0.015), (-0.055, -0.040, -0.015), (0.066, 0.020, -0.035),
                       (-0.066, 0.020, -0.035), (0.040, 0.068, -0.015), (-0.040, 0.068, -0.015),
                       (0.045, -0.102, -0.020), (-0.045, -0.102, -0.020)]
MODEL_ONLY_POINTS = ("7.1", "11.4")
# Action units: name (empty: none), moves {point: (dx, dy, dz) per unit}.
FACE_ACTION_UNITS = [
    ("jaw_drop", {"2.1": (0, -0.012, 0), "8.2": (0, -0.010, 0), "2.3": (0, -0.008, 0),
                  "13.1": (0, -0.006, 0), "13.2": (0, -0.006, 0)}),
    ("lip_stretch", {"8.3": (0.008, 0, 0), "8.4": (-0.008, 0, 0)}),
    ("brow_raise", {"4.1": (0, 0.008, 0), "4.2": (0, 0.008, 0), "4.3": (0, 0.008, 0), "4.4": (0, 0.008, 0),
                    "4.5": (0, 0.008, 0), "4.6": (0, 0.008, 0), "3.13": (0, 0.004, 0), "3.14": (0, 0.004, 0)}),
    ("", {"3.1": (0, -0.006, 0), "3.2": (0, -0.006, 0)}),
]
FACE_AU_USE = [1, 0, 1, 1]
FACE_SHAPE_UNITS = [
    {"3.5": (0.003, 0, 0), "3.6": (-0.003, 0, 0), "3.7": (0.004, 0, 0), "3.12": (-0.004, 0, 0)},
    {"2.1": (0, -0.010, 0), "8.2": (0, -0.006, 0), "8.1": (0, -0.004, 0), "8.3": (0, -0.005, 0),
     "8.4": (0, -0.005, 0), "13.1": (0, -0.006, 0), "13.2": (0, -0.006, 0)},
]


def delaunay(points):
    """Triangles (index triples) of the Delaunay triangulation of 2-D points."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    cx, cy = (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2
    size = 20 * max(max(xs) - min(xs), max(ys) - min(ys))
    pts = list(points) + [(cx - size, cy - size), (cx + size, cy - size), (cx, cy + size)]
    n = len(points)
    triangles = [(n, n + 1, n + 2)]

    def in_circle(p, t):
        (ax, ay), (bx, by), (qx, qy) = (pts[k] for k in t)
        d = 2 * (ax * (by - qy) + bx * (qy - ay) + qx * (ay - by))
        ux = ((ax * ax + ay * ay) * (by - qy) + (bx * bx + by * by) * (qy - ay) + (qx * qx + qy * qy) * (ay - by)) / d
        uy = ((ax * ax + ay * ay) * (qx - bx) + (bx * bx + by * by) * (ax - qx) + (qx * qx + qy * qy) * (bx - ax)) / d
        return (p[0] - ux) ** 2 + (p[1] - uy) ** 2 < (ax - ux) ** 2 + (ay - uy) ** 2 - 1e-15

    for i in range(n):
        bad = [t for t in triangles if in_circle(pts[i], t)]
        edges = {}
        for t in bad:
            for e in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
                key = tuple(sorted(e))
                edges[key] = edges.get(key, 0) + 1
        triangles = [t for t in triangles if t not in bad]
        triangles += [(a, b, i) for (a, b), count in sorted(edges.items()) if count == 1]
    return [t for t in triangles if max(t) < n]


def write_face_model(folder, pack_dir):
    """The synthetic face model and a copy of the data pack's tracker
    configuration that fits it; returns (configuration path, vertex of each
    linked point)."""
    vertices = [(x, y, z) for _, x, y, z in FACE_POINTS] + FACE_EXTRA_VERTICES
    link = {name: k for k, (name, _, _, _) in enumerate(FACE_POINTS)}
    # The triangles cover the front of the face.
    front = [k for k in range(len(vertices)) if k >= len(FACE_POINTS) or FACE_POINTS[k][0] not in MODEL_ONLY_POINTS]
    triangles = [tuple(front[k] for k in t) for t in delaunay([vertices[k][:2] for k in front])]

    def units(listing):
        text = "%d\n" % len(listing)
        for k, moves in enumerate(listing):
            text += "# unit %d\n%d\n" % (k, len(moves))
            for name, (dx, dy, dz) in sorted(moves.items()):
                text += "%d %r %r %r\n" % (link[name], dx, dy, dz)
        return text

    wfm = "# Synthetic test face\n# VERTEX LIST:\n%d\n" % len(vertices)
    wfm += "".join("%r %r %r\n" % v for v in vertices)
    wfm += "\n# FACE LIST:\n%d\n" % len(triangles) + "".join("%d %d %d\n" % t for t in triangles)
    wfm += "\n# ANIMATION UNITS LIST:\n" + units([moves for _, moves in FACE_ACTION_UNITS])
    wfm += "\n# SHAPE UNITS LIST:\n" + units(FACE_SHAPE_UNITS)
    with open(os.path.join(folder, "face.wfm"), "w") as f:
        f.write(wfm)
    with open(os.path.join(folder, "face.fdp"), "w") as f:
        f.write("# FDP file.\n1.0 face.fdp 0 0 0 0 0 0\n")
        for name, x, y, z in FACE_POINTS:
            f.write("    %s %r %r %r 0.%d\n" % (name, x, y, z, link[name]))
    names = [name for name, _ in FACE_ACTION_UNITS if name]
    model = ("model_filename face.wfm\nfdp_filename face.fdp\n"
             "rotation_limit -1.2 1.2 1.5 4.8 -1.6 1.6\ntranslation_limit -2 2 -2 2 0.1 10\n"
             "pose_sensitivity 0.1 0.1 0.1 0.1 0.1 0.1\n"
             "au_use %s\nau_sensitivity 0.1 0.1 0.1 0.1\naction_unit_limit -1 2 -1 1 -1 2 -1 1\n"
             "su_use 1 1\nsu_sensitivity 0.01 0.01\n"
             # The last unit has no name: the list ends before it.
             "au_names %s\n" % (" ".join(str(u) for u in FACE_AU_USE), " ".join(names)))
    for role in ("pose", "au", "mesh"):
        with open(os.path.join(folder, "face_%s.cfg" % role), "w") as f:
            f.write(model)

    # The pack's configuration (its focus of 0 stands for the default one)
    # with the model; the networks are the pack's.
    with open(pack_config(pack_dir)) as f:
        lines = f.read().split("\n")
    values = {"fitting_algorithm": "eif_pose_su_au", "pose_fitting_model_configuration": "face_pose.cfg",
              "au_fitting_model_configuration": "face_au.cfg", "mesh_fitting_model_configuration": "face_mesh.cfg",
              # The synthetic model has no ears.
              "refine_ears": "0"}
    for k, line in enumerate(lines):
        key = line.split(" ")[0]
        if key in values:
            lines[k] = "%s %s" % (key, values[key])
    config = os.path.join(folder, "orvix-tracker.cfg")
    with open(config, "w") as f:
        f.write("\n".join(lines))
    shutil.copy(os.path.join(pack_dir, "NeuralNet.cfg"), folder)
    os.symlink(os.path.abspath(os.path.join(pack_dir, "nn")), os.path.join(folder, "nn"))
    return config, link


def rotation_matrix(rotation_degrees):
    """R = Ry(yaw + pi) Rx(pitch) Rz(roll) of a record's rotation."""
    rx, ry, rz = (math.radians(a) for a in rotation_degrees)
    ry += math.pi
    sx, cx, sy, cy, sz, cz = math.sin(rx), math.cos(rx), math.sin(ry), math.cos(ry), math.sin(rz), math.cos(rz)
    return [[cy * cz + sx * sy * sz, sx * sy * cz - cy * sz, sy * cx],
            [cx * sz, cx * cz, -sx],
            [sx * cy * sz - sy * cz, sy * sz + sx * cy * cz, cx * cy]]


def project(p, focus, width, height):
    """Image pixel of a camera-frame point, as the face model projects."""
    ax = width / float(height) if width > height else 1.0
    ay = height / float(width) if height > width else 1.0
    u, v = p[0] * focus / p[2], p[1] * focus / p[2]
    return (0.5 - 0.5 * u / ax) * width, (0.5 - 0.5 * v / ay) * height


def check_fitted_face(face, link, width, height, where):
    """The model members of one fitted slot of the synthetic face, written
    with --points3d and --mesh in a width x height image."""
    rotation, translation = face["rotation"], face["translation"]
    check(len(rotation) == 3 and all(abs(a) < 60 for a in rotation), where + "rotation %r" % rotation)
    check(len(translation) == 3 and 0.2 < translation[2] < 3.0, where + "translation %r" % translation)
    check(len(face["gaze"]) == 3 and len(face["eye_rotation"]) == 2, where + "gaze %r" % face)
    eyes = face["eyes"]
    check(eyes["open"] == [1 if raw > 0.08 else 0 for raw in eyes["openness"]],
          where + "eyes %r: the flags are not openness > 0.08" % eyes)
    # Used units by name (the unnamed one by its number), all shape units.
    check(sorted(face["action_units"]) == ["au3", "brow_raise", "jaw_drop"],
          where + "action units %r" % face["action_units"])
    check(len(face["shape_units"]) == 2, where + "shape units %r" % face["shape_units"])

    # The 3-D points lie on the rays of the 2-D points (focus 0 in the
    # configuration: the default of 3).
    points, p3, head = face["points"], face["points3d"], face["points3d_head"]
    check(set(p3) == set(head) and set(link) <= set(p3), where + "3-D points %r" % sorted(p3))
    for name, p in p3.items():
        x, y = project(p, 3.0, width, height)
        px, py = points[name]
        check(abs(x - px) < 0.25 and abs(y - py) < 0.25,
              where + "point %s at %r projects to %r, not %r" % (name, p, (x, y), (px, py)))
    # The model places the points the network lacks: their head-frame
    # position is their mesh vertex, and their pixel is its pixel.
    mesh = face["mesh"]
    check(len(mesh["vertices"]) == len(mesh["projected"]) == len(FACE_POINTS) + len(FACE_EXTRA_VERTICES),
          where + "%d mesh vertices" % len(mesh["vertices"]))
    for name in MODEL_ONLY_POINTS:
        v = link[name]
        check(all(abs(a - b) < 2e-4 for a, b in zip(head[name], mesh["vertices"][v])),
              where + "%s at %r in the head frame, its vertex at %r" % (name, head[name], mesh["vertices"][v]))
        check(all(abs(a - b) < 0.02 for a, b in zip(points[name], mesh["projected"][v])),
              where + "%s at %r, its vertex at %r" % (name, points[name], mesh["projected"][v]))


def case_model(tracker, work, pack_dir, video=None, **_):
    """A configuration that fits a face model: each tracked slot reports the
    pose, gaze, eyes and units; --points3d and --mesh add the 3-D points and
    the mesh, consistent with the 2-D points; the annotated frames show the
    head's axes and, with --draw-mesh, the mesh."""
    config = pack_config(pack_dir)
    if config is None or video is None or not os.path.isfile(video):
        print("skipped: no data pack or sample video")
        return SKIP
    base = fresh_dir(os.path.join(work, "model"))
    model_dir = os.path.join(base, "model")
    os.makedirs(model_dir)
    config, link = write_face_model(model_dir, pack_dir)
    frames = 30
    code, out, err = run(tracker, [video, "--config", config, "--frames", str(frames), "--jsonl", "full.jsonl",
                                   "--points3d", "--mesh", "--png-dir", "mesh", "--draw-mesh", "--quiet"], base)
    check(code == 0, "exit %d: %s" % (code, err))
    width, height = 360, 288
    records = read_jsonl(os.path.join(base, "full.jsonl"))
    check_records(records, frames, 1, width, height,
                  extra_keys=MODEL_KEYS | {"points3d", "points3d_head", "mesh"})
    fitted = [(r["frame"], r["faces"][0]) for r in records if r["faces"][0]["status"] == 1]
    check(len(fitted) >= frames - 2, "a fitted face in only %d of %d frames" % (len(fitted), frames))
    check("fitted frames:   %d (" % len(fitted) in out, "summary %r" % out)
    check("median |yaw|:    " in out and "eyes closed:     left " in out, "summary %r" % out)

    for index, face in fitted:
        check_fitted_face(face, link, width, height, "frame %d: " % index)

    # The head axes start at the nose tip: the x axis (red) halfway along.
    try:
        import cv2
    except ImportError:
        cv2 = None
    index, face = fitted[-1]
    if cv2 is not None:
        image = cv2.imread(os.path.join(base, "mesh", "frame_%06d.png" % index))
        R = rotation_matrix(face["rotation"])
        nose = face["points3d"]["9.3"]
        middle = [nose[k] + 0.025 * R[k][0] for k in range(3)]
        x, y = project(middle, 3.0, width, height)
        patch = image[int(round(y)) - 1:int(round(y)) + 2, int(round(x)) - 1:int(round(x)) + 2].reshape(-1, 3)
        check(any(b < 80 and g < 80 and r > 180 for b, g, r in patch.tolist()),
              "frame %d: no red x axis at %r: %r" % (index, (x, y), patch.tolist()))

    # Without the options: no 3-D points or mesh, and no mesh drawn.  A
    # liveness check collects over its first 29 updates (restarting when the
    # fitted head turns beyond 0.3 rad), so it cannot confirm in 30 frames.
    code, out, err = run(tracker, [video, "--config", config, "--frames", str(frames), "--jsonl", "plain.jsonl",
                                   "--png-dir", "plain", "--liveness", "smile", "--quiet"], base)
    check(code == 0, "exit %d: %s" % (code, err))
    plain_records = read_jsonl(os.path.join(base, "plain.jsonl"))
    check_records(plain_records, frames, 1, width, height, extra_keys=MODEL_KEYS, liveness=True)
    check(all(r["liveness"] in (1, 2, 4) for r in plain_records[:29]),
          "liveness %r" % [r["liveness"] for r in plain_records])
    check("liveness:        smile " in out, "summary %r" % out)
    if cv2 is not None:
        plain = cv2.imread(os.path.join(base, "plain", "frame_%06d.png" % index))
        drawn = cv2.imread(os.path.join(base, "mesh", "frame_%06d.png" % index))
        ys, xs = (plain != drawn).any(axis=2).nonzero()
        bx, by, bw, bh = face["box"]
        check(len(xs) > 50, "frame %d: the mesh changed %d pixels" % (index, len(xs)))
        check(xs.min() >= bx - bw and xs.max() <= bx + 2 * bw and ys.min() >= by - bh and ys.max() <= by + 2 * bh,
              "frame %d: mesh drawn outside the face" % index)
    # A portrait image (the frames padded below) takes the other branch of
    # the aspect rules.
    if cv2 is not None:
        portrait = os.path.join(base, "portrait")
        os.makedirs(portrait)
        for k in range(4):
            frame = cv2.imread(os.path.join(base, "plain", "frame_%06d.png" % k))
            frame = cv2.copyMakeBorder(frame, 0, 480 - height, 0, 0, cv2.BORDER_CONSTANT, value=(128, 128, 128))
            cv2.imwrite(os.path.join(portrait, "p%d.png" % k), frame)
        code, out, err = run(tracker, [portrait, "--config", config, "--jsonl", "portrait.jsonl", "--points3d",
                                       "--mesh", "--quiet"], base)
        check(code == 0, "exit %d: %s" % (code, err))
        records = read_jsonl(os.path.join(base, "portrait.jsonl"))
        check_records(records, 4, 1, width, 480, extra_keys=MODEL_KEYS | {"points3d", "points3d_head", "mesh"})
        check(records[-1]["faces"][0]["status"] == 1, "portrait: no fitted face")
        check_fitted_face(records[-1]["faces"][0], link, width, 480, "portrait: ")
    print("ok  %d of %d frames fitted" % (len(fitted), frames))



def write_ear_cascade(path, moves):
    """A packed ear cascade on 10.1 and 10.2 (one tree of depth 0 each) and
    2.1 (no trees): one stage whose single float layer moves landmark k by
    (moves[2k], moves[2k + 1]) face widths (row, column)."""
    def i32(v):
        return struct.pack("<i", v)

    def f32(v):
        return struct.pack("<f", v)
    data = bytes([0]) + i32(3) + i32(1) + i32(1)
    for index in (1, 2):
        data += i32(10) + i32(index) + i32(1) + f32(0) + f32(0) + i32(1)
        data += i32(0) + i32(1) + f32(1.0) + i32(0) + i32(0) + struct.pack("<bbbb", 10, 10, -10, -10)
    data += i32(2) + i32(1) + i32(0) + f32(0) + f32(0)
    data += i32(2) + i32(6) + b"".join(f32(v) for v in list(moves) + [0.0] * 6)
    with open(path, "wb") as f:
        f.write(data)


def with_ears(config_text, folder):
    """The configuration text with ear refinement on and the ear cascades
    taken from folder."""
    lines = [line for line in config_text.splitlines() if not line.startswith(("refine_ears", "er_data_path"))]
    settings = [line for line in lines if line and not line.startswith("#")]
    return "\n".join(settings + ["refine_ears 1", "er_data_path " + folder]) + "\n"


def ear_points_on_frames(tracker, base, video, config, frames, name):
    code, out, err = run(tracker, [video, "--config", config, "--frames", str(frames), "--jsonl", name, "--quiet"],
                         base)
    check(code == 0, "%s: exit %d: %s" % (name, code, err))
    return {r["frame"]: r["faces"][0] for r in read_jsonl(os.path.join(base, name))
            if r["faces"] and r["faces"][0]["status"] == 1}


def case_ears(tracker, work, pack_dir, video=None, **_):
    """Ear refinement on the first frames of the sample video with a pair of
    synthetic cascades beside a copy of the pack's configuration: the run
    ends normally and tracked faces carry their ear points; without the
    cascade files the set-up fails with a message naming the ears folder."""
    config = pack_config(pack_dir)
    if config is None or video is None or not os.path.isfile(video):
        print("skipped: no data pack or sample video")
        return SKIP
    base = fresh_dir(os.path.join(work, "ears"))
    for folder in ("nn", "face-model"):
        os.symlink(os.path.abspath(os.path.join(pack_dir, folder)), os.path.join(base, folder))
    shutil.copy(os.path.join(pack_dir, "NeuralNet.cfg"), base)
    with open(config, encoding="utf-8") as f:
        text = f.read()
    ears_config = os.path.join(base, "ears.cfg")
    with open(ears_config, "w", encoding="utf-8") as f:
        f.write(with_ears(text, "ears"))

    code, out, err = run(tracker, [video, "--config", ears_config, "--frames", "5", "--jsonl", "none.jsonl",
                                   "--quiet"], base)
    check(code != 0, "ran without ear cascades")
    check("Ears data with provided path" in out + err, "no message names the ears folder: %r" % (out + err))
    print("ok  missing ear cascades fail the set-up")

    os.makedirs(os.path.join(base, "ears"))
    for name in ("efa.lbf", "efc.lbf"):
        write_ear_cascade(os.path.join(base, "ears", name), [0.02, 0.0, 0.02, 0.0, 0.0, 0.0])
    frames = 60
    code, out, err = run(tracker, [video, "--config", ears_config, "--frames", str(frames), "--jsonl",
                                   "ears.jsonl", "--quiet"], base)
    check(code == 0, "exit %d: %s" % (code, err))
    records = read_jsonl(os.path.join(base, "ears.jsonl"))
    check(len(records) == frames, "%d records for %d frames" % (len(records), frames))
    tracked = [f for r in records for f in r["faces"] if f["status"] == 1]
    check(len(tracked) >= frames // 2, "only %d of %d frames tracked" % (len(tracked), frames))
    without = [f for f in tracked if "10.1" not in f["points"] or "10.2" not in f["points"]]
    check(not without, "%d tracked faces without ear points" % len(without))
    print("ok  %d of %d frames tracked with ear points" % (len(tracked), frames))

    # The pack's own cascades against the face model's ear vertices alone
    # (cascades that move nothing), on the held-out annotated frames of the
    # video's first 800 frames.
    annotations = os.path.join(SOURCE_DIR, "data", "ears", "annotations.jsonl")
    if not os.path.isfile(os.path.join(pack_dir, "ears", "efa.lbf")) or not os.path.isfile(annotations):
        print("skipped: no ear cascades in the pack or no annotations")
        return None
    held_out = [a for a in read_jsonl(annotations) if a["split"] == "test" and a["points"] and
                a["source"].get("file") == "examples/media/franck.mp4" and a["source"]["frame"] < 800]
    check(len(held_out) >= 5, "%d held-out frames" % len(held_out))
    os.makedirs(os.path.join(base, "still"))
    for name in ("efa.lbf", "efc.lbf"):
        write_ear_cascade(os.path.join(base, "still", name), [0.0] * 6)
    os.symlink(os.path.abspath(os.path.join(pack_dir, "ears")), os.path.join(base, "pack-ears"))
    errors = {}
    for label, folder in (("model", "still"), ("cascades", "pack-ears")):
        config = os.path.join(base, label + ".cfg")
        with open(config, "w", encoding="utf-8") as f:
            f.write(with_ears(text, folder))
        faces = ear_points_on_frames(tracker, base, video, config, 800, label + ".jsonl")
        distances = []
        for a in held_out:
            face = faces.get(a["source"]["frame"])
            check(face is not None, "%s: frame %d not tracked" % (label, a["source"]["frame"]))
            for point, truth in a["points"].items():
                placed = face["points"][point]
                distances.append(math.hypot(placed[0] - truth[0], placed[1] - truth[1]))
        errors[label] = sum(distances) / len(distances)
    check(errors["cascades"] < 0.6 * errors["model"],
          "ear error on %d held-out frames: model %.2f px, cascades %.2f px" % (len(held_out), errors["model"],
                                                                              errors["cascades"]))
    print("ok  ear error on %d held-out frames: model %.2f px, cascades %.2f px" % (
        len(held_out), errors["model"], errors["cascades"]))


def liveness_statuses(tracker, base, video, config, action, start, frames, name):
    code, out, err = run(tracker, [video, "--config", config, "--start", str(start), "--frames", str(frames),
                                   "--liveness", action, "--jsonl", name, "--quiet"], base)
    check(code == 0, "%s: exit %d: %s" % (name, code, err))
    records = read_jsonl(os.path.join(base, name))
    check(len(records) == frames and records[0]["frame"] == start, "%s: %d records from frame %r"
          % (name, len(records), records[0]["frame"] if records else None))
    statuses = [r["liveness"] for r in records]
    confirmed = [r["frame"] for r in records if r["liveness"] == 0]
    summary = "liveness:        %s " % action + ("confirmed at frame %d\n" % confirmed[0] if confirmed
                                                 else "not confirmed\n")
    check(summary in out, "%s: summary %r, statuses %r" % (name, out, statuses))
    return statuses, confirmed


def case_liveness(tracker, work, pack_dir, video=None, **_):
    """The liveness checks on the sample video: a smile confirms, a head turned
    beyond 0.3 rad answers 1 and starts the collection over, and a photo of
    the face, still or held in a hand, confirms none of the checks."""
    config = pack_config(pack_dir)
    clip_tool = os.environ.get("ORVIX_PHOTO_ATTACK_CLIP", "")
    if config is None or video is None or not os.path.isfile(video) or not os.path.isfile(clip_tool):
        print("skipped: no data pack, sample video or clip tool")
        return SKIP
    base = fresh_dir(os.path.join(work, "liveness"))

    # The widest smile of the video starts to grow at frame 2330.
    _, confirmed = liveness_statuses(tracker, base, video, config, "smile", 2250, 120, "smile.jsonl")
    check(confirmed and 2330 <= confirmed[0] <= 2369, "smile confirmed at %r" % confirmed[:1])
    print("ok  smile confirmed at frame %d" % confirmed[0])

    # The head turns beyond 0.3 rad of yaw from about frame 4300 on.
    statuses, confirmed = liveness_statuses(tracker, base, video, config, "brow-raise", 4250, 140, "turn.jsonl")
    text = "".join(str(v) for v in statuses)
    check("1" * 10 in text, "no head turn in %s" % text)
    # After the last turned frame the collection starts over.
    after = text[text.rindex("1") + 1:]
    check(after.startswith("2" * 29) and "1" not in after, "after the turn: %s" % text)
    print("ok  head turn: %s" % text)

    # Photos: frame 2340 (a smile) repeated, and held in a hand.
    clips = []
    for name, extra in (("still", ["--still"]), ("hand", ["--seed", "3"])):
        clip = os.path.join(base, "photo-%s.avi" % name)
        result = subprocess.run([clip_tool, video, "2340", clip, "--frames", "120"] + extra, capture_output=True,
                                text=True, timeout=300)
        check(result.returncode == 0, "%s: %s" % (clip_tool, result.stderr))
        clips.append(clip)
    for clip in clips:
        for action in ("smile", "brow-raise", "blink"):
            name = "%s-%s.jsonl" % (os.path.basename(clip), action)
            statuses, confirmed = liveness_statuses(tracker, base, clip, config, action, 0, 120, name)
            check(not confirmed, "%s confirmed on %s at %r" % (action, clip, confirmed[:1]))
            check(4 in statuses, "%s on %s never got past collecting: %r" % (action, clip, statuses))
        print("ok  %s: no check confirmed" % os.path.basename(clip))

CASES = {
    "help": case_help,
    "usage": case_usage,
    "failures": case_failures,
    "folder": case_folder,
    "faces": case_faces,
    "model": case_model,
    "interrupt": case_interrupt,
    "ears": case_ears,
    "sample_video": case_sample_video,
    "liveness": case_liveness,
}


def main(argv):
    if len(argv) not in (6, 7) or argv[1] not in CASES:
        sys.stderr.write(__doc__)
        return 2
    work = os.path.abspath(argv[3])
    os.makedirs(work, exist_ok=True)
    try:
        result = CASES[argv[1]](tracker=os.path.abspath(argv[2]), work=work, pack_dir=argv[4],
                                pack_work_dir=argv[5], video=argv[6] if len(argv) == 7 else None)
    except (Failure, subprocess.TimeoutExpired) as e:
        print("FAILED: %s" % e)
        return 1
    return result or 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
