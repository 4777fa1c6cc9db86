"""Argument checking of the Python module: what reaches the library is a
well-formed frame, everything else raises before it."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import orvix


@pytest.fixture(scope="module")
def tracker(config):
    return orvix.Tracker(config)


GREY = np.zeros((48, 64), np.uint8)

BAD_FRAMES = [
    ("list", [[0, 0], [0, 0]], TypeError, "numpy array of uint8, not list"),
    ("none", None, TypeError, "numpy array of uint8, not NoneType"),
    ("float", np.zeros((48, 64), np.float32), TypeError, "uint8 pixels, not float32"),
    ("int8", np.zeros((48, 64, 3), np.int8), TypeError, "uint8 pixels, not int8"),
    ("bool", np.zeros((48, 64), bool), TypeError, "uint8 pixels, not bool"),
    ("one axis", np.zeros(64, np.uint8), ValueError, "not of shape (64,)"),
    ("two channels", np.zeros((48, 64, 2), np.uint8), ValueError, "not of shape (48, 64, 2)"),
    ("four axes", np.zeros((1, 48, 64, 3), np.uint8), ValueError, "not of shape (1, 48, 64, 3)"),
    ("no rows", np.zeros((0, 64, 3), np.uint8), ValueError, "the frame is empty"),
    ("no columns", np.zeros((48, 0), np.uint8), ValueError, "the frame is empty"),
]


@pytest.mark.parametrize("frame, error, message", [case[1:] for case in BAD_FRAMES],
                         ids=[case[0] for case in BAD_FRAMES])
def test_bad_frames_raise(tracker, frame, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        tracker.track(frame)


@pytest.mark.parametrize("options, message", [
    ({"faces": 0}, "faces must be from 1 to 20, not 0"),
    ({"faces": 21}, "faces must be from 1 to 20, not 21"),
    ({"timestamp": -2}, "timestamp must be -1"),
    ({"order": "bgra"}, "order must be 'bgr' or 'rgb', not 'bgra'"),
], ids=["no slots", "too many slots", "negative time", "order"])
def test_bad_options_raise(tracker, options, message):
    with pytest.raises(ValueError, match=message):
        tracker.track(GREY, **options)


def test_frame_beyond_the_library_int_range_is_refused(tracker):
    # A broadcast view claims 2^31 pixels without the memory behind them.
    frame = np.broadcast_to(np.zeros(1, np.uint8), (65536, 32768))
    with pytest.raises(ValueError, match="too large"):
        tracker.track(frame)


def test_configuration_errors(tmp_path):
    with pytest.raises(FileNotFoundError, match="cannot read the tracker configuration .*missing.cfg"):
        orvix.Tracker(str(tmp_path / "missing.cfg"))
    with pytest.raises(FileNotFoundError, match="cannot read the tracker configuration"):
        orvix.Detector(tmp_path)   # a folder, as a path object
    with pytest.raises(TypeError):
        orvix.Tracker(42)


def test_default_configuration_next_to_the_module(tmp_path):
    """The data pack's configuration is found in the build tree
    (python/../data) and in an installed prefix
    (lib/python3/dist-packages/../../../share/orvix-sdk), else the error
    names both places."""
    tmp_path = tmp_path.resolve()   # the module reports its real folder
    built = os.path.normpath(os.path.join(os.path.dirname(orvix.__file__), "..", "data", "orvix-tracker.cfg"))
    if os.path.isfile(built):
        assert orvix.Tracker().config == built

    def default_config_in(prefix, with_pack):
        packages = prefix / "lib" / "python3" / "dist-packages"
        packages.mkdir(parents=True)
        shutil.copy(orvix.__file__, packages)
        if with_pack:
            (prefix / "share" / "orvix-sdk").mkdir(parents=True)
            (prefix / "share" / "orvix-sdk" / "orvix-tracker.cfg").write_text("")
        code = "import orvix\ntry:\n print(orvix.Tracker().config)\nexcept FileNotFoundError as e:\n print(e)"
        done = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path), capture_output=True, text=True,
                              env=dict(os.environ, PYTHONPATH=str(packages)), timeout=60)
        # The library's own notes (an empty pack has no NeuralNet.cfg) come first.
        return done.stdout.strip().splitlines()[-1]

    installed = default_config_in(tmp_path / "installed", True)
    assert installed == str(tmp_path / "installed" / "share" / "orvix-sdk" / "orvix-tracker.cfg")
    missing = default_config_in(tmp_path / "bare", False)
    assert missing.startswith("no tracker configuration given")
    assert str(tmp_path / "bare" / "lib" / "python3" / "data" / "orvix-tracker.cfg") in missing
    assert str(tmp_path / "bare" / "share" / "orvix-sdk" / "orvix-tracker.cfg") in missing


def test_unloadable_detector_data_raises_with_the_library_message(config, tmp_path):
    # The configuration alone, without the networks it names next to it.
    lonely = tmp_path / "orvix-tracker.cfg"
    with open(config, "rb") as source:
        lonely.write_bytes(source.read())
    tracker = orvix.Tracker(os.fspath(lonely))
    frame = np.zeros((120, 160, 3), np.uint8)
    with pytest.raises(orvix.Error) as raised:
        tracker.track(frame)
    message = str(raised.value)
    assert message.startswith("the tracker could not be initialised with %s: " % lonely)
    assert tracker.last_error and tracker.last_error.split()[0] in message
    assert isinstance(raised.value, RuntimeError)
    with pytest.raises(orvix.Error, match="the detector could not be initialised with"):
        orvix.Detector(lonely)


def test_status_only_for_slots_that_do_not_track(tracker):
    faces = tracker.track(GREY, 0, faces=3)
    assert [face.slot for face in faces] == [0, 1, 2]
    for face in faces:
        assert face.status != orvix.TRACKING and not face.tracking
        assert face.box is None and face.points is None and face.rotation is None
        assert face.status_name in ("off", "recovering", "searching")
    assert "status=" in repr(faces[0])


def test_liveness_and_score_filter_arguments():
    blink = orvix.Blink()
    assert blink.update(None) == 4 and blink.frame_count == 0
    with pytest.raises(TypeError, match="orvix.Face"):
        blink.update("face")
    with pytest.raises(TypeError):
        orvix.ScoreFilter.calculate_score(None)

    scores = orvix.ScoreFilter(3, 2)
    assert scores.eligible_index(1.0) == 0
    scores.add_frame(0, 1.0, 30.0, 1)
    assert scores.average_age().too_few_frames
    scores.add_frame(scores.eligible_index(2.0), 2.0, 40.0, 1)
    result = scores.average_age()
    assert not result.too_few_frames and result.age == pytest.approx(35.0)
    assert scores.average_gender().gender == 1
    assert 0.5 <= scores.confidence() <= 1.0
    scores.reset()
    assert scores.count == 0 and scores.confidence() == 0.0
