#!/usr/bin/python3
"""The window of orvix-track --show on a virtual X server, run by ctest.

    orvix_track_window_test.py TRACKER WORK_DIR PACK_DIR VIDEO

Starts Xvfb on a free display, tracks the sample video with --show (and
--png-dir, the same drawing as files), takes screenshots of the root window
with xwd until one shows an annotated frame, keeps it as WORK_DIR/window/
screenshot.png, presses q in the window and checks that the run stops there
with every output complete; then the same with the window closed.  Xvfb is
always ended.  Exits 0 when all is well,
1 on a failure and 77 (skipped) without Xvfb, xwd, numpy, OpenCV's Python
module, the data pack or the sample video.
"""

import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import time

from orvix_track_test import (SKIP, Failure, MODEL_KEYS, check, check_records, fresh_dir, pack_config, read_jsonl,
                              running, stopped_output)

WIDTH, HEIGHT = 360, 288       # the sample video's frame size
SCREEN = (640, 480)
FRAMES = 3000                  # more than the test needs: q ends the run
FIRST_SHOWN = 25


def start_xvfb():
    """Xvfb on a display number it picks itself (-displayfd); returns the
    process and the display name."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
                             "-br", "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    try:
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    finally:
        os.close(read_end)
    if not number.strip().isdigit():
        proc.kill()
        proc.wait()
        raise Failure("Xvfb did not start (said %r)" % number)
    return proc, ":" + number.strip().decode()


def read_xwd(data):
    """An XWD screenshot of a true-colour screen as an H x W x 3 BGR array."""
    import numpy as np
    header = np.frombuffer(data[:100], dtype=">u4")
    header_size, version, pixmap_format, depth, width, height = (int(v) for v in header[:6])
    byte_order, bits_per_pixel, bytes_per_line = int(header[7]), int(header[11]), int(header[12])
    masks = [int(v) for v in header[14:17]]
    ncolors = int(header[19])
    check(version == 7 and pixmap_format == 2 and bits_per_pixel in (24, 32),
          "XWD version %d, format %d, %d bits a pixel" % (version, pixmap_format, bits_per_pixel))
    start = header_size + 12 * ncolors
    rows = np.frombuffer(data[start:start + height * bytes_per_line], dtype=np.uint8).reshape(height, bytes_per_line)
    size = bits_per_pixel // 8
    pixel_bytes = rows[:, :size * width].reshape(height, width, size).astype(np.uint32)
    if byte_order != 0:   # most significant byte first
        pixel_bytes = pixel_bytes[:, :, ::-1]
    words = sum(pixel_bytes[:, :, k] << (8 * k) for k in range(size))
    channels = []
    for mask in reversed(masks):   # blue, green, red
        shift = (mask & -mask).bit_length() - 1
        channels.append(((words & mask) >> shift).astype(np.uint8))
    return np.dstack(channels)


def screenshot(display):
    """The screen, or None with the reason when xwd fails."""
    shot = subprocess.run(["xwd", "-root", "-silent", "-display", display], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    if shot.returncode != 0:
        return None, "xwd on %s: exit %d: %s" % (display, shot.returncode, shot.stderr.decode("utf-8", "replace"))
    return read_xwd(shot.stdout), None


def shown_frame(screen, png_dir, first):
    """The annotated frame the screen shows: the window's frame-sized area
    (on the black root window) equal to one of the frames written so far,
    from frame first on.  Returns (frame index, x, y) or None."""
    import cv2
    import numpy as np
    ys, xs = np.nonzero(screen.any(axis=2))
    if len(xs) == 0:
        return None
    x0, y0 = int(xs.min()), int(ys.min())
    if xs.max() - x0 + 1 != WIDTH or ys.max() - y0 + 1 != HEIGHT:
        return None
    area = screen[y0:y0 + HEIGHT, x0:x0 + WIDTH].astype(np.int16)
    names = sorted(n for n in os.listdir(png_dir) if n.endswith(".png"))
    for name in reversed(names[-60:]):
        if int(name[6:12]) < first:
            break
        written = cv2.imread(os.path.join(png_dir, name))
        if written is not None and written.shape == area.shape and np.abs(area - written).mean() < 1.0:
            return int(name[6:12]), x0, y0
    return None


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def x_libraries():
    """libX11 and libXtst through ctypes, or None when either is missing."""
    names = ctypes.util.find_library("X11"), ctypes.util.find_library("Xtst")
    if None in names:
        return None
    x, xtst = ctypes.CDLL(names[0]), ctypes.CDLL(names[1])
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    return x, xtst


def press_q(libs, display, x, y):
    """Moves the pointer to (x, y) and presses q there through the XTEST
    extension (no window manager: the keyboard follows the pointer)."""
    xlib, xtst = libs
    dpy = xlib.XOpenDisplay(display.encode())
    check(dpy, "cannot connect to %s" % display)
    keycode = xlib.XKeysymToKeycode(dpy, ord("q"))
    xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
    xtst.XTestFakeKeyEvent(dpy, keycode, 1, 0)
    xtst.XTestFakeKeyEvent(dpy, keycode, 0, 20)
    xlib.XFlush(dpy)
    xlib.XCloseDisplay(dpy)


def close_window(libs, display, title):
    """Asks the top-level window of that title to close, as a window
    manager's close button does (WM_DELETE_WINDOW)."""
    xlib = libs[0]
    dpy = xlib.XOpenDisplay(display.encode())
    check(dpy, "cannot connect to %s" % display)
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    xlib.XQueryTree(dpy, xlib.XDefaultRootWindow(dpy), ctypes.byref(root), ctypes.byref(parent),
                    ctypes.byref(children), ctypes.byref(count))
    sent = 0
    for i in range(count.value):
        name = ctypes.c_char_p()
        if xlib.XFetchName(dpy, children[i], ctypes.byref(name)) and name.value == title.encode():
            event = XEvent()
            event.xclient.type = 33   # ClientMessage
            event.xclient.window = children[i]
            event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            xlib.XSendEvent(dpy, children[i], 0, 0, ctypes.byref(event))
            sent += 1
    xlib.XFlush(dpy)
    xlib.XCloseDisplay(dpy)
    check(sent == 1, "%d windows named %r" % (sent, title))


def shown_run(tracker, base, name, config, video, display, stop):
    """Tracks the video with --show until the window shows a frame from
    FIRST_SHOWN on, then stops the run with stop(process, x, y) (x, y the
    window's corner) and checks that every output is complete.  Returns the
    screenshot, the shown frame (index, x, y) and the number of frames."""
    png_dir = os.path.join(base, name)
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    with running([tracker, video, "--config", config, "--frames", str(FRAMES), "--show", "--png-dir", png_dir,
                  "--jsonl", name + ".jsonl", "--quiet"], cwd=base, env=env) as proc:
        # A frame after the first second, when the face is tracked and its
        # box and points are drawn.
        found = None
        trouble = None
        deadline = time.monotonic() + 120
        while found is None and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.3)
            screen, trouble = screenshot(display)
            if screen is not None:
                found = shown_frame(screen, png_dir, FIRST_SHOWN)
        if found is None and proc.poll() is not None:
            raise Failure("%s: the tracker ended (exit %d) before a frame was seen: %s"
                          % (name, proc.returncode, proc.stderr.read().decode("utf-8", "replace")))
        check(found is not None, "%s: no annotated frame of %dx%d from frame %d on appeared on %s%s"
              % (name, WIDTH, HEIGHT, FIRST_SHOWN, display, " (%s)" % trouble if trouble else ""))
        index, x0, y0 = found
        stop(proc, x0, y0)
        out, _ = stopped_output(proc, name)
    records = read_jsonl(os.path.join(base, name + ".jsonl"))
    frames = len(records)
    check(index < frames < FRAMES, "%s: %d frames, the window showed frame %d" % (name, frames, index))
    check(records[index]["faces"][0]["status"] == 1, "%s: no tracked face in the shown frame %d" % (name, index))
    check_records(records, frames, 1, WIDTH, HEIGHT, extra_keys=MODEL_KEYS)
    check(len(os.listdir(png_dir)) == frames, "%s: %d annotated frames for %d records"
          % (name, len(os.listdir(png_dir)), frames))
    check("frames:          %d\n" % frames in out, "%s: summary %r for %d records" % (name, out, frames))
    return screen, found, frames


def window_test(tracker, work, pack_dir, video):
    import cv2
    config = pack_config(pack_dir)
    base = fresh_dir(os.path.join(work, "window"))
    title = "orvix-track: " + video
    libs = x_libraries()
    xvfb, display = start_xvfb()
    try:
        if libs is not None:
            stops = [("q", "q pressed in the window",
                      lambda proc, x, y: press_q(libs, display, x + WIDTH // 2, y + HEIGHT // 2)),
                     ("close", "the window closed", lambda proc, x, y: close_window(libs, display, title))]
        else:
            print("note: no libX11 or libXtst for ctypes: SIGTERM stops the run instead of the window")
            stops = [("q", "SIGTERM", lambda proc, x, y: proc.send_signal(signal.SIGTERM))]
        for name, how, stop in stops:
            screen, (index, x0, y0), frames = shown_run(tracker, base, name, config, video, display, stop)
            if name == "q":
                path = os.path.join(base, "screenshot.png")
                cv2.imwrite(path, screen)
                area = screen[y0:y0 + HEIGHT, x0:x0 + WIDTH]
                # Slot 0's colour (pure green) marks its status line, box and dots.
                green = int(((area[:, :, 1] > 200) & (area[:, :, 0] < 60) & (area[:, :, 2] < 60)).sum())
                check(green > 100, "only %d pixels of slot 0's green in the window" % green)
                print("ok  the window at (%d, %d) shows annotated frame %d exactly (%d green pixels): %s"
                      % (x0, y0, index, green, path))
            print("ok  %s stopped the run after %d frames, outputs complete" % (how, frames))
    finally:
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    tracker, work, pack_dir, video = (os.path.abspath(a) for a in argv[1:])
    missing = [tool for tool in ("Xvfb", "xwd") if shutil.which(tool) is None]
    try:
        import cv2  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        missing.append("numpy and OpenCV for Python")
    if pack_config(pack_dir) is None or not os.path.isfile(video):
        missing.append("the data pack and the sample video")
    if missing:
        print("skipped: no %s" % ", ".join(missing))
        return SKIP
    os.makedirs(work, exist_ok=True)
    try:
        window_test(tracker, work, pack_dir, video)
    except (Failure, subprocess.TimeoutExpired) as e:
        print("FAILED: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
