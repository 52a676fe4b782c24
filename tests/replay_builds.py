#!/usr/bin/python3
"""Plays the same recordings natively and in the WebAssembly build and compares them frame by
frame: every reply (events: sounds, stored values, rows with their scores) and every frame's
scene (each node's place, scale, opacity and picture; a label's box, which follows text
measurement, is left out).

    replay_builds.py NATIVE_BINARY WASM_REPLAY_JS [--keep DIR]

The recordings are made here by the native build, driven headless: every mode, several seeds,
and a daily challenge (its session and the game the save keeps of it)."""

import json
import os
import sqlite3
import subprocess
import sys
import tempfile
from pathlib import Path

from tree_search import current_target, find

# name, mode (whichLevel; 0: the daily), level, seed, date, pops
CASES = [
    ("classic-1", 1, 1, 11, "2027-01-02", 25),
    ("classic-3", 1, 3, 12, "2027-01-02", 30),
    ("twister", 2, 0, 13, "2027-01-02", 25),
    ("zen-2", 3, 2, 14, "2027-01-02", 30),
    ("arcade-a", 4, 0, 15, "2027-01-02", 30),
    ("arcade-b", 4, 0, 16, "2027-01-02", 12),
    ("color-sequence", 5, 1, 17, "2027-01-02", 20),
    ("twins", 6, 0, 18, "2027-01-02", 20),
    ("daily", 0, 0, 19, "2027-01-03", 30),
]


# The score the save holds for each kept game, by its file's name.
SCORES = {}


def last_game_score(lines):
    score = None
    for line in lines:
        for e in json.loads(line).get("events", []):
            if e.get("type") in ("row", "rowChanged") and e.get("table") == "games" and "score" in e["row"]:
                score = e["row"]["score"]
    return score


class Driver:
    def __init__(self, binary, args):
        self.p = subprocess.Popen([binary, "--headless", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)

    def ask(self, command):
        self.p.stdin.write(json.dumps(command) + "\n")
        self.p.stdin.flush()
        return json.loads(self.p.stdout.readline())

    def tree(self):
        return self.ask({"cmd": "tree"})["tree"]

    def close(self):
        self.ask({"cmd": "quit"})
        self.p.stdin.close()
        return self.p.wait(timeout=60)


def tap(driver, node):
    b = node["box"]
    driver.ask({"cmd": "tap", "x": (b[0] + b[2]) / 2, "y": (b[1] + b[3]) / 2})


def record(binary, case, folder):
    name, mode, level, seed, date, pops = case
    data = folder / f"data-{name}"
    file = folder / f"{name}.jsonl"
    if mode in (5, 6):
        # Color Sequence and Twins open with a score of another mode: a save that has them.
        first = Driver(binary, ["--seed", str(seed), "--data-dir", str(data)])
        first.close()
        with sqlite3.connect(data / "progress.db") as db:
            db.executemany("INSERT OR REPLACE INTO kv(key, kind, value) VALUES(?, 'bool', 1)",
                           [("colorSeqlevel",), ("twinslevel",)])
    d = Driver(binary, ["--seed", str(seed), "--date", date, "--data-dir", str(data), "--record", str(file)])
    d.ask({"cmd": "step", "seconds": 2.5})
    if mode == 0:
        tap(d, find(d.tree(), "dailyButton"))
    else:
        tap(d, find(d.tree(), "playButton"))
        d.ask({"cmd": "step", "seconds": 1.5})
        tap(d, find(d.tree(), f"modeBalloons[{mode}]"))
        d.ask({"cmd": "step", "seconds": 1.5})
        if level:
            tap(d, find(d.tree(), f"levelBalloons[{level}]"))
    d.ask({"cmd": "step", "seconds": 0.5})
    # Twister flashes its colour before NEXT shows.
    for _ in range(40):
        nxt = find(d.tree(), "nextButton")
        if nxt and nxt.get("scaleX", 0) > 0.5:
            break
        d.ask({"cmd": "step", "seconds": 0.25})
    tap(d, find(d.tree(), "nextButton"))
    d.ask({"cmd": "step", "seconds": 1.2})
    for i in range(pops * 3):
        t = current_target(d.tree())
        if t and i % 3 == 0:
            tap(d, t)
        d.ask({"cmd": "step", "seconds": 0.05 + (i % 5) / 60})
        panel = find(d.tree(), "resultPanel")
        if panel and panel.get("scaleX", 0) != 0:
            break
    # The daily is played to its end, so that the save keeps a finished game.
    for _ in range(120 if mode == 0 else 0):
        panel = find(d.tree(), "resultPanel")
        if panel and panel.get("scaleX", 0) != 0:
            break
        d.ask({"cmd": "step", "seconds": 1})
    d.ask({"cmd": "step", "seconds": 4})
    if d.close() != 0:
        raise SystemExit(f"replay_builds: recording {name} did not end well")
    files = [file]
    db = data / "progress.db"
    kept = sqlite3.connect(db).execute("SELECT id, data, score FROM recordings ORDER BY id").fetchall() if db.exists() else []
    if mode == 0 and not kept:
        raise SystemExit(f"replay_builds: the daily game of {name} was not kept")
    for rowid, text, score in kept:
        game = folder / f"{name}-kept-{rowid}.jsonl"
        game.write_text(text)
        files.append(game)
        SCORES[game.name] = score
    return files


def frames(runner, file):
    """Every reply of a replay played frame by frame, each frame's tree after it."""
    run = subprocess.run([*runner, "--replay", str(file), "--replay-frames"], capture_output=True, text=True,
                         timeout=600)
    if run.returncode != 0:
        raise SystemExit(f"replay_builds: {' '.join(runner)} --replay {file} ended {run.returncode}:\n{run.stderr[-2000:]}")
    return run.stdout.splitlines()


def comparable(line):
    reply = json.loads(line)

    def strip(node):
        if isinstance(node, dict):
            if node.get("type") == "Label":
                node.pop("box", None)
            for child in node.get("children", []):
                strip(child)

    if "tree" in reply:
        strip(reply["tree"])
    # A log line tells what the game printed, which may differ (a font's name), not what it did.
    if "events" in reply:
        reply["events"] = [e for e in reply["events"] if e.get("type") != "log"]
    return reply


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    native, wasm = sys.argv[1], sys.argv[2]
    keep = Path(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--keep" else None
    env_assets = os.environ.get("TUNEPOP_ASSETS")
    with tempfile.TemporaryDirectory() as tmp:
        folder = keep or Path(tmp)
        folder.mkdir(parents=True, exist_ok=True)
        files = []
        for case in CASES:
            files += record(native, case, folder)
            print(f"replay_builds: recorded {case[0]}", flush=True)
        compared = 0
        for file in files:
            a = frames([native], file)
            b = frames(["node", wasm], file)
            if len(a) != len(b):
                raise SystemExit(f"replay_builds: {file.name}: {len(a)} replies natively, {len(b)} in wasm")
            for i, (x, y) in enumerate(zip(a, b)):
                if comparable(x) != comparable(y):
                    raise SystemExit(f"replay_builds: {file.name}: reply {i + 1} differs\n native: {x[:1500]}\n wasm:   {y[:1500]}")
            if file.name in SCORES and last_game_score(a) != SCORES[file.name]:
                raise SystemExit(f"replay_builds: {file.name} replays to {last_game_score(a)}, the save holds {SCORES[file.name]}")
            compared += len(a)
            print(f"replay_builds: {file.name}: {len(a)} replies alike")
        print(f"replay_builds: {len(files)} recordings, {compared} replies alike natively and in wasm")


if __name__ == "__main__":
    main()
