"""Sound synthesis for the bake: the effects and the rest note of each sound set, as mono
16-bit samples from sounds.json (the instruments' notes come from instruments.py).

Noise comes from seeded generators, so each bake writes the same samples.
"""

import array
import json
import math
import random
import sys
import wave


def envelope(t, length, attack, release):
    a = min(1.0, t / attack) if attack > 0 else 1.0
    r = min(1.0, max(0.0, (length - t) / release)) if release > 0 else 1.0
    return a * r


def rest(recipe, rate):
    # a barely audible soft tap, so a rest in the tune still answers the finger
    n = int(recipe["length"] * rate)
    return [math.sin(2 * math.pi * recipe["frequency"] * i / rate) * math.exp(-30.0 * i / rate)
            * envelope(i / rate, recipe["length"], 0.004, 0.03) for i in range(n)]


def click(recipe, rate):
    n = int(recipe["length"] * rate)
    rng = random.Random(recipe["seed"])
    out = []
    for i in range(n):
        t = i / rate
        tick = rng.uniform(-1, 1) * math.exp(-900.0 * t) * 0.5
        tone = math.sin(2 * math.pi * recipe["frequency"] * t) * math.exp(-recipe["decay"] * t)
        tone += 0.4 * math.sin(2 * math.pi * recipe["frequency"] * 0.5 * t) * math.exp(-recipe["decay"] * t)
        out.append((tick + tone) * envelope(t, recipe["length"], 0.0005, 0.01))
    return out


class BandPass:
    """A biquad band-pass (constant peak gain)."""

    def __init__(self, centre, q, rate):
        w = 2 * math.pi * centre / rate
        alpha = math.sin(w) / (2 * q)
        a0 = 1 + alpha
        self.b = (alpha / a0, 0.0, -alpha / a0)
        self.a = (-2 * math.cos(w) / a0, (1 - alpha) / a0)
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def __call__(self, x):
        y = self.b[0] * x + self.b[1] * self.x1 + self.b[2] * self.x2 - self.a[0] * self.y1 - self.a[1] * self.y2
        self.x2, self.x1 = self.x1, x
        self.y2, self.y1 = self.y1, y
        return y


def clap(recipe, rate):
    """Hand claps, then a rising chime: the sound of a new best."""
    n = int(recipe["length"] * rate)
    rng = random.Random(recipe["seed"])
    out = [0.0] * n
    for start in recipe["claps"]:
        bp = BandPass(1300 + rng.uniform(-150, 150), 1.1, rate)
        s0 = int(start * rate)
        for i in range(int(0.16 * rate)):
            t = i / rate
            # a clap is three fast slaps and a short tail
            env = 0.0
            for k in range(3):
                dt = t - k * 0.009
                if dt >= 0:
                    env += math.exp(-dt * (400 if k < 2 else 55))
            if s0 + i < n:
                out[s0 + i] += 2.2 * bp(rng.uniform(-1, 1)) * env
    for k, f in enumerate(recipe["chime"]):
        s0 = int((recipe["chime_start"] + k * recipe["chime_step"]) * rate)
        for i in range(n - s0):
            t = i / rate
            v = (math.sin(2 * math.pi * f * t) * math.exp(-5 * t)
                 + 0.3 * math.sin(2 * math.pi * f * 3.99 * t) * math.exp(-20 * t))
            out[s0 + i] += 0.45 * v * min(1.0, t / 0.002)
    return [v * envelope(i / rate, recipe["length"], 0.0005, 0.2) for i, v in enumerate(out)]


def error(recipe, rate):
    """A low falling buzz: a soft square wave, rounded by a low-pass."""
    out = []
    low = 0.0
    for f, length in recipe["tones"]:
        n = int(length * rate)
        phase = 0.0
        for i in range(n):
            t = i / rate
            phase += f * (1 + 0.01 * math.sin(2 * math.pi * 9 * t)) / rate
            sq = 1.0 if (phase % 1.0) < 0.5 else -1.0
            low += 0.12 * (sq - low)
            out.append(low * envelope(t, length, 0.004, 0.04))
    return out


def normalise(samples, peak_db):
    peak = max(1e-9, max(abs(v) for v in samples))
    g = 10 ** (peak_db / 20.0) / peak
    return [v * g for v in samples]


def write_wav(path, samples, rate):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        pcm = array.array("h", (max(-32767, min(32767, int(round(v * 32767)))) for v in samples))
        if sys.byteorder == "big":
            pcm.byteswap()
        w.writeframes(pcm.tobytes())


def sound_names(recipe):
    """Every sound file synthesised here."""
    return [f"sound{s}_0.mp3" for s in recipe["sets"]] + ["button_click.mp3", "clap.mp3", "error.m4a"]


def render(name, recipe):
    """The samples of one sound file, at recipe["rate"]."""
    rate = recipe["rate"]
    if name.startswith("sound") and name.endswith("_0.mp3"):
        return normalise(rest(recipe["rest"], rate), recipe["rest"]["peak_db"])
    kinds = {"button_click.mp3": ("click", click), "clap.mp3": ("clap", clap), "error.m4a": ("error", error)}
    key, make = kinds[name]
    return normalise(make(recipe[key], rate), recipe[key]["peak_db"])


if __name__ == "__main__":
    # synth.py SETTINGS.json NAME OUT.wav
    settings = json.loads(open(sys.argv[1], encoding="utf-8").read())
    write_wav(sys.argv[3], render(sys.argv[2], settings), settings["rate"])
