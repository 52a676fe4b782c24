"""Runs played by the headless game through its driver, as recordings the server replays."""

import json
import os
import subprocess
import tempfile

FRAME = 1 / 60


def _find(node, name):
    if node.get("name") == name:
        return node
    for child in node.get("children", []):
        found = _find(child, name)
        if found:
            return found
    return None


def _centre(node):
    b = node["box"]
    return (b[0] + b[2]) / 2, (b[1] + b[3]) / 2


class Driver:
    """The game headless on a fresh save, recording what it is told."""

    def __init__(self, game, seed, record):
        self.data = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen(
            [game, "--headless", "--seed", str(seed), "--data-dir", self.data.name, "--record", record],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def send(self, command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def tree(self):
        return self.send({"cmd": "tree"})["tree"]

    def tap_named(self, name):
        x, y = _centre(_find(self.tree(), name))
        return self.send({"cmd": "tap", "x": x, "y": y})

    def close(self):
        self.send({"cmd": "quit"})
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.data.cleanup()


def _ended(reply):
    """The games row of a game that has ended in this reply (its row is there, as left, from
    the first pop on)."""
    for e in reply.get("events", []):
        if e["type"] in ("row", "rowChanged") and e.get("table") == "games" and e["row"]["outcome"] != "left":
            return e
    return None


def play_classic(game, seed, gap_frames=3, level=1, wrong_at=None, version="0.1.0"):
    """Plays Classic at a level from the splash on, popping each row's target `gap_frames`
    frames after the last pop (a wrong balloon at pop `wrong_at`), and stops at the game's
    end. Returns (recording text with `version` in its header, the games row)."""
    with tempfile.TemporaryDirectory() as d:
        record = os.path.join(d, "run.jsonl")
        g = Driver(game, seed, record)
        g.send({"cmd": "step", "seconds": 3})
        g.tap_named("playButton")
        g.send({"cmd": "step", "seconds": 1.5})
        g.tap_named("modeBalloons[1]")
        g.send({"cmd": "step", "seconds": 1.5})
        g.tap_named("levelBalloons[%d]" % level)
        g.send({"cmd": "step", "seconds": 1.5})
        g.tap_named("nextButton")
        g.send({"cmd": "step", "seconds": 1.2})
        row = None
        pops = 0
        while row is None and pops < 500:
            layer = _find(g.tree(), "balloonLayer")
            live = [b for b in layer["children"] if "tag" in b]
            targets = sorted((b for b in live if b.get("opacity") == 250), key=lambda b: b["tag"])
            if not targets:
                reply = g.send({"cmd": "step", "seconds": FRAME})
            else:
                pick = targets[0]
                if wrong_at is not None and pops == wrong_at:
                    same_row = [b for b in live if (b["tag"] - 1) // 3 == (pick["tag"] - 1) // 3 and b is not pick]
                    pick = same_row[0]
                x, y = _centre(pick)
                reply = g.send({"cmd": "tap", "x": x, "y": y})
                pops += 1
                row = _ended(reply)
                if row is None:
                    reply = g.send({"cmd": "step", "seconds": gap_frames * FRAME})
            row = row or _ended(reply)
        g.close()
        with open(record) as f:
            lines = f.read().splitlines()
    header = json.loads(lines[0])
    if version is not None:
        header["version"] = version
    lines[0] = json.dumps(header)
    return "\n".join(lines) + "\n", row["row"]


def lines_of(recording):
    return [json.loads(line) for line in recording.splitlines()]


def text_of(lines):
    return "".join(json.dumps(line) + "\n" for line in lines)
