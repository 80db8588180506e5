#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The entries are what the station meets in use: AX.25 frames as they come off
the air (APRS with a digipeater path, a connected-mode exchange, NET/ROM and
IP), AGWPE and KISS sessions as host programs write them, the settings file
the station writes with its defaults, and a short recording. Each target gets
its input in the shape its harness reads (see the comment at the top of each
*_fuzz.cpp). Run again after changing a harness's input shape; the settings
file and the recording are taken from a build of the program
(TW_BIN, default build/tonewright) when it is there.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def fcs(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def address(call, last, cbit):
    name, _, ssid = call.partition("-")
    out = bytes((ord(c) << 1) for c in name.ljust(6)[:6])
    return out + bytes([(0x80 if cbit else 0) | 0x60 | (int(ssid or 0) << 1) | (1 if last else 0)])


def frame_body(dest, src, digis=(), control=0x03, pid=0xF0, info=b"", command=True, repeated=()):
    calls = [dest, src] + list(digis)
    out = b""
    for i, c in enumerate(calls):
        cbit = (i == 0 and command) or (i == 1 and not command) or (i >= 2 and c in repeated)
        out += address(c, i == len(calls) - 1, cbit)
    out += bytes([control])
    if pid is not None:
        out += bytes([pid]) + info
    return out


def with_fcs(body):
    f = fcs(body)
    return body + bytes([f & 0xFF, f >> 8])


# ---- frames heard on the air ----
AIR = {
    "aprs_position": frame_body("APTW01", "N0CALL-9", ["WIDE1-1", "WIDE2-1"],
                                info=b"!4903.50N/07201.75W-Test 001", repeated=("WIDE1-1",)),
    "aprs_message": frame_body("APTW01", "K1REM-1", ["WIDE2-2"],
                               info=b":N0CALL-9 :hello there{01"),
    "sabm": frame_body("N0LOC", "K1REM-1", control=0x3F, pid=None),
    "ua": frame_body("K1REM-1", "N0LOC", control=0x73, pid=None, command=False),
    "iframe": frame_body("N0LOC", "K1REM-1", control=0x10, info=b"hello\r"),
    "rr": frame_body("K1REM-1", "N0LOC", control=0x21, pid=None, command=False),
    "rej": frame_body("N0LOC", "K1REM-1", control=0x49, pid=None, command=False),
    "disc": frame_body("N0LOC", "K1REM-1", control=0x53, pid=None),
    "dm": frame_body("K1REM-1", "N0LOC", control=0x1F, pid=None, command=False),
    "frmr": frame_body("K1REM-1", "N0LOC", control=0x87, pid=0x11, info=b"\x22\x33",
                       command=False),
    "netrom_nodes": frame_body("NODES", "N0NOD-1", pid=0xCF,
                               info=b"\xffNODE1 " + address("K1REM-1", False, False)[:7]
                               + b"REMOTE" + address("N0NOD-2", False, False)[:7] + b"\xc0"),
    "ip": frame_body("QST", "N0IP", pid=0xCC,
                     info=bytes.fromhex("4500001c0001000040110000c0a80001c0a80002")
                     + bytes.fromhex("0035003500080000")),
}


def kiss_escape(data):
    return data.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")


def kiss_data(channel, body, command=0x00):
    return b"\xc0" + bytes([(channel << 4) | command]) + kiss_escape(body) + b"\xc0"


def agw(kind, port=0, pid=0, frm="", to="", data=b""):
    h = bytes([port, 0, 0, 0, ord(kind), 0, pid, 0])
    h += frm.encode().ljust(10, b"\0")[:10] + to.encode().ljust(10, b"\0")[:10]
    return h + struct.pack("<II", len(data), 0) + data


def chunked(stream, size_bits, limit, handle_bit=0):
    """Cuts a stream into the harness's reads: an op byte whose low bits give
    the read's length, then the bytes; the last read is cut at the end."""
    out = b""
    step_op = (1 << size_bits) - 1
    step = limit(step_op)
    at = 0
    while at < len(stream):
        out += bytes([step_op | handle_bit]) + stream[at:at + step]
        at += step
    return out


def agw_reads(stream, second_host=False):
    return chunked(stream, 6, lambda op: op * 4 + 1, 0x40 if second_host else 0)


def kiss_reads(stream, second_host=False):
    return chunked(stream, 7, lambda op: op * 8 + 1, 0x80 if second_host else 0)


def scrambled_bits(frames, preamble=64, tail=16):
    """The bit stream the modulator sends: zeros, a flag before every frame,
    stuffed frame bits, a closing flag, zeros; scrambled by 1 + x^12 + x^17."""
    bits = [0] * preamble
    for f in frames:
        bits += [0, 1, 1, 1, 1, 1, 1, 0]
        ones = 0
        for byte in f:
            for k in range(8):
                b = (byte >> k) & 1
                bits.append(b)
                ones = ones + 1 if b else 0
                if ones == 5:
                    bits.append(0)
                    ones = 0
    bits += [0, 1, 1, 1, 1, 1, 1, 0] + [0] * tail
    reg = 0
    out = []
    for b in bits:
        s = b ^ ((reg >> 16) & 1) ^ ((reg >> 11) & 1)
        reg = ((reg << 1) | s) & 0x1FFFF
        out.append(s)
    while len(out) % 8:
        out.append(0)
    return bytes(sum(out[i + k] << k for k in range(8)) for i in range(0, len(out), 8))


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def frames_corpus():
    for name, body in AIR.items():
        write("decode_frame_fuzz", name, with_fcs(body))
        write("monitor_fuzz", name, with_fcs(body))
    # A path text on the first line, the information after it.
    write("decode_frame_fuzz", "path_and_info", b"APTW01-0,N0CALL-9,WIDE1-1,WIDE2-1\n>status")
    write("decode_frame_fuzz", "exclusions", b"N0CALL, k1rem-1 ,33,84,abc,300")


def aprs_corpus():
    # Frames the digipeater and the IGate hear, lines an APRS-IS server sends,
    # and a beacon line and a rule (the first line of an input).
    for name in ("aprs_position", "aprs_message", "iframe"):
        write("aprs_fuzz", name, with_fcs(AIR[name]))
    write("aprs_fuzz", "wide2_used", with_fcs(frame_body(
        "APRS", "N1ABC", ["K1XYZ", "WIDE2-2"], info=b">status", repeated=("K1XYZ",))))
    write("aprs_fuzz", "server_lines",
          b"# aprsc 2.1.14\nN2XYZ>APRS,TCPIP*,qAC,T2TEST::N1ABC-9  :hello{1\n"
          b"N2XYZ>APRS,NOGATE::N1ABC    :hi\n")
    write("aprs_fuzz", "beacon", b"channel=A every=10 delay=0.5 via=WIDE1-1 lat=49.05 lon=-72.02 "
          b"symbol=S# phg=5132 object=DIGI comment=Fill-in")
    write("aprs_fuzz", "rule", b"A A (WIDE|TRACE)[1-7]-[1-7] 2\nmore")


def link_corpus():
    def raw(body, channel2=False):
        f = with_fcs(body)
        return bytes([0x80 if channel2 else 0x00, len(f)]) + f
    # The harness opens links N0LOC-0<->K1REM-1 and N0LOC-1<->K2XYZ-7 via D2-3,D1-0.
    acks = raw(frame_body("N0LOC", "K1REM-1", control=0x41, pid=None, command=False))
    info = raw(frame_body("N0LOC", "K1REM-1", control=0x00, info=b"data\r"))
    incoming = raw(frame_body("N0LOC-1", "K3NEW", control=0x3F, pid=None))
    disc = raw(frame_body("N0LOC", "K1REM-1", control=0x53, pid=None))
    write("link_dispatch_fuzz", "acks_and_data", b"\x03" + acks + info + b"\x04" + disc)
    write("link_dispatch_fuzz", "incoming_connect", b"\x03" + incoming + b"\x0c\x05\x01\x04abcd")
    write("link_dispatch_fuzz", "timeouts", b"\x03" + b"\xfc" * 4 + b"\x07" + b"\x06\x00")
    write("link_dispatch_fuzz", "aprs_heard", b"\x83" + raw(AIR["aprs_position"]))


def agw_corpus():
    session = (agw("R") + agw("G") + agw("g") + agw("X", frm="N0LOC") + agw("m") + agw("k")
               + agw("M", pid=0xF0, frm="N0LOC", to="CQ", data=b"hello")
               + agw("V", pid=0xF0, frm="N0LOC", to="APTW01",
                     data=b"\x02" + b"WIDE1-1".ljust(10, b"\0") + b"WIDE2-1".ljust(10, b"\0")
                     + b"!4903.50N/07201.75W-")
               + agw("K", data=b"\x00" + AIR["aprs_message"])
               + agw("H") + agw("y") + agw("x", frm="N0LOC"))
    write("agw_client_read_fuzz", "unproto_session", b"\x00" + agw_reads(session))
    link = (agw("X", frm="N0LOC") + agw("C", frm="N0LOC", to="K1REM-1")
            + agw("D", pid=0xF0, frm="N0LOC", to="K1REM-1", data=b"hello\r")
            + agw("Y", frm="N0LOC", to="K1REM-1") + agw("d", frm="N0LOC", to="K1REM-1"))
    write("agw_client_read_fuzz", "connected_session", b"\x00" + agw_reads(link))
    via = agw("v", frm="N0LOC", to="K2XYZ-7",
              data=b"\x01" + b"RELAY".ljust(10, b"\0"))
    write("agw_client_read_fuzz", "two_hosts_channel_b",
          b"\x01" + agw_reads(agw("X", port=1, frm="N0LOC-1") + via)
          + agw_reads(agw("m") + agw("M", port=1, pid=0xF0, frm="N1X", to="CQ", data=b"b"), True))


def kiss_corpus():
    ui = AIR["aprs_position"]
    stream = (kiss_data(0, ui) + kiss_data(0, AIR["iframe"] + b"\xc0\xdb")
              + b"\xc0\x01\x1e\xc0\xc0\x02\x3f\xc0\xc0\x03\x05\xc0")
    write("kiss_client_read_fuzz", "data_and_parameters", b"\x00" + kiss_reads(stream))
    ack = b"\xc0\x0c\x12\x34" + kiss_escape(AIR["aprs_message"]) + b"\xc0"
    write("kiss_client_read_fuzz", "ack_mode_two_channels",
          b"\x01" + kiss_reads(ack + kiss_data(1, ui)) + kiss_reads(kiss_data(0, ui), True))
    write("kiss_client_read_fuzz", "split_and_return",
          b"\x00" + bytes([0x00]) + kiss_data(0, ui)[:1] + bytes([0x02])
          + kiss_data(0, ui)[1:18] + kiss_reads(kiss_data(0, ui)[18:] + b"\xc0\xff\xc0"))


# ---- FX.25: Reed-Solomon over GF(2^8), x^8+x^4+x^3+x^2+1, roots alpha^1.. ----
FX25_CODES = [  # tag, n, k
    (0xB74DB7DF8A532F3E, 255, 239), (0x26FF60A600CC8FDE, 144, 128), (0xC7DC0508F3D9B09E, 80, 64),
    (0x8F056EB4369660EE, 48, 32), (0x6E260B1AC5835FAE, 255, 223), (0xFF94DC634F1CFF4E, 160, 128),
    (0x1EB7B9CDBC09C00E, 96, 64), (0xDBF869BD2DBB1776, 64, 32), (0x3ADB0C13DEAE2836, 255, 191),
    (0xAB69DB6A543188D6, 192, 128), (0x4A4ABEC4A724B796, 128, 64)]


def gf_tables():
    exp, log = [0] * 512, [0] * 256
    x = 1
    for i in range(255):
        exp[i] = x
        log[x] = i
        x <<= 1
        if x & 0x100:
            x ^= 0x11D
    for i in range(255, 512):
        exp[i] = exp[i - 255]
    return exp, log


def rs_check(message, nroots):
    """The check bytes of a full 255-byte codeword whose first bytes are `message`."""
    exp, log = gf_tables()
    gen = [1]
    for i in range(1, nroots + 1):
        nxt = [0] * (len(gen) + 1)
        for j, c in enumerate(gen):
            nxt[j] ^= c
            if c:
                nxt[j + 1] ^= exp[log[c] + i]
        gen = nxt
    rem = [0] * nroots
    for m in message:
        f = m ^ rem[0]
        rem = rem[1:] + [0]
        if f:
            for j in range(nroots):
                if gen[j + 1]:
                    rem[j] ^= exp[log[f] + log[gen[j + 1]]]
    return bytes(rem)


def fx25_bytes(frame, nroots):
    """The tag and block an FX.25 sender puts on the air for the frame."""
    bits = [0, 1, 1, 1, 1, 1, 1, 0]
    ones = 0
    for byte in frame:
        for k in range(8):
            b = (byte >> k) & 1
            bits.append(b)
            ones = ones + 1 if b else 0
            if ones == 5:
                bits.append(0)
                ones = 0
    bits += [0, 1, 1, 1, 1, 1, 1, 0]
    need = (len(bits) + 7) // 8
    tag, n, k = min((c for c in FX25_CODES if c[1] - c[2] == nroots and c[2] >= need), key=lambda c: c[2])
    flag = [0, 1, 1, 1, 1, 1, 1, 0]
    i = 0
    while len(bits) < 8 * k:
        bits.append(flag[i % 8])
        i += 1
    data = bytes(sum(bits[8 * j + q] << q for q in range(8)) for j in range(k))
    check = rs_check(data + bytes(255 - nroots - k), nroots)
    return tag.to_bytes(8, "little") + data + check


def scramble_bytes(payload, preamble=64, tail=16):
    """Bytes sent least significant bit first without stuffing, after zeros
    and a flag, then a flag and zeros; scrambled by 1 + x^12 + x^17."""
    bits = [0] * preamble + [0, 1, 1, 1, 1, 1, 1, 0]
    for byte in payload:
        bits += [(byte >> k) & 1 for k in range(8)]
    bits += [0, 1, 1, 1, 1, 1, 1, 0] + [0] * tail
    reg = 0
    out = []
    for b in bits:
        s = b ^ ((reg >> 16) & 1) ^ ((reg >> 11) & 1)
        reg = ((reg << 1) | s) & 0x1FFFF
        out.append(s)
    while len(out) % 8:
        out.append(0)
    return bytes(sum(out[i + k] << k for k in range(8)) for i in range(0, len(out), 8))


def deframer_corpus():
    # The first byte picks the detector: 0x00 channel A's main receiver, 0x23
    # channel B's with the emphasis marks, 0x08 an additional receiver.
    aprs = with_fcs(AIR["aprs_position"])
    link = [with_fcs(AIR[n]) for n in ("sabm", "ua", "iframe", "rr")]
    write("deframer_fuzz", "aprs_main", b"\x00" + scrambled_bits([aprs]))
    write("deframer_fuzz", "link_back_to_back", b"\x23" + scrambled_bits(link))
    write("deframer_fuzz", "additional_receiver", b"\x08" + scrambled_bits([aprs, aprs]))
    # FX.25 blocks: clean, with byte errors, a tag with garbage after it, a
    # block cut short and a tag at the very end. Inputs of odd length run
    # with margins, so that erasures are tried.
    fx = fx25_bytes(aprs, 32)
    spoiled = bytearray(fx)
    for at in (9, 20, 31, 42, 60, 75, 90, 99):
        spoiled[at] ^= 0x5A
    garbage = fx[:8] + bytes((i * 37 + 11) & 0xFF for i in range(96))
    write("deframer_fuzz", "fx25_clean", b"\x00" + scramble_bytes(fx))
    write("deframer_fuzz", "fx25_16_and_64", b"\x00" + scramble_bytes(fx25_bytes(aprs, 16) + fx25_bytes(aprs, 64)))
    body = scramble_bytes(bytes(spoiled))
    write("deframer_fuzz", "fx25_errors_margins", b"\x00" + body + (b"" if len(body) % 2 else b"\x00"))
    write("deframer_fuzz", "fx25_garbage", b"\x00" + scramble_bytes(garbage))
    write("deframer_fuzz", "fx25_cut_short", b"\x00" + scramble_bytes(fx[:60], tail=0)[:-2])
    write("deframer_fuzz", "fx25_tag_at_end", b"\x00" + scramble_bytes(fx[:8], tail=0))


def tool_corpus():
    binary = os.environ.get("TW_BIN", os.path.join(HERE, "..", "build", "tonewright"))
    if not os.path.exists(binary):
        print(f"make_corpus: {binary} not built; settings file and recording not written",
              file=sys.stderr)
        return
    tmp = tempfile.mkdtemp()
    try:
        wav = os.path.join(tmp, "short.wav")
        subprocess.run([binary, "gen", "--config", os.path.join(tmp, "gen.ini"), "--seed", "3",
                        "--gap", "0", "-o", wav, "N0CALL>CQ:x"], check=True)
        with open(wav, "rb") as f:
            write("stream_format_fuzz", "short_recording.wav", f.read())
        ini = os.path.join(tmp, "station.ini")
        subprocess.run([binary, "--nogui", "--config", ini, "--audio-in", wav],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(ini, "rb") as f:
            text = f.read()
        write("ini_file_fuzz", "default_settings.ini", text)
        write("ini_file_fuzz", "edited_crlf_bom.ini",
              b"\xef\xbb\xbf; edited by hand\r\n" + text.replace(b"\n", b"\r\n")
              .replace(b"RXFreq1=9600", b"RXFreq1 = 12000.5").replace(b"Persist=128", b"Persist=300")
              + b"[Mine]\r\nkeep=\"  quoted  \"\r\n")
    finally:
        shutil.rmtree(tmp)
    # Raw stereo, and a mono WAV cut inside its data.
    write("stream_format_fuzz", "raw_stereo", struct.pack("<8h", 0, 0, 1000, -1000, 32767, -32768, 5, 6))
    mono = (b"RIFF" + struct.pack("<I", 36 + 8) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 48000, 96000, 2, 16)
            + b"data" + struct.pack("<I", 8) + struct.pack("<3h", 1, -1, 2))
    write("stream_format_fuzz", "mono_cut_short.wav", mono)


if __name__ == "__main__":
    frames_corpus()
    aprs_corpus()
    link_corpus()
    agw_corpus()
    kiss_corpus()
    deframer_corpus()
    tool_corpus()
