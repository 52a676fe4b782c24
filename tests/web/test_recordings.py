"""Games the page keeps and the day's challenge: a record and a daily game played in the page are
kept in the save's recordings table, and the desktop build replays each to the page's score,
rows and notes; the page's challenge of a day is the driver's."""

import calendar
import json
import subprocess
import tempfile
import time
from pathlib import Path

from harness import DESKTOP, WebTest


def replay_natively(text, folder, name):
    """The desktop build's replay of a kept game: every event of every reply, in order."""
    file = Path(folder) / f"{name}.jsonl"
    file.write_text(text)
    run = subprocess.run([str(DESKTOP), "--replay", str(file)], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError(f"--replay of {name} ended {run.returncode}:\n{run.stderr[-2000:]}")
    events = []
    for line in run.stdout.splitlines():
        reply = json.loads(line)
        if not reply.get("ok"):
            raise AssertionError(f"--replay of {name}: {line[:500]}")
        events += reply.get("events", [])
    return events


def last_row(events, table):
    rows = [e["row"] for e in events if e.get("type") in ("row", "rowChanged") and e.get("table") == table]
    return rows[-1] if rows else None


GAME_COLUMNS = ("mode", "level", "song", "challenge", "score", "outcome")


class RecordingsTest(WebTest):
    def kept(self, page, challenge):
        """The page's kept recording of its last game (with this challenge, or none), once written."""
        def find():
            rows = [r for r in page.js("return Module.tunepop.tables()").get("recordings", [])
                    if r.get("challenge") == challenge]
            return max(rows, key=lambda r: r["rowid"]) if rows else None
        return page.wait(find, f"the kept recording of {challenge or 'the record'}")

    def notes(self, page):
        page.wait(lambda: page.js("return Module.tunepopAudio.startedCount()")
                  == page.js("return Module.tunepop.effectsPlayed()"), "every play to start")
        return [s["note"] for s in page.js("return Module.tunepopAudio.started()") if s["note"] >= 0]

    def assertReplaysAsPlayed(self, page, kept, folder, name):
        games = page.js("return Module.tunepop.tables()")["games"]
        game = max(games, key=lambda g: g["rowid"])
        events = replay_natively(kept["data"], folder, name)
        replayed = last_row(events, "games")
        self.assertIsNotNone(replayed, f"{name}: the replay made no game")
        self.assertEqual({c: replayed.get(c) for c in GAME_COLUMNS}, {c: game.get(c) for c in GAME_COLUMNS}, name)
        self.assertEqual((kept["score"], kept["outcome"]), (game["score"], game["outcome"]), name)
        kept_again = last_row(events, "recordings")
        self.assertEqual((kept_again["score"], kept_again["outcome"]), (kept["score"], kept["outcome"]), name)
        # The melody: a note for every pop, in the order the page played them (a rest is 0).
        replayed_notes = [e.get("pitch", 0) for e in events if e.get("type") == "sound" and "instrument" in e]
        self.assertEqual(replayed_notes, self.notes(page), name)
        return events

    def play_until_over(self, page, pops):
        """Pops the targets it sees, then taps a wrong balloon, until the result panel shows."""
        self.leave_intro(page)
        popped = 0
        deadline = time.monotonic() + 120
        while (page.node("resultPanel") or {}).get("scaleX") != 1:
            self.assertLess(time.monotonic(), deadline, "the game never ended")
            layer = page.node("balloonLayer") or {}
            live = [c for c in layer.get("children", []) if c.get("tag", 0) > 0]
            target = self.current_target(page)
            if popped < pops and target:
                page.tap_box(target)
                popped += 1
                time.sleep(0.25)
            elif popped >= pops:
                wrong = [c for c in live if c["opacity"] == 254]
                if wrong:
                    page.tap_box(wrong[0])
                time.sleep(0.5)
            else:
                time.sleep(0.05)

    def test_a_record_and_a_daily_game_played_here_replay_natively_to_what_the_page_kept(self):
        page = self.page()
        page.open()
        with tempfile.TemporaryDirectory() as folder:
            # A first Classic win is a record: kept. The page is hidden for a while mid-game:
            # the stopwatch stands, and the replay stands it just as long.
            self.enter_classic_level(page, 1)
            self.leave_intro(page)
            for pops in range(1, 26):
                target = page.wait(lambda: self.settled_target(page), f"target {pops}")
                page.tap_box(target)
                page.wait(lambda: (self.current_target(page) or {}).get("tag") != target["tag"], f"pop {pops}")
                if pops == 10:
                    page.set_hidden(True)
                    time.sleep(0.7)
                    page.set_hidden(False)
            page.wait(lambda: (page.node("resultPanel") or {}).get("scaleX") == 1, "the result panel")
            kept = self.kept(page, None)
            self.assertEqual((kept["mode"], kept["level"], kept["outcome"]), ("classic", 1, "won"))
            header = json.loads(kept["data"].split("\n", 1)[0])
            self.assertEqual(header["replay"], 2)
            self.assertEqual(header["frame"], [600, 800])
            lines = [json.loads(line) for line in kept["data"].splitlines()[1:]]
            self.assertEqual([c["cmd"] for c in lines if c["cmd"] in ("background", "foreground")],
                             ["background", "foreground"])
            events = self.assertReplaysAsPlayed(page, kept, folder, "classic")
            stored = [e["value"] for e in events if e.get("type") == "store" and e.get("key") == "ClassicHighScore1"]
            self.assertEqual(stored[-1:], [page.store()["ClassicHighScore1"]])

            # The day's challenge, in a page opened again: kept with the page's day.
            page.reload()
            page.wait_screen("MainScreen")
            day = page.js("return Module.tunepop.answer('daily')")
            time.sleep(1.1)
            page.tap_box(page.node("dailyButton"))
            page.wait(lambda: page.node("balloonLayer"), "the daily game")
            self.play_until_over(page, 8)
            challenge = f"daily:{day['date']}"
            kept = self.kept(page, challenge)
            self.assertEqual(kept["mode"], day["mode"])
            self.assertReplaysAsPlayed(page, kept, folder, "daily")
            today = [r for r in page.js("return Module.tunepop.tables()")["daily"] if r["date"] == day["date"]]
            self.assertEqual([r["best"] for r in today], [kept["score"]])
        # Taps in quick succession on a busy machine may reach the page as touches it cannot
        # cancel; Chromium says so, and the game took them all the same (the replay shows).
        errors = [e for e in page.console_errors() if "Ignored attempt to cancel a touchstart" not in e]
        self.assertEqual(errors, [])

    def test_the_pages_challenge_of_a_day_is_the_drivers(self):
        page = self.page()
        shift = None
        for date in ("2027-01-02", "2027-03-02", "2028-02-29", "2031-12-31"):
            with self.subTest(date=date):
                # The page's clock at noon UTC of that day (its frames keep their own clock).
                noon = calendar.timegm(time.strptime(date, "%Y-%m-%d")) * 1000 + 12 * 3600 * 1000
                if shift:
                    page.cdp("Page.removeScriptToEvaluateOnNewDocument", {"identifier": shift})
                shift = page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": f"""
                    (function () {{
                      var now = Date.now, by = {noon} - now.call(Date);
                      Date.now = function () {{ return now.call(Date) + by; }};
                    }})();"""})["identifier"]
                page.open()
                here = page.js("return Module.tunepop.answer('daily')")
                with tempfile.TemporaryDirectory() as save:
                    run = subprocess.run([str(DESKTOP), "--headless", "--date", date, "--data-dir", save],
                                         input=json.dumps({"cmd": "daily"}) + "\n", capture_output=True,
                                         text=True, timeout=60)
                driver = json.loads(run.stdout.splitlines()[0])
                fields = ("date", "mode", "level", "song", "seed")
                self.assertEqual({f: here[f] for f in fields}, {f: driver[f] for f in fields})
                self.assertEqual(here["date"], date)
        self.assertNoConsoleErrors(page)
