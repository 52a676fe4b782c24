"""The page served by tunepop-server, against a real PostgreSQL and Redis (scripts/services):
the day's daily played, sent from the page's own origin and ranked on the LEADERBOARD screen."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

import harness
from harness import ROOT, WebTest

SERVER_BINARY = None


def setUpModule():
    global SERVER_BINARY
    if harness.DESKTOP is None or harness.WEB_DIR is None:
        raise unittest.SkipTest("needs the desktop build and the page")
    SERVER_BINARY = harness.DESKTOP.parent.parent / "server" / "tunepop-server"


# Engine keys typed as a keyboard types them: (key, code, keyCode).
def keys_of(text):
    out = []
    for ch in text:
        if ch.isalpha():
            out.append((ch, "Key" + ch.upper(), ord(ch.upper())))
        elif ch.isdigit():
            out.append((ch, "Digit" + ch, ord(ch)))
        else:
            raise ValueError(ch)
    return out + [("Enter", "Enter", 13)]


class OnlineTest(WebTest):
    @classmethod
    def setUpClass(cls):
        cls.services = tempfile.mkdtemp(prefix="tunepop-services-")
        subprocess.run([str(ROOT / "scripts" / "services"), "start", cls.services], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(cls.services, "env")) as f:
            env = dict(line.split("=", 1) for line in f.read().split())
        cls.log = tempfile.NamedTemporaryFile(prefix="tunepop-server-", suffix=".log", delete=False)
        cls.server = subprocess.Popen(
            [str(SERVER_BINARY), "--listen", "127.0.0.1:0", "--database", env["database"], "--redis",
             env["redis"], "--web", str(harness.WEB_DIR), "--verifiers", "1"],
            stdout=subprocess.PIPE, stderr=cls.log, text=True)
        line = cls.server.stdout.readline()
        if "serving on" not in line:
            cls.tearDownClass()
            raise RuntimeError("tunepop-server did not start")
        cls.url = "http://127.0.0.1:%d/" % int(line.rsplit(":", 1)[1])

    @classmethod
    def tearDownClass(cls):
        if cls.server.poll() is None:
            cls.server.send_signal(signal.SIGTERM)
        cls.server.wait(60)
        cls.server.stdout.close()
        cls.log.close()
        os.unlink(cls.log.name)
        subprocess.run([str(ROOT / "scripts" / "services"), "stop", cls.services], stdout=subprocess.DEVNULL)
        shutil.rmtree(cls.services, ignore_errors=True)

    def board(self, name):
        with urllib.request.urlopen(self.url + "api/boards/" + name + "?limit=100", timeout=30) as r:
            return json.loads(r.read())

    def text(self, page, name):
        return (page.node(name) or {}).get("text", "")

    def play_daily(self, page, pops):
        """From the main screen, the day's daily: each lowest target popped in turn, `pops` of
        them at most (all in Classic, which ends only so), then the field left to run out."""
        page.tap_anchor("dailyButton")
        page.wait(lambda: page.node("nextButton") or page.node("heartBalloon"), "the daily's intro")
        if page.node("heartBalloon"):
            time.sleep(0.5)
            page.tap_box(page.node("heartBalloon"))  # Twister draws its colour first
        self.leave_intro(page)
        if page.screen() == "classic":
            pops = 1000
        popped = 0
        while popped < pops and (page.node("resultPanel") or {}).get("scaleX", 0) == 0:
            target = self.current_target(page)
            if target is None:
                time.sleep(0.02)
                continue
            page.tap_box(target)
            popped += 1
            page.wait(lambda: (self.current_target(page) or {}).get("tag") != target["tag"]
                      or (page.node("resultPanel") or {}).get("scaleX", 0) != 0, f"pop {popped}")
        page.wait(lambda: (page.node("resultPanel") or {}).get("scaleX") == 1, "the result panel", timeout=240)

    def test_the_page_plays_the_daily_sends_it_and_sees_its_rank(self):
        name = "web%d" % (os.getpid() % 100000)
        day = time.strftime("%Y-%m-%d", time.gmtime())
        page = self.page()
        page.open(self.url)
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("leaderboardButton")
        page.wait_screen("LeaderboardScreen")
        # On first use the name is asked for at once.
        page.wait(lambda: self.text(page, "nameLabel").startswith("Your name:"), "the name asked for")
        time.sleep(1.1)  # as after every change of screen here, before the first input
        for key, code, key_code in keys_of(name):
            page.key(key, code, key_code)
        page.wait(lambda: self.text(page, "nameLabel") == name and "sent" in self.text(page, "statusLabel"),
                  "the name registered")
        page.tap_box(page.node("backButton"))
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        self.play_daily(page, pops=8)
        # The run goes, is replayed by the server and ranked; the screen shows its place.
        page.tap_box(page.node("backButton"))
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("leaderboardButton")
        page.wait_screen("LeaderboardScreen")
        page.wait(lambda: self.text(page, "statusLabel") == "1 runs sent", "the run sent", timeout=60)
        place = page.wait(lambda: re.match(r"Your place: (\d+) of (\d+)", self.text(page, "placeLabel"))
                          or time.strftime("%Y-%m-%d", time.gmtime()) != day, "the daily's place", timeout=60)
        if time.strftime("%Y-%m-%d", time.gmtime()) != day:
            self.skipTest("played across UTC midnight: the screen shows the new day's board")
        top = self.board("daily/" + day)
        mine = next(e for e in top["top"] if e["name"] == name)
        self.assertEqual(int(place.group(1)), mine["rank"])
        self.assertEqual(int(place.group(2)), top["players"])
        self.assertNoConsoleErrors(page)
