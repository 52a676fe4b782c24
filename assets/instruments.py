"""Notes of the four sound sets, rendered from a General MIDI SoundFont by FluidSynth.

Every note of every set goes into one MIDI file, one after another with room for its tail, so
FluidSynth reads and decodes the SoundFont once. The render is then cut into notes: the quiet
lead-in dropped, the tail faded, each note scaled to one peak. Pure Python, so the bake needs
no module beyond the standard library.
"""

import array
import math
import struct
import subprocess
import sys
import wave

TICKS_PER_SECOND = 960  # 480 ticks a beat at the default 120 beats a minute


def note_names(recipe):
    """{file name: (set, MIDI note)} of every rendered note: the scale notes under their
    numbers in the sound set, every other semitone of the range under its MIDI number."""
    scale = {midi: number for number, midi in recipe["notes"].items()}
    low, high = recipe["range"]
    names = {}
    for set_no in recipe["sets"]:
        for midi in range(low, high + 1):
            if midi in scale:
                names[f"sound{set_no}_{scale[midi]}.mp3"] = (set_no, midi)
            else:
                names[f"notes/sound{set_no}_m{midi}.mp3"] = (set_no, midi)
    return names


def _vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def _schedule(recipe):
    """[(set, MIDI note, onset in seconds)], in the order they sound."""
    low, high = recipe["range"]
    spacing = recipe["render"]["spacing"]
    order = []
    for set_no in recipe["sets"]:
        for midi in range(low, high + 1):
            order.append((set_no, midi, (len(order) + 1) * spacing))
    return order


def midi_file(recipe):
    """A type 0 Standard MIDI File playing every note of every set, each set on its own
    channel with its own program."""
    events = []  # (tick, order, bytes)
    hold = recipe["render"]["hold"]
    for channel, (set_no, instrument) in enumerate(recipe["sets"].items()):
        events.append((0, 0, bytes([0xC0 | channel, instrument["program"]])))
    for set_no, midi, onset in _schedule(recipe):
        channel = list(recipe["sets"]).index(set_no)
        velocity = recipe["sets"][set_no].get("velocity", 100)
        start = round(onset * TICKS_PER_SECOND)
        events.append((start, 2, bytes([0x90 | channel, midi, velocity])))
        events.append((start + round(hold * TICKS_PER_SECOND), 1, bytes([0x80 | channel, midi, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    now = 0
    for tick, _, data in events:
        track += _vlq(tick - now) + data
        now = tick
    # a second of silence after the last note, so its tail is rendered too
    track += _vlq(TICKS_PER_SECOND) + b"\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_SECOND // 2)
    return header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def render(recipe, midi_path, wav_path, run):
    """FluidSynth renders the MIDI file to a WAV: no reverb or chorus, so a note is only its
    instrument, and a fixed gain well below clipping."""
    with open(midi_path, "wb") as f:
        f.write(midi_file(recipe))
    run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", str(recipe["render"]["gain"]),
         "-r", str(recipe["rate"]), "-F", str(wav_path), recipe["soundfont"], str(midi_path)])


def _read(wav_path):
    """(samples, channels) of a 16-bit WAV."""
    with wave.open(str(wav_path), "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError(f"{wav_path}: expected 16-bit samples")
        channels, frames = w.getnchannels(), w.readframes(w.getnframes())
    samples = array.array("h")
    samples.frombytes(frames)
    if sys.byteorder == "big":
        samples.byteswap()
    return samples, channels


def _mono(samples, channels, first, count):
    """count frames from frame first, the channels summed."""
    part = samples[first * channels:(first + count) * channels]
    if channels == 1:
        return part
    mixed = [0] * count
    for c in range(channels):
        mixed = [a + b for a, b in zip(mixed, part[c::channels])]
    return mixed


def cut(recipe, wav_path):
    """{(set, MIDI note): samples in -1..1} of every note in the render."""
    rate = recipe["rate"]
    shape = recipe["render"]
    samples, channels = _read(wav_path)
    longest, fade = int(shape["length"] * rate), int(shape["fade"] * rate)
    notes = {}
    for set_no, midi, onset in _schedule(recipe):
        first = int(onset * rate)
        # a little more than the longest note, room for the quiet lead-in of a slow attack
        window = _mono(samples, channels, first, longest + rate // 10)
        peak = max(1, max(window), -min(window))
        # the note starts where it first rises out of the silence before it
        start = next((i for i, v in enumerate(window) if abs(v) > peak * shape["onset"]), 0)
        body = window[start:start + longest]
        # and ends where it has died away, or at the longest a note may ring
        quiet = peak * shape["tail"]
        end = len(body)
        while end > 0 and abs(body[end - 1]) <= quiet:
            end -= 1
        body = body[:max(end, fade)]
        n = len(body)
        peak = max(1, max(body), -min(body))
        g = 10 ** (recipe["peak_db"] / 20.0) / peak
        out = [v * g for v in body]
        for i in range(max(0, n - fade), n):
            # a raised-cosine fade, so the cut makes no click
            out[i] *= 0.5 - 0.5 * math.cos(math.pi * (n - i) / fade)
        notes[(set_no, midi)] = out
    return notes
