#!/usr/bin/python3
"""Measures the baked notes of the four sound sets, decoded as the game decodes them.

    instrument_check.py measure ASSET_DIR   every note unclipped, in tune, short, prompt, and
                                            the sets far apart in timbre at every pitch
    instrument_check.py rebake ASSET_DIR    a fresh render of the notes gives the same bytes

Prints one line a failure and a summary; exits 1 on any failure.
"""

import concurrent.futures
import hashlib
import itertools
import json
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "assets"))

import instruments  # noqa: E402

RATE = 44100
CENTS = 30.0           # the most a note may be out of tune
FUNDAMENTAL_DB = -20   # the fundamental is at least this loud against the strongest partial
APART = 1.0            # the least distance in timbre between two sets at one pitch (10 dB units)
HEADROOM = 0.9         # the highest decoded peak: 1 dB below full scale, as an mp3 of a clipped
                       # render smooths its flat tops to just below full scale


def decode(path):
    import numpy as np
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "s16le", "-ac", "1",
                          "-ar", str(RATE), "-"], stdout=subprocess.PIPE, check=True).stdout
    return np.frombuffer(pcm, np.int16).astype(float) / 32768.0


def spectrum(x, start, stop, size=1 << 18):
    import numpy as np
    seg = x[int(start * RATE):int(stop * RATE)]
    mag = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), size))
    return np.fft.rfftfreq(size, 1.0 / RATE), mag


def pitch_error(x, f0):
    """(cents off f0 of the partial nearest it, its level in dB against the strongest
    partial, the level of the strongest partial below it): the note's fundamental is f0 when
    the first is small, the second not too low and the third low."""
    import numpy as np
    freq, mag = spectrum(x, 0.02, 0.3)
    db = 20 * np.log10(mag / mag.max() + 1e-12)
    band = np.where((freq > f0 * 2 ** (-1 / 12)) & (freq < f0 * 2 ** (1 / 12)))[0]
    i = band[np.argmax(mag[band])]
    a, b, c = db[i - 1], db[i], db[i + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c else 0.0
    found = freq[i] + shift * (freq[1] - freq[0])
    below = (freq > 60) & (freq < f0 * 2 ** (-2 / 12))
    return 1200 * np.log2(found / f0), db[i], db[below].max()


def timbre(x, f0):
    """How fast the note dies away and the levels of its harmonics 2 to 6 against the
    fundamental, in units of 10 dB."""
    import numpy as np
    freq, mag = spectrum(x, 0.0, 0.3, 1 << 16)

    def level(f):
        near = (freq > f * 0.97) & (freq < f * 1.03)
        return 20 * np.log10(mag[near].max() + 1e-12) if near.any() else -200.0

    h1 = level(f0)
    harmonics = [max(-50.0, level(f0 * k) - h1) if f0 * k < 16000 else -50.0 for k in range(2, 7)]

    def rms(a, b):
        return np.sqrt(np.mean(x[int(a * RATE):int(b * RATE)] ** 2) + 1e-12)

    decay = 20 * np.log10(rms(0.3, 0.4) / rms(0.0, 0.1))
    return np.array([decay, *harmonics]) / 10.0


def measure(assets):
    import numpy as np
    recipe = json.loads((SOURCE / "assets" / "sounds.json").read_text(encoding="utf-8"))
    names = instruments.note_names(recipe)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        decoded = dict(zip(names.values(), pool.map(decode, [assets / n for n in names])))
    failures = []
    worst_cents = worst_peak = 0.0
    for (set_no, midi), x in sorted(decoded.items()):
        name = f"set {set_no} ({recipe['sets'][set_no]['name']}) note {midi}"
        f0 = 440.0 * 2 ** ((midi - 69) / 12)
        peak = np.abs(x).max()
        worst_peak = max(worst_peak, peak)
        if peak >= HEADROOM:
            failures.append(f"{name} clips: peak {peak:.3f} of full scale")
        seconds = len(x) / RATE
        if not 0.25 <= seconds <= 0.65:
            failures.append(f"{name} lasts {seconds:.2f} s")
        # a pop answers the finger at once: loud within the first 40 ms
        if np.abs(x[:int(0.04 * RATE)]).max() <= peak / 2:
            failures.append(f"{name} starts too slowly")
        cents, level, below = pitch_error(x, f0)
        worst_cents = max(worst_cents, abs(cents))
        if abs(cents) > CENTS:
            failures.append(f"{name} is {cents:+.0f} cents off")
        if level < FUNDAMENTAL_DB or below > FUNDAMENTAL_DB:
            failures.append(f"{name}: its fundamental is {level:.0f} dB, a lower partial {below:.0f} dB")
    closest = (float("inf"), None)
    low, high = recipe["range"]
    for midi in range(low, high + 1):
        f0 = 440.0 * 2 ** ((midi - 69) / 12)
        features = {s: timbre(decoded[(s, midi)], f0) for s in recipe["sets"]}
        for a, b in itertools.combinations(features, 2):
            apart = float(np.linalg.norm(features[a] - features[b]))
            closest = min(closest, (apart, (a, b, midi)))
            if apart < APART:
                failures.append(f"sets {a} and {b} sound alike at note {midi}: {apart:.2f} apart")
    for line in failures:
        print(line)
    a, b, midi = closest[1]
    print(f"{len(decoded)} notes: worst pitch {worst_cents:.1f} cents, highest peak {worst_peak:.3f} "
          f"of full scale, closest sets {a} and {b} at note {midi}, {closest[0]:.2f} apart")
    return not failures


def rebake(assets):
    import bake
    recipe = json.loads((SOURCE / "assets" / "sounds.json").read_text(encoding="utf-8"))
    with tempfile.TemporaryDirectory() as tmp:
        out, work = Path(tmp) / "out", Path(tmp) / "work"
        work.mkdir()
        with concurrent.futures.ThreadPoolExecutor(4) as threads:
            for f in bake.render_notes(recipe, out, work, threads):
                f.result()
        differ = [n for n in instruments.note_names(recipe)
                  if hashlib.md5((out / n).read_bytes()).digest() != hashlib.md5((assets / n).read_bytes()).digest()]
    for name in differ:
        print(f"{name} came out different")
    print(f"{len(instruments.note_names(recipe)) - len(differ)} notes rendered again to the same bytes")
    return not differ


if __name__ == "__main__":
    checks = {"measure": measure, "rebake": rebake}
    if len(sys.argv) != 3 or sys.argv[1] not in checks:
        sys.exit(__doc__)
    sys.exit(0 if checks[sys.argv[1]](Path(sys.argv[2])) else 1)
