"""The still-image detector and the liveness checks on real data, against
what the command-line tools report for the same input."""

import json
import os
import subprocess

import numpy as np
import pytest

import orvix
from conftest import read_frames, tool

cv2 = pytest.importorskip("cv2")


def as_text(value):
    """A number as the tools write it (2 decimals)."""
    return float("%.2f" % value)


@pytest.fixture(scope="module")
def detector(config):
    return orvix.Detector(config)


@pytest.mark.parametrize("points_only", [False, True], ids=["model", "points only"])
def test_detector_matches_orvix_detect(detector, config, demo_dir, tmp_path, points_only):
    photo = os.path.join(demo_dir, "sample3.pgm")
    command = [tool("ORVIX_DETECT"), photo, "--config", config, "--jsonl", "--quiet", "--max-faces", "6",
               "--min-face", "0.1", "--max-face", "1"] + (["--points-only"] if points_only else [])
    done = subprocess.run(command, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    expected = json.loads(done.stdout.splitlines()[0])["faces"]

    faces = detector.detect(cv2.imread(photo, cv2.IMREAD_COLOR), max_faces=6, points_only=points_only)
    assert len(faces) == len(expected) >= 1
    for face, want in zip(faces, expected):
        assert face.status == orvix.TRACKING and face.has_model == (not points_only)
        assert list(face.box) == want["box"] and face.scale == want["scale"]
        assert {k: [as_text(v) for v in xy] for k, xy in face.points.items()} == want["points"]
        if points_only:
            assert "12.1" in face.points and face.rotation is None
        else:
            assert [as_text(np.degrees(v)) for v in face.rotation] == want["rotation"]


def test_detector_formats_and_boxes(detector, demo_dir):
    grey = cv2.imread(os.path.join(demo_dir, "sample3.pgm"), cv2.IMREAD_GRAYSCALE)
    bgr = cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR)
    rgba = cv2.cvtColor(grey, cv2.COLOR_GRAY2RGBA)
    found = [detector.detect(image, max_faces=6, points_only=True, **options)
             for image, options in ((grey, {}), (bgr, {}), (rgba, {"order": "rgb"}))]
    assert len(found[0]) >= 1
    for faces in found[1:]:
        assert [f.box for f in faces] == [f.box for f in found[0]]
        assert [f.points.keys() for f in faces] == [f.points.keys() for f in found[0]]

    boxes = detector.detect_faces(bgr, max_faces=6)
    assert 1 <= len(boxes) <= 6
    widths = [b[2] for b in boxes]
    assert widths == sorted(widths, reverse=True)
    assert len(detector.detect_faces(bgr, max_faces=1, refine=True)) == 1
    assert detector.detect(np.zeros((64, 64), np.uint8)) == []
    with pytest.raises(ValueError, match="max_faces"):
        detector.detect(grey, max_faces=0)
    with pytest.raises(ValueError, match="face scales"):
        detector.detect_faces(grey, min_face_scale=0.5, max_face_scale=0.2)


# The widest smile of the sample video grows from frame 2330 on.
START, COUNT = 2250, 120
CHECKS = {"smile": orvix.Smile, "brow-raise": orvix.BrowRaise, "blink": orvix.Blink}


def test_liveness_checks_match_orvix_track(config, sample_video, tmp_path):
    frames = read_frames(sample_video, COUNT, start=START)
    tracker = orvix.Tracker(config)
    checks = {name: make() for name, make in CHECKS.items()}
    statuses = {name: [] for name in CHECKS}
    for frame, stamp in frames:
        face = tracker.track(frame, stamp)[0]
        for name, check in checks.items():
            statuses[name].append(check.update(face))

    for name in CHECKS:
        out = tmp_path / (name + ".jsonl")
        done = subprocess.run([tool("ORVIX_TRACK"), sample_video, "--config", config, "--start", str(START),
                               "--frames", str(COUNT), "--liveness", name, "--jsonl", str(out), "--quiet"],
                              capture_output=True, text=True, timeout=900)
        assert done.returncode == 0, done.stderr
        expected = [json.loads(line)["liveness"] for line in out.read_text().splitlines()]
        assert statuses[name] == expected, name

    smile = statuses["smile"]
    assert 0 in smile and 2330 <= START + smile.index(0) <= 2369
    assert checks["smile"].verified and checks["smile"].frame_count > 0
    checks["smile"].reset()
    assert not checks["smile"].verified and checks["smile"].frame_count == 0
