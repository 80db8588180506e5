#!/usr/bin/env python3
"""The digipeater beside Dire Wolf's, on one recording.

Builds a recording of AFSK-1200 frames with assorted paths (WIDE1-1, WIDE2-2,
WIDE3-3 beyond a hop limit of 2, TRACE, our call, an alias, used elements,
duplicates within and after 30 s, our own frames), plays it into Tonewright
(headless, stream sound card) and into direwolf (standard input, in real time,
its output through an ALSA file PCM), decodes both outputs with atest and
compares the frames they sent, path and all, in order.

    bench/digipeater_side_by_side.py build/tonewright [--keep DIR] [--frames N]

Needs direwolf, gen_packets and atest (Debian package direwolf). Takes about
1.8 s of real time per frame (direwolf keeps real time). Exit status 0 when
both sent exactly the same frames.
"""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

RATE = 48000
PERIOD = 1.8  # seconds from one frame to the next: room for the relayed copy (a half-duplex
# station hears nothing while it sends)
MYCALL = "N0DIG-5"

# Paths heard, with whether a WIDEn-N digipeater (hop limit 2) with the alias
# RELAY relays them.
PATHS = [
    ("WIDE1-1", True),
    ("WIDE1-1,WIDE2-1", True),
    ("WIDE2-2", True),
    ("WIDE2-1", True),
    ("WIDE3-3", False),
    ("WIDE1-1,WIDE2-2", True),
    ("TRACE2-2", True),
    ("N0DIG-5", True),
    ("N0DIG-5,WIDE2-1", True),
    ("RELAY", True),
    ("RELAY,WIDE2-2", True),
    ("K1XYZ*,WIDE2-1", True),
    ("K1XYZ*,WIDE2-2", True),
    ("K1XYZ*,WIDE1*", False),
    ("K1XYZ,WIDE2-1", False),
    ("WIDE2-3", False),
    ("WIDE3-1", False),
    ("N0DIG-6", False),
    ("", False),
    ("K1XYZ*,K2XYZ*,WIDE2-1", True),
]

ANSI = re.compile(r"\x1b\[[0-9;]*m")


def frames(count):
    """(time, monitor line) of every frame of the recording."""
    out = []
    originals = []  # (slot, source, info, relayable)
    within_dups = after_dups = own = 0
    for slot in range(count):
        t = 1.0 + slot * PERIOD
        if slot % 11 == 10:
            own += 1
            out.append((t, f"{MYCALL}>APRS,WIDE1-1:>own frame {own}"))
            continue
        if slot % 8 == 7 or slot % 9 == 8:
            within = slot % 8 == 7
            # 11 to 23 s back (within the window) or 34 to 45 s (after it): clear
            # of the window's edge, which direwolf counts in whole seconds.
            low, high = (6, 13) if within else (19, 25)
            pick = [o for o in originals
                    if slot - high <= o[0] <= slot - low and o[3] and not o[4]]
            if pick:
                o = pick[-1]
                o[4] = True  # each original is repeated once
                src, info = o[1], o[2]
                path = "K2XYZ*,WIDE2-1" if within else "WIDE1-1"
                if within:
                    within_dups += 1
                else:
                    after_dups += 1
                out.append((t, f"{src}>APRS,{path}:{info}"))
                continue
        path, relayable = PATHS[slot % len(PATHS)]
        src = f"N{slot % 10}AB{chr(65 + slot % 26)}-{slot % 16}"
        info = f"!4903.{slot % 100:02d}N/07201.75W-frame {slot}"
        originals.append([slot, src, info, relayable, False])
        out.append((t, f"{src}>APRS{',' + path if path else ''}:{info}"))
    return out, within_dups, after_dups, own


def samples_of(line, work):
    src = os.path.join(work, "one.txt")
    wav = os.path.join(work, "one.wav")
    with open(src, "w") as f:
        f.write(line)  # no newline: it would become part of the information
    subprocess.run(["gen_packets", "-r", str(RATE), "-o", wav, src], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with wave.open(wav) as w:
        return w.readframes(w.getnframes())


def build_recording(events, work):
    length = int((events[-1][0] + 4.0) * RATE)
    pcm = bytearray(2 * length)
    for t, line in events:
        s = samples_of(line, work)
        at = 2 * int(t * RATE)
        pcm[at:at + len(s)] = s
    return bytes(pcm)


def write_wav(path, pcm, channels=1):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm)


def left_of(stereo):
    n = len(stereo) // 4
    data = struct.unpack(f"<{2 * n}h", stereo[:4 * n])
    return struct.pack(f"<{n}h", *data[0::2])


def decoded(wav):
    out = subprocess.run(["atest", wav], capture_output=True, text=True, errors="replace").stdout
    lines = []
    for line in ANSI.sub("", out).splitlines():
        m = re.match(r"^\[\d+(\.\d+)?\] (.*)$", line)
        if m:
            lines.append(m.group(2))
    return lines


def run_tonewright(program, pcm, work):
    rec = os.path.join(work, "tw_in.wav")
    stereo = bytearray(2 * len(pcm))
    stereo[0::4] = pcm[0::2]
    stereo[1::4] = pcm[1::2]
    write_wav(rec, bytes(stereo), 2)
    ini = os.path.join(work, "tw.ini")
    with open(ini, "w") as f:
        f.write("[AGWHost]\nServer=0\n[KISS]\nServer=0\n"
                "[Modem]\nModemType1=1\nTxDelay1=150\nTxTail1=50\n"
                "[AX25_A]\nPersist=255\nSlotTime=100\n"
                f"[Digipeater]\nEnabled=1\nCallsign={MYCALL}\n"
                "Rule1=A A (WIDE|TRACE)[1-7]-[1-7] 2\nRule2=A A RELAY\nDupeSeconds=30\n")
    out = os.path.join(work, "tw_out.wav")
    with open(os.path.join(work, "tw.log"), "w") as log:
        subprocess.run([program, "--nogui", "--config", ini, "--audio-in", rec, "--audio-out", out],
                       check=True, stdout=log, stderr=subprocess.STDOUT, timeout=600)
    with wave.open(out) as w:
        data = w.readframes(w.getnframes())
        channels = w.getnchannels()
    mono = os.path.join(work, "tw_out_left.wav")
    write_wav(mono, left_of(data) if channels == 2 else data)
    return decoded(mono)


def run_direwolf(pcm, work):
    home = os.path.join(work, "dwhome")
    os.makedirs(home, exist_ok=True)
    raw = os.path.join(work, "dw_out.raw")
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(f'pcm.dwout {{\n type file\n slave.pcm "null"\n file "{raw}"\n format "raw"\n}}\n')
    conf = os.path.join(work, "dw.conf")
    with open(conf, "w") as f:
        f.write("ADEVICE stdin dwout\nARATE 48000\nACHANNELS 1\nCHANNEL 0\n"
                f"MYCALL {MYCALL}\nMODEM 1200\nAGWPORT 0\nKISSPORT 0\n"
                "TXDELAY 15\nTXTAIL 5\nDWAIT 0\nSLOTTIME 10\nPERSIST 255\nDEDUPE 30\n"
                "DIGIPEAT 0 0 ^RELAY$ ^(WIDE|TRACE)[12]-[12]$ OFF\n")
    env = dict(os.environ, HOME=home)
    with open(os.path.join(work, "dw.log"), "w") as log:
        dw = subprocess.Popen(["direwolf", "-c", conf, "-t", "0", "-r", str(RATE)],
                              stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, env=env)
        time.sleep(2.0)
        chunk = RATE // 10 * 2
        start = time.monotonic()
        for i in range(0, len(pcm), chunk):
            due = start + (i // 2) / RATE
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            dw.stdin.write(pcm[i:i + chunk])
            dw.stdin.flush()
        time.sleep(3.0)
        dw.send_signal(signal.SIGTERM)
        try:
            dw.wait(10)
        except subprocess.TimeoutExpired:
            dw.kill()
    with open(raw, "rb") as f:
        data = f.read()
    mono = os.path.join(work, "dw_out.wav")
    write_wav(mono, data)
    return decoded(mono)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("tonewright")
    p.add_argument("--keep", help="work in this directory and keep it")
    p.add_argument("--frames", type=int, default=220)
    a = p.parse_args()
    for tool in ("direwolf", "gen_packets", "atest"):
        if not shutil.which(tool):
            print(f"{tool} is not installed (Debian package direwolf)")
            return 2
    work = a.keep or tempfile.mkdtemp(prefix="tw-digi-")
    os.makedirs(work, exist_ok=True)
    events, within, after, own = frames(a.frames)
    with open(os.path.join(work, "heard.txt"), "w") as f:
        for t, line in events:
            f.write(f"{t:8.2f} {line}\n")
    pcm = build_recording(events, work)
    write_wav(os.path.join(work, "recording.wav"), pcm)
    heard = decoded(os.path.join(work, "recording.wav"))
    print(f"recording: {len(events)} frames ({within} duplicates within 30 s, {after} after, "
          f"{own} our own), {len(heard)} decoded by atest")
    tw = run_tonewright(a.tonewright, pcm, work)
    dw = run_direwolf(pcm, work)
    print(f"sent: Tonewright {len(tw)} frames, direwolf {len(dw)} frames")
    with open(os.path.join(work, "tonewright_sent.txt"), "w") as f:
        f.write("\n".join(tw) + "\n")
    with open(os.path.join(work, "direwolf_sent.txt"), "w") as f:
        f.write("\n".join(dw) + "\n")
    same = tw == dw
    if not same:
        import difflib
        for line in difflib.unified_diff(dw, tw, "direwolf", "tonewright", lineterm="", n=1):
            print(line)
    print("the same frames, paths and order" if same else "DIFFERENT")
    if not a.keep:
        shutil.rmtree(work)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
