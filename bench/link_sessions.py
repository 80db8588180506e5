#!/usr/bin/env python3
"""Connected-mode sessions between two stations over a JACK dummy server.

Sessions share a few JACK servers (the dummy driver at 48000 Hz), each with
two stations (Tonewright headless on its JACK client, or a Dire Wolf reading
standard input and playing into a FIFO, both carried by the
`jack_pipe_bridge` client), and between them the `air_mute` client,
which mutes random bursts of 50 to 200 ms in each direction so that about the
loss asked for of full-size frames is lost, and keeps the stations
half-duplex: a station hears nothing while it sends. An AGWPE host on each side
registers its call, watches the monitor, the caller connects, both send
`--bytes` each way at once, and the session ends with a disconnect. It
reports the data time, the payload rate and the share of the line rate, the
I frames each side sent and how many of them went again, and the share of
I frames the other side did not hear. The data must arrive exact.

    bench/link_sessions.py --build build [--jobs 8] [--only REGEX] [--repeat 1]
                           [--bytes 10000] [--json results.json]
    bench/link_sessions.py --table results.json [more.json ...]

Pairs: tw-dw16 (Tonewright and Debian's direwolf), tw-tw, dw16-dw16 (at
version 2.2), dw16-dw16-v20 (both at 2.0), tw20-dw16 (Tonewright refusing
SABME, so a 2.0 link), tw-dwdev (the newer Dire Wolf, built by
../shared/peers/build-direwolf-dev), and with --pairs also dw16-tw and
dwdev-tw (Dire Wolf calling); each on AFSK-1200 and FSK-9600, on a
clear channel and at about 10 % and 30 % loss. The caller is the first of the
pair. Every station runs with its defaults but for `--tw-ax25` and
`--tw-modem` (lines for Tonewright's [AX25_A] and [Modem]) and `--dw-extra`
(direwolf configuration lines). Sessions run in parallel; a few JACK servers
(`--servers`) carry them, under names that no other run at the same time may
use (`--server-names`).

Needs jackd (jackd2) and direwolf.
Exit status 0 when every session delivered its data exact.
"""

import argparse
import json
import math
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor, as_completed

DW16 = "/usr/bin/direwolf"
DWDEV_BUILDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "peers",
                             "build-direwolf-dev")
MODEMS = {  # name: (Tonewright's ModemType, direwolf's MODEM, bit/s)
    "afsk1200": (1, "1200", 1200),
    "fsk9600": (3, "9600", 9600),
}
PAIRS = ["tw-dw16", "tw-tw", "dw16-dw16", "dw16-dw16-v20", "tw20-dw16", "tw-dwdev"]
# The caller first; the last two only when asked for with --pairs.
KINDS = {"tw-dw16": ("tw", "dw16"), "tw-tw": ("tw", "tw"), "dw16-dw16": ("dw16", "dw16"),
         "dw16-dw16-v20": ("dw16-v20", "dw16"), "tw20-dw16": ("dw16", "tw20"), "tw-dwdev": ("tw", "dwdev"),
         "dw16-tw": ("dw16", "tw"), "dwdev-tw": ("dwdev", "tw")}
LOSSES = [0.0, 0.1, 0.3]
PIECE = 256  # bytes per AGWPE data request (one full-size frame)
MUTE_MS = (50.0, 200.0)


def air_seconds(bits_per_second, info_bytes=PIECE):
    """A full-size I frame's time on the air: flags, addresses, control,
    PID, information and FCS, with bit stuffing on random data."""
    bits = (1 + 14 + 1 + 1 + info_bytes + 2 + 1) * 8 * 1.02
    return bits / bits_per_second


def mute_rate(loss, bits_per_second):
    """Mute starts per second such that a full-size frame meets none with
    probability 1 - loss (a frame is lost when a mute overlaps it)."""
    if loss <= 0:
        return 0.0
    span = air_seconds(bits_per_second) + sum(MUTE_MS) / 2000.0
    return -math.log(1.0 - loss) / span


def free_port(taken):
    while True:
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        # direwolf takes AGWPE ports up to 49151 only.
        if port > 49151:
            s = socket.socket()
            port = random.randint(20000, 49151)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            finally:
                s.close()
        if port not in taken:
            taken.add(port)
            return port


class Agw:
    """An AGWPE host: requests out; connection notices, data, monitor
    records and the outstanding-frame count in."""

    def __init__(self, port, deadline=30):
        end = time.time() + deadline
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.time() > end:
                    raise
                time.sleep(0.2)
        self.sock.settimeout(None)
        self.lock = threading.Lock()
        self.kinds = ""
        self.data = bytearray()
        self.sent = []      # monitor texts of frames this station sent ('T')
        self.heard = []     # (from, text) of frames it heard ('I', 'S', 'U')
        self.outstanding = None
        self.timeline = []  # (time, kind, text) of the monitor records

        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def send(self, kind, frm="", to="", data=b"", pid=0, port=0):
        head = struct.pack("<BxxxcxBx10s10sII", port, kind.encode(), pid, frm.encode(), to.encode(),
                           len(data), 0)
        self.sock.sendall(head + data)

    def _read(self):
        buf = b""
        while True:
            try:
                got = self.sock.recv(65536)
            except OSError:
                return
            if not got:
                return
            buf += got
            while len(buf) >= 36:
                n = struct.unpack_from("<I", buf, 28)[0]
                if len(buf) < 36 + n:
                    break
                kind = chr(buf[4])
                frm = buf[8:18].split(b"\0")[0].decode(errors="replace")
                body = buf[36:36 + n]
                buf = buf[36 + n:]
                with self.lock:
                    self.kinds += kind
                    if kind == "D":
                        self.data += body
                    elif kind == "T":
                        self.sent.append(body.decode(errors="replace"))
                    elif kind in "ISU":
                        self.heard.append((frm, body.decode(errors="replace")))
                    if kind in "TISU":
                        self.timeline.append((time.time(), kind, body.decode(errors="replace").strip()))
                    elif kind == "Y" and n >= 4:
                        self.outstanding = struct.unpack_from("<I", body)[0]

    def saw(self, kind):
        with self.lock:
            return kind in self.kinds

    def received(self):
        with self.lock:
            return bytes(self.data)

    def ask_outstanding(self, me, peer):
        with self.lock:
            self.outstanding = None
        self.send("Y", me, peer)
        end = time.time() + 2
        while time.time() < end:
            with self.lock:
                if self.outstanding is not None:
                    return self.outstanding
            time.sleep(0.02)
        return 1 << 20

    def send_all(self, me, peer, payload, stop):
        """The payload in 256-byte pieces, at most 8 frames waiting at a time."""
        for i in range(0, len(payload), PIECE):
            while not stop.is_set() and self.ask_outstanding(me, peer) >= 8:
                time.sleep(0.3)
            if stop.is_set():
                return
            self.send("D", me, peer, payload[i:i + PIECE], 0xF0)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def terminate(proc, seconds):
    """SIGTERM, then SIGKILL after `seconds`; whether it ended by itself."""
    if proc.poll() is not None:
        return True
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return False


def wait_for(done, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if done():
            return True
        time.sleep(0.1)
    return done()


def jack_env(server):
    env = dict(os.environ)
    env["JACK_DEFAULT_SERVER"] = server
    env["JACK_NO_AUDIO_RESERVATION"] = "1"
    return env


def jack_ports(server):
    try:
        out = subprocess.run(["jack_lsp"], env=jack_env(server), capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        return []
    return out.stdout.split("\n")


def jack_connect(server, a, b):
    # A busy server now and then turns a client away: try again.
    for attempt in range(5):
        out = subprocess.run(["jack_connect", a, b], env=jack_env(server), capture_output=True, text=True,
                             timeout=30)
        if out.returncode == 0:
            return
        time.sleep(1 + attempt)
    raise RuntimeError("jack_connect %s %s: %s" % (a, b, (out.stdout + out.stderr).strip()))


class Station:
    """One station of a session: its process, AGWPE port and JACK ports."""

    def __init__(self, kind, call, peer, modem, server, work, ports, args, tag):
        self.kind, self.call, self.modem, self.server = kind, call, modem, server
        self.dir = os.path.join(work, call)
        os.makedirs(self.dir)
        self.port = free_port(ports)
        self.log = os.path.join(self.dir, "log")
        self.bridge = None
        env = jack_env(server)
        if kind.startswith("tw"):
            ini = os.path.join(self.dir, "%s.ini" % tag)
            with open(ini, "w") as f:
                f.write("[Init]\nSndRXDeviceName=system\nSndTXDeviceName=system\n")
                f.write("[AGWHost]\nServer=1\nPort=%d\n[KISS]\nServer=0\n" % self.port)
                f.write("[Modem]\nModemType1=%d\n" % MODEMS[modem][0])
                f.write("".join(l + "\n" for l in args.tw_modem))
                f.write("[AX25_A]\n")
                if kind == "tw20":
                    f.write("MaxVersion=2.0\n")
                f.write("".join(l + "\n" for l in args.tw_ax25))
            cmd = [args.tonewright, "--nogui", "--config", ini]
            self.client = "tonewright-%s" % tag
            self.jack_in, self.jack_out = self.client + ":in_A", self.client + ":out_A"
        else:
            # direwolf reads standard input and plays into an ALSA file PCM
            # (over the null device) that writes a FIFO; a bridge client
            # carries both to and from the JACK server.
            play = os.path.join(self.dir, "played")
            os.mkfifo(play)
            with open(os.path.join(self.dir, ".asoundrc"), "w") as f:
                f.write('pcm.dwout {\n type file\n slave.pcm "null"\n file "%s"\n format "raw"\n}\n' % play)
            conf = os.path.join(self.dir, "dw.conf")
            with open(conf, "w") as f:
                f.write("ADEVICE stdin dwout\nARATE 48000\nACHANNELS 1\nCHANNEL 0\n")
                f.write("MYCALL %s\nMODEM %s\nAGWPORT %d\nKISSPORT 0\n" % (call, MODEMS[modem][1], self.port))
                f.write("".join(l + "\n" for l in args.dw_extra))
                if kind == "dw16-v20":
                    # The caller calls the other at version 2.0 (SABM); the
                    # other answers what it is called with.
                    f.write("V20 %s\n" % peer)
            self.client = "dw-" + tag
            self.bridge = subprocess.Popen([args.bridge, "--server", server, "--client", self.client, "--play", play],
                                           stdout=subprocess.PIPE, stderr=open(self.log + ".bridge", "w"),
                                           env=env, start_new_session=True)
            self.jack_in, self.jack_out = self.client + ":in", self.client + ":out"
            program = DW16 if kind.startswith("dw16") else args.dwdev
            cmd = [program, "-c", conf, "-t", "0"]
            env["HOME"] = self.dir
        self.proc = subprocess.Popen(cmd, stdin=self.bridge.stdout if self.bridge else subprocess.DEVNULL,
                                     stdout=open(self.log, "w"), stderr=subprocess.STDOUT, env=env,
                                     cwd=self.dir, start_new_session=True)
        if self.bridge:
            self.bridge.stdout.close()
        wait_for(lambda: self.jack_out in jack_ports(server), 60)

    def log_text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def stop(self):
        for proc in (self.proc, self.bridge):
            if proc:
                terminate(proc, 10)


def count_i_frames(texts):
    return sum(1 for t in texts if re.search(r"<I[ >]", t))


def count_rejects(texts):
    srej = sum(1 for t in texts if "<SREJ" in t)
    rej = sum(1 for t in texts if re.search(r"<REJ[ >]", t))
    return srej, rej


class JackServers:
    """A few JACK servers, each carrying several sessions (each session has
    its own clients and connections; only the silent system ports are
    shared). JACK keeps at most eight servers per machine in a registry that
    a server killed without its clean stop never leaves, so the names are
    fixed (a later run reclaims them) and every stop waits for the server's
    own."""

    def __init__(self, count, work, prefix):
        self.names = ["%s-%d" % (prefix, i + 1) for i in range(count)]
        self.procs = []
        for name in self.names:
            log = open(os.path.join(work, name + ".log"), "w")
            self.procs.append(subprocess.Popen(
                # A generous client timeout: the clients run without
                # real-time priority, on a machine that may be busy.
                ["jackd", "-n", name, "-t", "5000", "-d", "dummy", "-r", "48000", "-p", "512"],
                stdout=log, stderr=subprocess.STDOUT, env=jack_env(name), start_new_session=True))
        for name, proc in zip(self.names, self.procs):
            if not wait_for(lambda: "system:playback_1" in jack_ports(name) or proc.poll() is not None, 30) \
                    or proc.poll() is not None:
                self.stop()
                sys.exit("the JACK server %s did not start (see its log in %s)" % (name, work))

    def stop(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for name, proc in zip(self.names, self.procs):
            try:
                proc.wait(60)
            except subprocess.TimeoutExpired:
                # Killed, it leaves its name in the registry: a clean start
                # and stop under the same name takes it out again.
                proc.kill()
                proc.wait()
                again = subprocess.Popen(["jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "512"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=jack_env(name))
                wait_for(lambda: "system:playback_1" in jack_ports(name) or again.poll() is not None, 20)
                terminate(again, 60)


def run_session(index, spec, args):
    pair, modem, loss, rep = spec
    name = args.servers.names[index % len(args.servers.names)]
    tag = "s%d" % index
    label = "%s-%s-%d-%d" % (pair, modem, int(loss * 100), rep)
    work = tempfile.mkdtemp(prefix="tw-link-%s-" % label)
    kinds = KINDS[pair]
    calls = ("AA%dA" % (rep % 10), "BB%dB" % (rep % 10))
    result = {"pair": pair, "modem": modem, "loss": loss, "rep": rep, "ok": False}
    stations, air, hosts = [], None, []
    stop = threading.Event()
    air_client = "air-" + tag
    try:
        rate = mute_rate(loss, MODEMS[modem][2])
        air = subprocess.Popen([args.air_mute, "--server", name, "--client", air_client,
                                "--seed", str(args.seed + rep), "--rate", "%.6f" % rate,
                                "--min-ms", str(MUTE_MS[0]), "--max-ms", str(MUTE_MS[1]),
                                "--full-duplex", "1" if args.full_duplex else "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=jack_env(name), start_new_session=True)
        if air.stdout.readline().strip() != "air_mute: ready":
            result["error"] = "air_mute did not start"
            return result
        ports = set()
        for kind, call, peer in zip(kinds, calls, reversed(calls)):
            if stations and not kind.startswith("tw"):
                # Two direwolf processes started within the same second draw
                # the same random channel-access waits and collide every time.
                time.sleep(1.5)
            stations.append(Station(kind, call, peer, modem, name, work, ports, args, tag + kind[:2] + call[:2].lower()))
        a, b = stations
        if not (a.jack_out and b.jack_out and a.jack_in and b.jack_in):
            result["error"] = "a station's JACK ports are missing"
            return result
        jack_connect(name, a.jack_out, air_client + ":in_1")
        jack_connect(name, air_client + ":out_1", b.jack_in)
        jack_connect(name, b.jack_out, air_client + ":in_2")
        jack_connect(name, air_client + ":out_2", a.jack_in)
        hosts = [Agw(a.port), Agw(b.port)]
        ha, hb = hosts
        ha.send("X", a.call)
        hb.send("X", b.call)
        ha.send("m")
        hb.send("m")
        if not wait_for(lambda: ha.saw("X") and hb.saw("X"), 20):
            result["error"] = "registration not answered"
            return result
        ha.send("C", a.call, b.call, pid=0xF0)
        if not wait_for(lambda: ha.saw("C") and hb.saw("C"), 180):
            result["error"] = "no connection"
            return result
        payload_a = random.Random(11 + rep).randbytes(args.bytes)
        payload_b = random.Random(12 + rep).randbytes(args.bytes)
        start = time.time()
        done = {}
        senders = [threading.Thread(target=ha.send_all, args=(a.call, b.call, payload_a, stop)),
                   threading.Thread(target=hb.send_all, args=(b.call, a.call, payload_b, stop))]
        for t in senders:
            t.start()

        def both_arrived():
            for key, host in (("a_to_b", hb), ("b_to_a", ha)):
                if key not in done and len(host.received()) >= args.bytes:
                    done[key] = time.time() - start
            return len(done) == 2

        wait_for(both_arrived, args.timeout)
        seconds = time.time() - start
        stop.set()
        for t in senders:
            t.join()
        result["seconds"] = round(seconds, 1)
        result.update({k: round(v, 1) for k, v in done.items()})
        exact = hb.received() == payload_a and ha.received() == payload_b
        result["exact"] = exact
        ha.send("d", a.call, b.call)
        result["disconnected"] = wait_for(lambda: hb.saw("d") and ha.saw("d"), 90)
        bits = MODEMS[modem][2]
        result["bytes_per_s"] = round(2 * args.bytes / seconds, 1)
        result["line_pct"] = round(100.0 * 2 * args.bytes * 8 / seconds / bits, 1)
        needed = math.ceil(args.bytes / PIECE)
        for side, host, other, me in (("a", ha, hb, a.call), ("b", hb, ha, b.call)):
            sent = count_i_frames(host.sent)
            heard = count_i_frames([t for f, t in other.heard if f == me])
            result[side + "_i_sent"] = sent
            result[side + "_retx"] = sent - needed
            result[side + "_i_lost_pct"] = round(100.0 * (sent - heard) / sent, 1) if sent else None
            result[side + "_srej_rej"] = count_rejects(host.sent)
        for st in stations:
            text = st.log_text()
            if not st.kind.startswith("tw"):
                result[st.call + "_v22"] = "(v2.2)" in text
        result["ok"] = exact and result["disconnected"]
        return result
    except Exception as e:  # a broken session is reported, the others go on
        result["error"] = repr(e)
        return result
    finally:
        stop.set()
        for h in hosts:
            h.close()
        for st in stations:
            st.stop()
        if air:
            air.send_signal(signal.SIGTERM)
            try:
                result["air"] = " / ".join(l.strip() for l in air.communicate(timeout=30)[0].splitlines())
            except subprocess.TimeoutExpired:
                air.kill()
                air.wait()
        if args.keep and len(hosts) == 2:
            with open(os.path.join(work, "timeline"), "w") as f:
                lines = [(t, side, k, text) for side, h in zip("AB", hosts) for t, k, text in h.timeline]
                t0 = min((l[0] for l in lines), default=0)
                for t, side, k, text in sorted(lines):
                    f.write("%8.3f %s %s %s\n" % (t - t0, side, k, text.replace("\r", " ")[:110]))
        if args.keep:
            dest = os.path.join(args.keep, label)
            shutil.copytree(work, dest, dirs_exist_ok=True, ignore=shutil.ignore_patterns("played"))
        shutil.rmtree(work, ignore_errors=True)


def table(results):
    """The results as a Markdown table: a row per pair and modem, with the
    clear channel's rate and each loss's time, retransmissions and the share
    of I frames lost (the range where a cell ran more than once)."""
    def median(values):
        """The one value, or the range of several."""
        values = sorted(v for v in values if v is not None)
        if not values:
            return None
        if values[0] == values[-1]:
            return "%g" % values[0]
        return "%g–%g" % (values[0], values[-1])

    rows = {}
    for r in results:
        rows.setdefault((r["pair"], r["modem"]), {}).setdefault(r["loss"], []).append(r)
    out = ["| pair | modem | clear: payload bytes/s (% of line rate) | ~10 % loss: s, retransmitted, I frames lost | "
           "~30 % loss: s, retransmitted, I frames lost |", "|---|---|---|---|---|"]
    for (pair, modem), by_loss in sorted(rows.items()):
        cells = []
        for loss in LOSSES:
            runs = by_loss.get(loss, [])
            good = [r for r in runs if r.get("exact")]
            if not good:
                cells.append("failed" if runs else "")
            elif loss == 0:
                cells.append("%s (%s %%)" % (median(r["bytes_per_s"] for r in good),
                                             median(r["line_pct"] for r in good)))
            else:
                lost = median(round((r["a_i_lost_pct"] + r["b_i_lost_pct"]) / 2) for r in good)
                cells.append("%s s, %s, %s %%" % (median(r["seconds"] for r in good),
                                                  median(r["a_retx"] + r["b_retx"] for r in good), lost))
            if runs and len(good) < len(runs):
                cells[-1] += " (%d of %d failed)" % (len(runs) - len(good), len(runs))
            if any(not r.get("disconnected") for r in good):
                cells[-1] += " †"
        out.append("| %s | %s | %s |" % (pair, modem, " | ".join(cells)))
    if any(not r.get("disconnected") for r in results if r.get("exact")):
        out.append("\n† the data arrived exact, but the called station's host was not told of the disconnect")
    return "\n".join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build")
    p.add_argument("--jobs", type=int, default=6)
    p.add_argument("--servers", type=int, default=1,
                   help="JACK servers the sessions share (a machine holds eight at most, for everybody)")
    p.add_argument("--server-names", default="tw-link-bench",
                   help="the servers' names are this with -1, -2 ... (one name per concurrent run)")
    p.add_argument("--only", default="", help="regular expression over 'pair modem loss'")
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--pairs", default="", help="a comma-separated list out of: " + ", ".join(KINDS))
    p.add_argument("--bytes", type=int, default=10000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--timeout", type=int, default=1500, help="seconds for the data of one session")
    p.add_argument("--tw-ax25", action="append", default=[], help="a line for Tonewright's [AX25_A]")
    p.add_argument("--tw-modem", action="append", default=[], help="a line for Tonewright's [Modem]")
    p.add_argument("--dw-extra", action="append", default=[], help="a line of direwolf configuration")
    p.add_argument("--full-duplex", action="store_true",
                   help="each station hears the other while it sends (radios do not)")
    p.add_argument("--json", help="write the results here as well")
    p.add_argument("--keep", help="copy each session's logs into this folder")
    p.add_argument("--table", nargs="+", metavar="JSON", help="print the table of earlier results and stop")
    args = p.parse_args()
    if args.table:
        results = []
        for path in args.table:
            with open(path) as f:
                results += json.load(f)
        print(table(results))
        return 0
    args.build = os.path.abspath(args.build)
    args.tonewright = os.path.join(args.build, "tonewright")
    args.air_mute = os.path.join(args.build, "air_mute")
    args.bridge = os.path.join(args.build, "jack_pipe_bridge")
    for need in (args.tonewright, args.air_mute, args.bridge, DW16, shutil.which("jackd")):
        if not need or not os.path.exists(need):
            sys.exit("missing: %s" % need)
    pairs = args.pairs.split(",") if args.pairs else PAIRS
    if any(pair not in KINDS for pair in pairs):
        sys.exit("pairs: " + ", ".join(KINDS))
    specs = [(pair, modem, loss, rep) for pair in pairs for modem in MODEMS for loss in LOSSES
             for rep in range(args.repeat)]
    specs = [s for s in specs if re.search(args.only, "%s %s %d" % (s[0], s[1], int(s[2] * 100)))]
    if any("dwdev" in s[0] for s in specs):
        out = subprocess.run([DWDEV_BUILDER], capture_output=True, text=True)
        args.dwdev = os.path.join(out.stdout.strip(), "direwolf")
        if out.returncode != 0 or not os.path.exists(args.dwdev):
            sys.exit("the newer direwolf could not be built: " + out.stderr)
    # The longest first, so the parallel runs end together.
    specs.sort(key=lambda s: (s[1] != "afsk1200", -s[2]))
    results = []
    work = tempfile.mkdtemp(prefix="tw-link-servers-")
    args.servers = JackServers(min(args.servers, args.jobs), work, args.server_names)
    try:
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(run_session, i, spec, args) for i, spec in enumerate(specs)]
            # Each result as its session ends, and the file kept up to date.
            for future in as_completed(futures):
                results.append(future.result())
                print(json.dumps(results[-1]), flush=True)
                if args.json:
                    with open(args.json, "w") as f:
                        json.dump(results, f, indent=1)
    finally:
        args.servers.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(table(results))
    return 0 if all(r["ok"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
