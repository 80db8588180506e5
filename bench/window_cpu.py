#!/usr/bin/env python3
"""CPU of one core taken by the station on the same recording played at its
real rate: with the window (both waterfalls on) and with --nogui.

The window plays the recording paced by the clock; --nogui reads it from a
pipe that this script fills at the real rate. Both use one settings file with
both channels and both waterfalls on. Needs Xvfb when no display is set.

usage: bench/window_cpu.py [BUILD_DIR] [SECONDS]
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
program = os.path.join(build, "tonewright")
work = tempfile.mkdtemp(prefix="tw-cpu-")
ini = os.path.join(work, "station.ini")
rec = os.path.join(work, "rec.wav")

SETTINGS = "[Init]\nDualChan=1\n[AGWHost]\nServer=0\n[Window]\nWaterfall1=1\nWaterfall2=1\n"


def make_recording():
    # One frame of 200 bytes about every second, on channel 1.
    frames = ["N%dCALL>CQ:%s" % (i % 10, "x" * 200) for i in range(seconds)]
    subprocess.run([program, "gen", "--config", os.path.join(work, "gen.ini"), "--gap", "900",
                    "-o", rec] + frames, check=True, stdout=subprocess.DEVNULL)


def cpu_of(child_pid):
    _, status, usage = os.wait4(child_pid, 0)
    return usage.ru_utime + usage.ru_stime


def run_window(env):
    with open(ini, "w") as f:
        f.write(SETTINGS)
    p = subprocess.Popen([program, "--config", ini, "--audio-in", rec], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    time.sleep(duration + 1.0)
    p.send_signal(signal.SIGTERM)
    cpu = cpu_of(p.pid)
    return cpu, time.monotonic() - start


def run_nogui():
    with open(ini, "w") as f:
        f.write(SETTINGS)
    p = subprocess.Popen([program, "--nogui", "--config", ini, "--audio-in", "-"],
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    with open(rec, "rb") as f:
        header = f.read(44)
        p.stdin.write(header)
        block = 512 * 4
        sent = 0
        while True:
            data = f.read(block)
            if not data:
                break
            due = start + sent / 48000.0
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            p.stdin.write(data)
            p.stdin.flush()
            sent += len(data) // 4
    p.stdin.close()
    cpu = cpu_of(p.pid)
    return cpu, time.monotonic() - start


make_recording()
duration = (os.path.getsize(rec) - 44) / 4 / 48000.0
env = dict(os.environ)
xvfb = None
if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
    display = ":%d" % (150 + os.getpid() % 50)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1100x760x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    env["DISPLAY"] = display
try:
    window_cpu, window_wall = run_window(env)
    nogui_cpu, nogui_wall = run_nogui()
finally:
    if xvfb:
        xvfb.terminate()
        xvfb.wait()
print("recording: %.1f s at 48000 Hz, both channels" % duration)
print("window, both waterfalls: %.2f s CPU in %.1f s = %.1f %% of one core"
      % (window_cpu, window_wall, 100 * window_cpu / window_wall))
print("--nogui:                 %.2f s CPU in %.1f s = %.1f %% of one core"
      % (nogui_cpu, nogui_wall, 100 * nogui_cpu / nogui_wall))
