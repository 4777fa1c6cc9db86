"""The tracker binding on frames of the sample video: every pixel layout
gives the same faces, and the GIL is free while the library tracks."""

import threading
import time

import numpy as np
import pytest

import orvix
from conftest import track_all

cv2 = pytest.importorskip("cv2")

FRAMES = 5


@pytest.fixture(scope="module")
def frames(first_frames):
    return first_frames[:FRAMES]


@pytest.fixture(scope="module")
def reference(frames, config):
    results = track_all(frames, config)
    assert all(result[0].tracking for result in results[1:]), "the sample video's face is not tracked"
    return results


def padded(frame):
    """The frame inside a wider array: rows longer than the pixels."""
    big = np.full((frame.shape[0], frame.shape[1] + 13, frame.shape[2]), 77, np.uint8)
    big[:, 5:5 + frame.shape[1]] = frame
    return big[:, 5:5 + frame.shape[1]]


LAYOUTS = [
    ("bgr", lambda f: f, {}),
    ("rgb", lambda f: cv2.cvtColor(f, cv2.COLOR_BGR2RGB), {"order": "rgb"}),
    ("bgra", lambda f: cv2.cvtColor(f, cv2.COLOR_BGR2BGRA), {}),
    ("rgba", lambda f: cv2.cvtColor(f, cv2.COLOR_BGR2RGBA), {"order": "rgb"}),
    ("reversed channels", lambda f: f[:, :, ::-1], {"order": "rgb"}),
    ("fortran order", np.asfortranarray, {}),
    ("padded rows", padded, {}),
    ("every other column", lambda f: np.repeat(f, 2, axis=1)[:, ::2], {}),
    ("read-only", lambda f: np.frombuffer(f.tobytes(), np.uint8).reshape(f.shape), {}),
    # The tracker works on grey frames, converted as OpenCV converts them.
    ("grey", lambda f: cv2.cvtColor(f, cv2.COLOR_BGR2GRAY), {}),
    ("grey HxWx1", lambda f: cv2.cvtColor(f, cv2.COLOR_BGR2GRAY)[:, :, None], {}),
]


def face_values(face):
    return (face.status, face.box, face.quality, face.iris, {k: v.tolist() for k, v in face.points.items()}
            if face.points is not None else None)


@pytest.mark.parametrize("layout, options", [case[1:] for case in LAYOUTS], ids=[case[0] for case in LAYOUTS])
def test_layouts_give_the_same_faces(frames, config, reference, layout, options):
    converted = [(layout(frame), stamp) for frame, stamp in frames]
    assert converted[0][0].shape[:2] == frames[0][0].shape[:2]
    results = track_all(converted, config, **options)
    for got, want in zip(results, reference):
        assert face_values(got[0]) == face_values(want[0])


def test_values_of_a_tracked_face(reference, frames):
    face = reference[-1][0]
    height, width = frames[0][0].shape[:2]
    assert face.frame_size == (width, height)
    x, y, w, h = face.box
    assert 0 <= x < width and 0 <= y < height and w > 0 and h > 0
    assert 0.0 <= face.quality <= 1.0
    for name, xy in face.points.items():
        assert xy.dtype == np.float32 and xy.shape == (2,)
        assert x - w <= xy[0] <= x + 2 * w and y - h <= xy[1] <= y + 2 * h, name
    assert face.has_model
    assert face.rotation.shape == (3,) and np.all(np.abs(face.rotation) < np.pi)
    assert 0.1 < face.translation[2] < 5.0   # metres in front of the camera
    assert face.eyes_open == (True, True)
    assert face.shape_units.dtype == np.float32
    assert face.action_units and all(isinstance(v, float) for v in face.action_units.values())
    assert face.points3d.keys() == face.points3d_head.keys() and len(face.points3d) > 0
    assert face.mesh_vertices.shape[1] == 3 and face.mesh_triangles.shape[1] == 3
    assert face.mesh_projected.shape == (face.mesh_vertices.shape[0], 2)
    assert 0.0 <= face.score <= 4.5
    assert orvix.ScoreFilter.calculate_score(face) == pytest.approx(face.score)


def test_track_releases_the_gil(config, frames):
    """A second Python thread runs while the first frame (which loads the
    networks) is tracked."""
    tracker = orvix.Tracker(config)
    window = {}

    def worker():
        window["start"] = time.perf_counter()
        tracker.track(frames[0][0], 0)
        window["end"] = time.perf_counter()

    thread = threading.Thread(target=worker)
    ticks = []
    thread.start()
    while thread.is_alive():
        ticks.append(time.perf_counter())
    thread.join()
    start, end = window["start"], window["end"]
    margin = 0.1 * (end - start)
    inside = [t for t in ticks if start + margin < t < end - margin]
    # Holding the GIL through the call would leave no tick inside it.
    assert len(inside) >= 10, "%d ticks during a %.0f ms call" % (len(inside), 1000 * (end - start))


def test_threads_share_a_tracker(config, frames):
    """Calls from several threads take turns; each gets whole results."""
    tracker = orvix.Tracker(config)
    errors = []

    def worker():
        try:
            for frame, stamp in frames:
                result = tracker.track(frame, -1, faces=2)
                assert len(result) == 2
        except Exception as error:   # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=worker) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
