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


class _Headless:
    """Talk with a headless game over its driver protocol."""

    def send(self, command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def tree(self):
        return self.send({"cmd": "tree"})["tree"]

    def tap_named(self, name):
        node = _find(self.tree(), name)
        if node is None:
            return None
        x, y = _centre(node)
        return self.send({"cmd": "tap", "x": x, "y": y})


class Driver(_Headless):
    """The game headless on a fresh save, recording what it is told."""

    def __init__(self, game, seed, record):
        self.data = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen(
            [game, "--headless", "--seed", str(seed), "--data-dir", self.data.name, "--record", record],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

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


class Game(_Headless):
    """The headless game on a save of its own at its main screen, on the calendar day `date`
    (--date) when one is given, a client of `server` when one is given, the session recorded
    into the file `record` when one is given."""

    def __init__(self, game, date=None, server=None, seed=5, record=None):
        self.data = tempfile.TemporaryDirectory()
        args = [game, "--headless", "--seed", str(seed), "--data-dir", self.data.name]
        if record:
            args += ["--record", record]
        if date:
            args += ["--date", date]
        if server:
            args += ["--server", server]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.send({"cmd": "step", "seconds": 3.5})

    def play_daily(self, gap_frames=3, pops=None, pop_after_loss=False):
        """From the main screen, plays the day's daily (see play). Returns the games row."""
        self.tap_named("dailyButton")
        self.send({"cmd": "step", "seconds": 0.5})
        return self.play(gap_frames, pops, pop_after_loss)

    def play_mode(self, mode_balloon, level=None, gap_frames=3, pops=None, pop_after_loss=False):
        """From the main screen, plays a mode (at a level) of the mode selection screen."""
        self.tap_named("playButton")
        self.send({"cmd": "step", "seconds": 1.5})
        self.tap_named("modeBalloons[%d]" % mode_balloon)
        self.send({"cmd": "step", "seconds": 1.5})
        if level:
            self.tap_named("levelBalloons[%d]" % level)
            self.send({"cmd": "step", "seconds": 1.5})
        return self.play(gap_frames, pops, pop_after_loss)

    def play(self, gap_frames, pops, pop_after_loss=False):
        """Past the intro, pops the lowest target `gap_frames` frames after the last pop,
        `pops` of them at most (then lets the field run out), until the game ends, and waits
        out its result (`pop_after_loss`: one more pop in the pause after a loss, which still
        counts). Returns the games row."""
        if _find(self.tree(), "heartBalloon") is not None:
            self.tap_named("heartBalloon")  # Twister's colour is drawn first
            self.send({"cmd": "step", "seconds": 6})
        self.tap_named("nextButton")
        self.send({"cmd": "step", "seconds": 1.5})
        row, popped = None, 0
        for _ in range(20000):
            layer = _find(self.tree(), "balloonLayer")
            targets = sorted((b for b in layer["children"] if "tag" in b and b.get("opacity") == 250),
                             key=lambda b: b["tag"])
            if targets and (pops is None or popped < pops):
                x, y = _centre(targets[0])
                row = _ended(self.send({"cmd": "tap", "x": x, "y": y}))
                popped += 1
                reply = self.send({"cmd": "step", "seconds": gap_frames * FRAME})
            else:
                # Done popping, the field runs out (or Zen's countdown) in longer steps.
                done = pops is not None and popped >= pops
                reply = self.send({"cmd": "step", "seconds": (10 if done else 1) * FRAME})
            row = row or _ended(reply)
            if row:
                break
        if pop_after_loss:
            self.send({"cmd": "step", "seconds": 0.5})
            layer = _find(self.tree(), "balloonLayer")
            x, y = _centre(min((b for b in layer["children"] if b.get("opacity") == 250), key=lambda b: b["tag"]))
            for e in self.send({"cmd": "tap", "x": x, "y": y}).get("events", []):
                if e["type"] in ("row", "rowChanged") and e.get("table") == "games":
                    row = e
        self.send({"cmd": "step", "seconds": 4})
        return row["row"]

    def kept_recording(self):
        """The newest game kept in the save's recordings (its text)."""
        kept = self.send({"cmd": "store"})["tables"].get("recordings", [])
        return max(kept, key=lambda r: r["rowid"])["data"]

    def quit(self):
        """Ends the game; its stderr."""
        self.send({"cmd": "quit"})
        self.proc.stdin.close()
        err = self.proc.stderr.read()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return err

    def close(self):
        err = self.quit()
        self.data.cleanup()
        return err
