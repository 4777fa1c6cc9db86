"""Shared fixtures of the Python module's tests.

ctest runs them with PYTHONPATH set to the built module's folder and these
variables naming the build's files (tests needing a missing one skip):
ORVIX_DATAPACK_DIR (the data pack), ORVIX_DATAPACK_WORK_DIR (its demo
photos), ORVIX_SAMPLE_VIDEO, ORVIX_TRACK and ORVIX_DETECT (the tools).
"""

import os

import numpy as np
import pytest

import orvix


def _existing(variable, *parts):
    value = os.environ.get(variable, "")
    path = os.path.join(value, *parts) if value else ""
    return path if path and os.path.exists(path) else None


def _required(variable, *parts):
    path = _existing(variable, *parts)
    if path is None:
        pytest.skip("%s not found (%s)" % (os.path.join(*parts) if parts else "file", variable))
    return path


@pytest.fixture(scope="session")
def config():
    return _required("ORVIX_DATAPACK_DIR", "orvix-tracker.cfg")


@pytest.fixture(scope="session")
def demo_dir():
    return _required("ORVIX_DATAPACK_WORK_DIR", "demo")


@pytest.fixture(scope="session")
def sample_video():
    return _required("ORVIX_SAMPLE_VIDEO")


def tool(variable):
    return _required(variable)


def read_frames(video, count, start=0):
    """count frames from frame start on, with their time stamps, as
    orvix-track reads them: FFmpeg decoding, the decoder's position in whole
    milliseconds, never running backwards."""
    cv2 = pytest.importorskip("cv2")
    capture = cv2.VideoCapture(video, cv2.CAP_FFMPEG)
    assert capture.isOpened(), video
    fps = capture.get(cv2.CAP_PROP_FPS)
    if not (0 < fps <= 1000):
        fps = 25.0
    frames = []
    last = 0
    index = 0
    while len(frames) < count:
        ok, frame = capture.read()
        if not ok:
            break
        position = capture.get(cv2.CAP_PROP_POS_MSEC)
        stamp = int(np.floor(index * 1000.0 / fps + 0.5))
        if position >= 0 and position < 1e15:
            stamp = int(np.floor(position + 0.5))
        stamp = max(stamp, last)
        last = stamp
        if index >= start:
            frames.append((frame, stamp))
        index += 1
    capture.release()
    return frames


@pytest.fixture(scope="session")
def first_frames(sample_video):
    """The first 100 frames of the sample video with their time stamps."""
    return read_frames(sample_video, 100)


def track_all(frames, config, **options):
    tracker = orvix.Tracker(config)
    return [tracker.track(frame, stamp, **options) for frame, stamp in frames]
