"""End to end: the module's results on the first 100 frames of the sample
video equal orvix-track's JSON Lines for the same frames and configuration."""

import json
import subprocess

import numpy as np
import pytest

from conftest import tool, track_all


def as_text(value, decimals=2):
    """A number as orvix-track writes it."""
    return float("%.*f" % (decimals, value))


def test_points_equal_orvix_track(config, sample_video, first_frames, tmp_path):
    out = tmp_path / "franck.jsonl"
    done = subprocess.run([tool("ORVIX_TRACK"), sample_video, "--config", config, "--frames", "100",
                           "--jsonl", str(out), "--quiet"], capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    records = [json.loads(line) for line in out.read_text().splitlines()]
    assert len(records) == len(first_frames) == 100
    assert [r["time_ms"] for r in records] == [stamp for _, stamp in first_frames]

    results = track_all(first_frames, config)
    largest = 0.0
    compared = 0
    for record, faces in zip(records, results):
        want = record["faces"][0]
        face = faces[0]
        assert face.status == want["status"], record["frame"]
        if not face.tracking:
            continue
        assert list(face.box) == want["box"] and face.scale == want["scale"]
        assert as_text(face.quality, 3) == want["quality"]
        assert as_text(face.score) == want["score"]
        assert [None if r is None else as_text(r) for r in face.iris] == want["iris"]
        assert face.points.keys() == want["points"].keys()
        for name, xy in face.points.items():
            assert [as_text(v) for v in xy] == want["points"][name], (record["frame"], name)
            largest = max(largest, float(np.abs(xy - np.array(want["points"][name])).max()))
            compared += 1
        assert [as_text(np.degrees(v)) for v in face.rotation] == want["rotation"]
        assert [as_text(v, 4) for v in face.translation] == want["translation"]
        assert [as_text(np.degrees(v)) for v in face.gaze] == want["gaze"]
        assert [int(v) for v in face.eyes_open] == want["eyes"]["open"]
        assert [as_text(v, 3) for v in face.eye_openness] == want["eyes"]["openness"]
        assert {k: as_text(v, 3) for k, v in face.action_units.items()} == want["action_units"]
        assert [as_text(v, 3) for v in face.shape_units] == want["shape_units"]
    assert compared > 0
    # The tool writes 2 decimals: a difference within half of the last
    # decimal is the rounding of its text alone.
    print("largest point difference against the tool's 2-decimal text: %.6f px over %d points"
          % (largest, compared))
    assert largest <= 0.005 + 1e-4
