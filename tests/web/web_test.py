#!/usr/bin/python3
"""The browser build in a real headless Chromium, driven through the DevTools protocol.

    web_test.py BUILD_WEB_DIR DESKTOP_BINARY [unittest options]

The page is served from 127.0.0.1 by scripts/web_serve.py; every test gets a browser with a
fresh profile (so a fresh IndexedDB). Touches are DevTools touch events; what the game shows
is read from the page's test hooks (the node tree and the store, as the headless driver
gives them). The game runs on the page's own clock here, so the tests wait for states, never
for fixed times, except where a span of time is the point (a hidden page, a pause).
"""

import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from PIL import Image, ImageChops, ImageStat
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
WEB_DIR = None
DESKTOP = None
SERVER = None
BASE_URL = None

DESIGN_W, DESIGN_H = 768, 1024
SCREENS = {"SplashScreen", "MainScreen", "LevelScreen", "subLevelScreen", "ExitPopup", "StatisticsScreen",
           "SongScreen", "classic", "zen", "ArcadeMode", "ColorSequence", "TwisterMode", "Twins"}


class Server:
    """scripts/web_serve.py on a build folder; port 0 takes a free one."""

    def __init__(self, folder, port=0):
        self.process = subprocess.Popen([sys.executable, str(ROOT / "scripts" / "web_serve.py"), str(folder),
                                         "--port", str(port)], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if "http://" not in line:
            raise RuntimeError(f"the page server did not start: {line!r}")
        self.url = line[line.index("http://"):].strip()
        self.port = int(self.url.rstrip("/").rsplit(":", 1)[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.process.stdout.close()


def start_server():
    global SERVER, BASE_URL
    SERVER = Server(WEB_DIR)
    BASE_URL = SERVER.url


def stop_server():
    if SERVER:
        SERVER.stop()


def stamped_copy(folder, label):
    """A second build of the same program in its own folder, told apart by its version."""
    shutil.copytree(WEB_DIR, folder, ignore=shutil.ignore_patterns("tree"))
    packs = []
    for pack in json.loads((Path(folder) / "build.json").read_text()).get("packs", []):
        packs += ["--pack" if pack["wait"] else "--last-pack", pack["name"]]
    subprocess.run(["/usr/bin/python3", str(ROOT / "engine" / "web" / "stamp.py"), "--source",
                    str(ROOT / "engine" / "web"), "--out", str(folder), "--icons", str(folder), "--label", label]
                   + packs, check=True, capture_output=True)
    return json.loads((Path(folder) / "build.json").read_text())["version"]


def find(node, name):
    if not node:
        return None
    if node.get("name") == name:
        return node
    for child in node.get("children", []):
        hit = find(child, name)
        if hit:
            return hit
    return None


def has_class(node, cls):
    return bool(node) and (node.get("class") == cls or any(has_class(c, cls) for c in node.get("children", [])))


class Page:
    """One browser with one tab on the game's page."""

    def __init__(self, width=600, height=800, scale=1, refuse_storage=False, autoplay=True, extra_args=()):
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        args = ["--headless=new", "--enable-unsafe-swiftshader", "--use-angle=swiftshader",
                "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "--disable-backgrounding-occluded-windows", f"--window-size={width},{height}"]
        if autoplay:
            args.append("--autoplay-policy=no-user-gesture-required")
        args += list(extra_args)
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        for a in args:
            options.add_argument(a)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                       options=options)
        self.logs = []
        self.metrics(width, height, scale)
        if refuse_storage:
            # As a private window does: IndexedDB is there but refuses to open.
            self.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": """
                Object.defineProperty(window, 'indexedDB', {configurable: true, get: function () {
                  return {open: function () { throw new DOMException('The user denied permission', 'SecurityError'); }};
                }});"""})
        # Links are noted, not followed: a second tab would take the input from this one.
        self.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__opened = [];
            window.open = function (url, target, features) { window.__opened.push([url, target, features]); return null; };"""})
        # Hidden and shown on demand: a headless tab is never really hidden.
        self.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__hidden = false;
            Object.defineProperty(document, 'hidden', {configurable: true, get: function () { return window.__hidden; }});
            Object.defineProperty(document, 'visibilityState', {configurable: true,
              get: function () { return window.__hidden ? 'hidden' : 'visible'; }});"""})

    def cdp(self, command, params=None):
        return self.driver.execute_cdp_cmd(command, params or {})

    def metrics(self, width, height, scale, mobile=False):
        self.cdp("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": mobile})

    def phone(self, landscape=False):
        """A phone of 412 x 915 CSS pixels at 2.625 device pixels each, with touch."""
        w, h = (915, 412) if landscape else (412, 915)
        self.metrics(w, h, 2.625, mobile=True)
        self.cdp("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})

    def page_png(self):
        import base64
        shot = self.cdp("Page.captureScreenshot", {"format": "png"})
        return Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def open(self, url=None, timeout=20):
        started = time.monotonic()
        self.driver.get(url or BASE_URL)
        self.wait(lambda: self.js("return !!(window.Module && Module.tunepop && Module.tunepop.firstFrameAt())"),
                  "the first frame", timeout)
        return time.monotonic() - started

    def reload(self):
        self.collect_logs()
        self.driver.refresh()
        self.wait(lambda: self.js("return !!(window.Module && Module.tunepop && Module.tunepop.firstFrameAt())"),
                  "the first frame after the reload")

    def offline_ready(self):
        """Waits for the service worker to be in charge, its cache complete; its version."""
        return self.wait(lambda: self.driver.execute_async_script("""
            var done = arguments[arguments.length - 1];
            navigator.serviceWorker.getRegistration().then(function (r) {
              if (!r || !r.active || r.active.state !== 'activated') return done(null);
              navigator.serviceWorker.addEventListener('message', function (e) { done(e.data.version); },
                                                       {once: true});
              r.active.postMessage('version');
            }).catch(function () { done(null); });"""), "the service worker")

    def caches(self):
        return self.driver.execute_async_script(
            "var done = arguments[arguments.length - 1]; caches.keys().then(done);")

    def close(self):
        self.collect_logs()
        self.driver.quit()

    def collect_logs(self):
        try:
            self.logs += self.driver.get_log("browser")
        except Exception:  # noqa: BLE001 - a closed browser has no more lines
            pass

    def console_errors(self):
        self.collect_logs()
        return [e["message"] for e in self.logs if e["level"] == "SEVERE"]

    def console_text(self):
        self.collect_logs()
        return "\n".join(e["message"] for e in self.logs)

    def wait(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.03)
        raise AssertionError(f"timed out waiting for {what}; console:\n{self.console_text()[-3000:]}")

    # What the game shows.
    def tree(self):
        return self.js("return Module.tunepop.tree()")

    def store(self):
        return self.js("return Module.tunepop.store()")

    def screen(self):
        tree = self.tree()
        kids = tree.get("children", []) if tree else []
        return kids[0].get("class", "") if kids else ""

    def wait_screen(self, name, timeout=20):
        self.wait(lambda: self.screen() == name, f"the screen {name}", timeout)

    def node(self, name):
        return find(self.tree(), name)

    # Touches, in design units (GL orientation) turned into the page's CSS pixels.
    def canvas_rect(self):
        return self.js("var r = document.getElementById('canvas').getBoundingClientRect();"
                       "return [r.left, r.top, r.width, r.height];")

    def to_page(self, x, y):
        left, top, w, h = self.canvas_rect()
        return left + x / DESIGN_W * w, top + (1 - y / DESIGN_H) * h

    def touch(self, kind, points):
        self.cdp("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})

    def tap(self, x, y):
        px, py = self.to_page(x, y)
        self.touch("touchStart", [{"x": px, "y": py, "id": 1}])
        self.touch("touchEnd", [])

    def tap_anchor(self, name):
        """Taps where a child of the screen layer stands (its anchor, through the layer's squeeze)."""
        tree = self.tree()
        layer = tree["children"][0]
        node = find(tree, name)
        assert node, f"no node {name} on {layer.get('class')}"
        box = layer["box"]
        self.tap(box[0] + node["x"] * (box[2] - box[0]) / DESIGN_W, box[1] + node["y"] * (box[3] - box[1]) / DESIGN_H)

    def tap_box(self, node):
        box = node["box"]
        self.tap((box[0] + box[2]) / 2, (box[1] + box[3]) / 2)

    def key(self, key, code, key_code):
        for kind in ("rawKeyDown", "keyUp"):
            self.cdp("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": code,
                                                "windowsVirtualKeyCode": key_code, "nativeVirtualKeyCode": key_code})

    def set_hidden(self, hidden):
        self.js("window.__hidden = arguments[0]; document.dispatchEvent(new Event('visibilitychange'));", hidden)

    def canvas_png(self):
        left, top, w, h = self.canvas_rect()
        shot = self.cdp("Page.captureScreenshot", {"format": "png", "clip": {"x": left, "y": top, "width": w,
                                                                               "height": h, "scale": 1}})
        import base64
        return Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB")


def driver_note_file(sound_set, midi):
    """The file the headless driver names for a note: the eight notes of the scale C4 to C5
    are the set's own, every other pitch is in notes/."""
    scale = [60, 62, 64, 65, 67, 69, 71, 72]
    if midi in scale:
        return f"sound{sound_set}_{scale.index(midi) + 1}.mp3"
    return f"notes/sound{sound_set}_m{midi}.mp3"


def desktop_screenshot(seconds, path):
    """The desktop's software renderer's picture of the game after `seconds` of play."""
    proc = subprocess.run([str(DESKTOP), "--headless", "--seed", "1"], input="\n".join([
        json.dumps({"cmd": "step", "seconds": seconds}),
        json.dumps({"cmd": "screenshot", "path": str(path)}),
        json.dumps({"cmd": "quit"})]) + "\n", capture_output=True, text=True, timeout=60)
    replies = [json.loads(line) for line in proc.stdout.splitlines()]
    assert all(r.get("ok") for r in replies), replies
    return Image.open(path).convert("RGB")


def difference(a, b):
    """Mean absolute difference per channel, 0 to 255."""
    return sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3


class WebTest(unittest.TestCase):
    def setUp(self):
        self.pages = []

    def tearDown(self):
        for page in self.pages:
            page.close()

    def page(self, **kwargs):
        page = Page(**kwargs)
        self.pages.append(page)
        return page

    def assertNoConsoleErrors(self, page):
        self.assertEqual(page.console_errors(), [])

    # Menus as a finger goes through them.
    def enter_classic_level(self, page, level):
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("playButton")
        page.wait_screen("LevelScreen")
        # The mode balloons take taps once they have grown in.
        page.wait(lambda: (page.node("modeBalloons[1]") or {}).get("scaleX", 0) >= 0.55, "the mode balloons")
        time.sleep(1.1)
        page.tap_anchor("modeBalloons[1]")
        page.wait_screen("subLevelScreen")
        page.wait(lambda: (page.node(f"levelBalloons[{level}]") or {}).get("scaleX", 0) >= 0.6, "the level balloons")
        time.sleep(1.1)
        page.tap_anchor(f"levelBalloons[{level}]")
        page.wait_screen("classic")

    def current_target(self, page):
        layer = page.node("balloonLayer")
        targets = [c for c in (layer or {}).get("children", []) if c.get("tag", 0) > 0 and c["opacity"] == 250]
        return min(targets, key=lambda c: c["tag"]) if targets else None

    def leave_intro(self, page):
        page.wait(lambda: (page.node("nextButton") or {}).get("scaleX", 0) == 1, "the next button")
        time.sleep(0.3)
        page.tap_box(page.node("nextButton"))

    def win_classic(self, page):
        self.leave_intro(page)
        pops = 0
        for pops in range(1, 26):
            target = page.wait(lambda: self.current_target(page), f"target {pops}")
            page.tap_box(target)
            page.wait(lambda: (self.current_target(page) or {}).get("tag") != target["tag"], f"pop {pops}")
        page.wait(lambda: (page.node("resultPanel") or {}).get("scaleX") == 1, "the result panel")
        self.assertEqual(pops, 25)
        self.assertEqual(page.node("failedLabel")["scaleX"], 0)

    def test_first_frame_is_drawn_as_the_desktop_draws_it(self):
        page = self.page(width=DESIGN_W, height=DESIGN_H)
        page.open()
        self.assertEqual(page.canvas_rect(), [0, 0, DESIGN_W, DESIGN_H])
        page.wait_screen("MainScreen")
        # The main screen once its entrance has settled, on both renderers.
        page.wait(lambda: page.js("return performance.now()") - page.js("return Module.tunepop.firstFrameAt()") > 3500,
                  "the main screen to settle", 30)
        web = page.canvas_png()
        self.assertEqual(web.size, (DESIGN_W, DESIGN_H))
        colours = web.getcolors(1 << 20)
        self.assertTrue(colours is None or len(colours) > 1000, "the frame is blank")
        with tempfile.TemporaryDirectory() as tmp:
            desktop = desktop_screenshot(5.5, Path(tmp) / "desktop.png")
        self.assertEqual(desktop.size, web.size)
        self.assertLess(difference(web, desktop), 8)
        # A different screen is far from it: the measure can tell.
        self.assertGreater(difference(web, Image.new("RGB", web.size, (201, 211, 222))), 8)
        self.assertNoConsoleErrors(page)

    def test_a_lost_webgl_context_comes_back_with_every_picture_and_taps_still_play(self):
        page = self.page(width=DESIGN_W, height=DESIGN_H)
        page.open()
        page.wait_screen("MainScreen")
        page.wait(lambda: page.js("return performance.now()") - page.js("return Module.tunepop.firstFrameAt()") > 3500,
                  "the main screen to settle", 30)
        before = page.canvas_png()
        page.js("var c = document.getElementById('canvas');"
                "window.__gl = (c.getContext('webgl2') || c.getContext('webgl')).getExtension('WEBGL_lose_context');"
                "window.__gl.loseContext();")
        page.wait(lambda: page.js("var c = document.getElementById('canvas');"
                                  "return (c.getContext('webgl2') || c.getContext('webgl')).isContextLost()"),
                  "the context to be lost")
        time.sleep(0.5)
        page.js("window.__gl.restoreContext();")
        # The same picture as before, not a blank or half-drawn canvas.
        page.wait(lambda: difference(page.canvas_png(), before) < 4, "the main screen drawn again", 10)
        after = page.canvas_png()
        colours = after.getcolors(1 << 20)
        self.assertTrue(colours is None or len(colours) > 1000, "the frame is blank")
        page.tap_anchor("playButton")
        page.wait_screen("LevelScreen")
        self.assertNoConsoleErrors(page)

    def test_frame_fits_the_viewport_at_the_device_pixel_ratio(self):
        cases = [  # viewport, pixel ratio -> canvas CSS rect
            ((600, 800), 1, [0, 0, 600, 800]),
            ((1000, 800), 1, [200, 0, 600, 800]),
            ((400, 900), 2, [0, 183, 400, 533]),
        ]
        page = self.page(width=600, height=800)
        page.open()
        for (w, h), scale, rect in cases:
            with self.subTest(viewport=(w, h), scale=scale):
                page.metrics(w, h, scale)
                page.wait(lambda: [round(v) for v in page.canvas_rect()] == rect, f"the fit {rect}")
                # Drawn at the device's pixels, and the game's view follows.
                page.wait(lambda: page.js("var c = document.getElementById('canvas'); return [c.width, c.height];") ==
                          [rect[2] * scale, rect[3] * scale], "the canvas at the pixel ratio")
        self.assertNoConsoleErrors(page)

    def test_touch_through_the_menus_win_classic_and_keep_it_over_a_reload(self):
        page = self.page()
        page.open()
        self.enter_classic_level(page, 1)
        self.win_classic(page)
        ticks = page.store()["ClassicHighScore1"]
        self.assertLess(ticks, 1000)
        self.assertEqual(page.store()["classicinter"], 2)
        self.assertGreater(page.js("return Module.tunepop.effectsPlayed()"), 25)
        self.assertEqual(page.js("return Module.tunepop.audioState()"), "running")
        # Back to the level selection: the record is on level 1's balloon.
        page.tap_box(page.node("backButton"))
        page.wait_screen("subLevelScreen")
        page.wait(lambda: (page.node("bestValueLabels[1]") or {}).get("text") == f"{ticks}''", "the record shown")
        # The page closed and opened again keeps the record and level 2 open.
        page.reload()
        self.assertEqual(page.js("return Module.tunepop.storage()"), "ready")
        self.assertIsNone(page.node("saveNotice"))
        self.assertEqual(page.store()["ClassicHighScore1"], ticks)
        self.assertEqual(page.store()["classicinter"], 2)
        self.enter_classic_level(page, 1)
        time.sleep(0.5)
        # Escape is the back key: out of the level to its selection.
        page.key("Escape", "Escape", 27)
        page.wait_screen("subLevelScreen")
        page.wait(lambda: (page.node("bestValueLabels[1]") or {}).get("text") == f"{ticks}''", "the record shown")
        time.sleep(1.1)
        page.tap_anchor("levelBalloons[2]")
        page.wait_screen("classic")
        self.assertNoConsoleErrors(page)

    def test_settings_marks_and_the_record_of_games_stay_over_a_reload(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        time.sleep(0.3)
        page.tap_box(page.node("settingsButton"))
        page.wait(lambda: page.node("marksSwitch"), "the settings panel")
        time.sleep(0.3)
        page.tap_box(page.node("marksSwitch"))
        page.wait(lambda: page.store().get("ColorMarks") is True, "the marks switch stored")
        page.tap_box(page.node("closeButton"))
        page.wait(lambda: page.node("settingsPanel") is None and page.node("marksSwitch") is None, "the panel closed")
        self.enter_classic_level(page, 1)
        self.win_classic(page)
        games = page.js("return Module.tunepop.tables()")["games"]
        self.assertEqual(len(games), 1)
        self.assertEqual((games[0]["mode"], games[0]["level"], games[0]["outcome"]), ("classic", 1, "won"))
        self.assertEqual(games[0]["score"], page.store()["ClassicHighScore1"])
        # Closed and opened again: the switch and the game are still there, and the balloons
        # wear their marks.
        page.reload()
        self.assertEqual(page.js("return Module.tunepop.tables()")["games"], games)
        self.assertIs(page.store()["ColorMarks"], True)
        self.enter_classic_level(page, 1)
        self.leave_intro(page)
        target = page.wait(lambda: self.current_target(page), "the first row")
        marks = [c for c in target.get("children", []) if c.get("name") == "colorMark"]
        self.assertEqual(len(marks), 1)
        self.assertEqual(marks[0]["image"], "mark-" + target["image"].split("-")[1])
        self.assertNoConsoleErrors(page)

    def test_a_hidden_page_pauses_the_stopwatch(self):
        page = self.page()
        page.open()
        self.enter_classic_level(page, 1)
        self.leave_intro(page)
        page.wait(lambda: self.current_target(page), "the first row")
        page.tap_box(self.current_target(page))
        shown = lambda: page.node("timerLabel")["text"]  # noqa: E731
        page.wait(lambda: shown() not in ("0", "0''"), "the stopwatch to run")
        page.set_hidden(True)
        before = shown()
        time.sleep(2.5)  # more than three ticks of 0.7 s
        self.assertEqual(shown(), before)
        page.set_hidden(False)
        page.wait(lambda: shown() != before, "the stopwatch to go on")
        self.assertNoConsoleErrors(page)

    def test_with_storage_refused_the_game_plays_on_for_the_session(self):
        page = self.page(refuse_storage=True)
        page.open()
        self.assertEqual(page.js("return Module.tunepop.storage()"), "session")
        lines = [m for m in page.console_text().splitlines() if "keeps no storage" in m]
        self.assertEqual(len(lines), 1, page.console_text())
        # The player is told, as on a desktop whose save cannot be written.
        page.wait_screen("MainScreen")
        self.assertIsNotNone(page.node("saveNotice"))
        self.enter_classic_level(page, 1)
        self.win_classic(page)
        self.assertLess(page.store()["ClassicHighScore1"], 1000)
        # Nothing more is said about it however often the game saves.
        lines = [m for m in page.console_text().splitlines() if "storage" in m]
        self.assertEqual(len(lines), 1, page.console_text())
        self.assertNoConsoleErrors(page)

    def test_a_full_storage_shows_the_notice_once_and_the_next_save_that_lands_clears_it(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        self.assertIsNone(page.node("saveNotice"))
        # The browser's storage is full from now on.
        page.js("""window.__put = IDBObjectStore.prototype.put;
                   IDBObjectStore.prototype.put = function () {
                     throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
                   };""")
        self.enter_classic_level(page, 1)
        self.win_classic(page)
        best = page.store()["ClassicHighScore1"]
        self.assertLess(best, 1000)
        page.wait(lambda: page.node("saveNotice"), "the notice")
        lines = [m for m in page.console_text().splitlines() if "cannot be written to this browser" in m]
        self.assertEqual(len(lines), 1, page.console_text())
        self.assertIn("quota has been exceeded", lines[0])
        # Room again: the next save lands, the notice goes, and the record is kept.
        page.js("IDBObjectStore.prototype.put = window.__put;")
        page.tap_box(page.node("replayButton"))
        page.wait(lambda: (page.node("resultPanel") or {}).get("scaleX") == 0, "the replay")
        self.win_classic(page)
        page.wait(lambda: page.node("saveNotice") is None, "the notice to go")
        page.reload()
        self.assertLessEqual(page.store()["ClassicHighScore1"], best)
        self.assertNoConsoleErrors(page)

    IDB_FILES = """
        var done = arguments[arguments.length - 1];
        var req = indexedDB.open('/progress');
        req.onerror = function () { done(null); };
        req.onsuccess = function () {
          var files = {};
          var cursor = req.result.transaction('FILE_DATA').objectStore('FILE_DATA').openCursor();
          cursor.onsuccess = function (e) {
            var c = e.target.result;
            if (!c) { req.result.close(); done(files); return; }
            var bytes = c.value.contents;
            files[c.key] = bytes ? Array.from(bytes.subarray(0, 16)) : null;
            c.continue();
          };
        };"""

    def test_an_unreadable_stored_file_is_set_aside_and_the_game_starts_afresh(self):
        page = self.page()
        page.open()
        page.wait(lambda: "/progress/progress.db" in (page.driver.execute_async_script(self.IDB_FILES) or {}),
                  "the store in IndexedDB")
        # With the game closed (a page of the same site without it), the stored file is replaced by
        # something that is not a database, as a broken write would leave it.
        page.driver.get(BASE_URL + "no-game-here")
        page.driver.execute_async_script("""
            var done = arguments[arguments.length - 1];
            var req = indexedDB.open('/progress');
            req.onsuccess = function () {
              var tx = req.result.transaction('FILE_DATA', 'readwrite');
              var junk = new TextEncoder().encode('this is not a database '.repeat(100));
              var files = tx.objectStore('FILE_DATA');
              files.put({timestamp: new Date(), mode: 33188, contents: junk}, '/progress/progress.db');
              files.delete('/progress/progress.db-wal');
              tx.oncomplete = function () { req.result.close(); done(true); };
            };""")
        page.collect_logs()
        page.logs = []  # the stand-in page's own 404
        page.open()
        self.assertIn("is unreadable", page.console_text())
        self.assertTrue(page.store()["IsAppInstallFirstTime"])
        sqlite = list(b"SQLite format 3\0")
        junk = list(b"this is not a da")

        def stored():
            files = page.driver.execute_async_script(self.IDB_FILES) or {}
            aside = [v for k, v in files.items() if k.startswith("/progress/progress.db.unreadable-")]
            return files.get("/progress/progress.db") == sqlite and aside == [junk]
        page.wait(stored, "a fresh store beside the file set aside")
        self.assertNoConsoleErrors(page)

    def test_a_second_finger_is_ignored_while_one_is_down(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        play = page.node("playButton")
        box = play["box"]
        other = page.to_page(100, 100)
        px, py = page.to_page((box[0] + box[2]) / 2, (box[1] + box[3]) / 2)
        # A finger held on the empty corner; a second one taps the play button meanwhile.
        page.touch("touchStart", [{"x": other[0], "y": other[1], "id": 1}])
        page.touch("touchStart", [{"x": other[0], "y": other[1], "id": 1}, {"x": px, "y": py, "id": 2}])
        page.touch("touchEnd", [{"x": other[0], "y": other[1], "id": 1}])
        page.touch("touchEnd", [])
        time.sleep(0.5)
        self.assertEqual(page.screen(), "MainScreen")
        # One finger alone does press it.
        page.tap_box(play)
        page.wait_screen("LevelScreen")

    def test_store_links_share_the_page_and_ads_only_log(self):
        cases = [  # what the browser has -> how the link goes
            ("window.__shared = []; navigator.share = function (d) { window.__shared.push(d); return Promise.resolve(); };",
             "shared"),
            ("window.__shared = []; navigator.share = undefined; Object.defineProperty(navigator, 'clipboard', "
             "{configurable: true, value: {writeText: function (t) { window.__shared.push({url: t}); "
             "return Promise.resolve(); }}});", "copied"),
        ]
        for shim, how in cases:
            with self.subTest(how=how):
                page = self.page()
                page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": shim})
                page.open()
                page.wait_screen("MainScreen")
                time.sleep(1.1)
                for button in ("shareButton", "moreAppsButton"):
                    page.tap_box(page.node(button))
                    time.sleep(0.3)
                page.wait(lambda: page.js("return window.__shared.length") == 2, "the page's link to be " + how)
                for shared in page.js("return window.__shared"):
                    self.assertEqual(shared["url"], BASE_URL.rstrip("/") + "/")
                self.assertEqual(page.console_text().count("the link was " + how), 2)
                # No store page is opened, in a new tab or this one.
                self.assertEqual(page.js("return window.__opened.length"), 0)
                self.assertEqual(page.screen(), "MainScreen")
                page.close()
                self.pages.remove(page)
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        # The back key on the main screen asks for an interstitial first: a line, nothing shown;
        # Backspace is the back key too, and the next press opens the exit popup.
        before = page.console_text().count("interstitial requested")
        page.key("Escape", "Escape", 27)
        page.wait(lambda: page.console_text().count("interstitial requested") == before + 1, "the ad request")
        self.assertEqual(page.screen(), "MainScreen")
        time.sleep(1)
        page.key("Backspace", "Backspace", 8)
        page.wait(lambda: has_class(page.tree(), "ExitPopup"), "the exit popup")
        self.assertEqual(page.js("return window.__opened.length"), 0)
        self.assertNoConsoleErrors(page)

    def test_audio_starts_on_the_first_touch_and_nothing_breaks_before(self):
        page = self.page(autoplay=False)
        page.open()
        page.wait_screen("MainScreen")
        self.assertEqual(page.js("return Module.tunepop.audioState()"), "suspended")
        time.sleep(1.1)
        page.tap_anchor("playButton")
        page.wait_screen("LevelScreen")
        page.wait(lambda: page.js("return Module.tunepop.audioState()") == "running", "the audio to start")
        self.assertGreaterEqual(page.js("return Module.tunepop.effectsPlayed()"), 1)
        self.assertNoConsoleErrors(page)

    def test_taps_play_their_files_through_web_audio_and_notes_as_the_driver_names_them(self):
        page = self.page()
        page.open()
        self.enter_classic_level(page, 1)
        self.win_classic(page)
        page.wait(lambda: page.js("return Module.tunepopAudio.startedCount()")
                  == page.js("return Module.tunepop.effectsPlayed()"), "every play to start")
        started = page.js("return Module.tunepopAudio.started()")
        clicks = [s for s in started if s["file"] == "/assets/button_click.mp3"]
        self.assertGreaterEqual(len(clicks), 3)  # play, the mode, the level
        notes = [s for s in started if s["note"] >= 0]
        self.assertEqual(len(notes), 25)
        sets = {s["file"].split("/")[-1].split("_")[0] for s in notes}
        self.assertEqual(len(sets), 1, sets)
        sound_set = int(sets.pop()[len("sound"):])
        for s in notes:
            self.assertEqual(s["file"], "/assets/" + driver_note_file(sound_set, s["note"]), s)
            self.assertGreater(page.js("return Module.tunepopAudio.decoded(arguments[0])", s["file"]), 0.05)
        for s in started:
            self.assertEqual(s["state"], "running", s)
            self.assertEqual((s["rate"], s["pan"], s["gain"], s["loop"]), (1, 0, 1, False), s)
            # Started by the frame that played it, not a mixer callback later.
            self.assertLess(s["startedAt"] - s["asked"], 5, s)
        self.assertNoConsoleErrors(page)

    def test_a_sound_asked_for_before_it_is_decoded_plays_once_it_is(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        # The notes below the asset folder are not decoded at start-up.
        path = "/assets/notes/sound2_m61.mp3"
        self.assertEqual(page.js("return Module.tunepopAudio.decoded(arguments[0])", path), 0)
        before = page.js("return Module.tunepopAudio.startedCount()")
        self.assertGreater(page.js("return Module.tunepopAudio.play(arguments[0])", path), 0)
        page.wait(lambda: page.js("return Module.tunepopAudio.startedCount()") == before + 1, "the note to start")
        self.assertEqual(page.js("return Module.tunepopAudio.started().pop().file"), path)
        self.assertGreater(page.js("return Module.tunepopAudio.decoded(arguments[0])", path), 0.05)
        # A file that is not there starts nothing and says so once.
        self.assertEqual(page.js("return Module.tunepopAudio.play('/assets/notes/absent.mp3')"), 0)
        self.assertEqual(page.js("return Module.tunepopAudio.startedCount()"), before + 1)
        self.assertNoConsoleErrors(page)

    def test_a_hidden_page_suspends_its_audio_and_mutes_the_effects(self):
        page = self.page(autoplay=False)
        page.open()
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("playButton")
        page.wait(lambda: page.js("return Module.tunepop.audioState()") == "running", "the audio to start")
        self.assertEqual(page.js("return Module.tunepopAudio.volume()"), 1)
        page.set_hidden(True)
        page.wait(lambda: page.js("return Module.tunepop.audioState()") == "suspended", "the audio to stop")
        self.assertEqual(page.js("return Module.tunepopAudio.volume()"), 0)
        page.set_hidden(False)
        page.wait(lambda: page.js("return Module.tunepop.audioState()") == "running", "the audio to go on")
        self.assertEqual(page.js("return Module.tunepopAudio.volume()"), 1)
        page.wait_screen("LevelScreen")
        before = page.js("return Module.tunepopAudio.startedCount()")
        page.wait(lambda: (page.node("modeBalloons[1]") or {}).get("scaleX", 0) >= 0.55, "the mode balloons")
        time.sleep(1.1)
        page.tap_anchor("modeBalloons[1]")
        page.wait(lambda: page.js("return Module.tunepopAudio.startedCount()") > before, "the tap's sound")
        self.assertEqual(page.js("return Module.tunepopAudio.started().pop().state"), "running")
        self.assertNoConsoleErrors(page)

    def test_a_browser_without_webassembly_or_webgl_is_told_so(self):
        cases = [  # browser switches, script run before the page's, words of the message
            ([], "delete window.WebAssembly;", "WebAssembly"),
            (["--disable-webgl"], "", "WebGL"),
        ]
        for switches, script, words in cases:
            with self.subTest(words=words):
                page = self.page(extra_args=switches)
                if script:
                    page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": script})
                page.driver.get(BASE_URL)
                message = page.wait(lambda: page.js("var m = document.getElementById('message');"
                                                    "return m.style.display === 'block' ? m.textContent : '';"),
                                    "the message")
                self.assertIn(words, message)
                self.assertFalse(page.js("return !!(window.Module && Module.tunepop)"))

    def test_the_splash_waits_for_the_later_assets_and_not_for_the_last(self):
        # The page's own fetch of one pack is held until the test lets it go.
        hold = """
            (function (name) {
              var real = window.fetch, gate = new Promise(function (go) { window.__release = go; });
              window.fetch = function (input, init) {
                var asked = typeof input === 'string' ? input : input.url;
                var answer = real.call(window, input, init);
                return asked.indexOf(name) >= 0 ? gate.then(function () { return answer; }) : answer;
              };
            })(%s);"""
        packs = json.loads((WEB_DIR / "build.json").read_text())["packs"]
        self.assertEqual(sorted(p["wait"] for p in packs), [False, True])
        for pack in packs:
            with self.subTest(pack=pack["name"]):
                page = self.page()
                page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": hold % json.dumps(pack["name"])})
                page.open()
                time.sleep(3)  # well past the splash's 2 s
                self.assertEqual(page.screen(), "SplashScreen" if pack["wait"] else "MainScreen")
                page.js("window.__release()")
                page.wait_screen("MainScreen")
                time.sleep(0.5)
                # Every picture was in before it was wanted, and the list of assets is whole.
                self.assertNotIn("not found", page.console_text())
                self.assertNotIn("missing or unreadable", page.console_text())
                self.assertNoConsoleErrors(page)
                page.close()
                self.pages.remove(page)

    def test_the_page_is_installable_with_the_game_icons(self):
        page = self.page()
        page.open()
        page.offline_ready()
        self.assertEqual(page.cdp("Page.getInstallabilityErrors")["installabilityErrors"], [])
        href = page.js("return document.querySelector('link[rel=manifest]').href")
        manifest = page.driver.execute_async_script(
            "var done = arguments[arguments.length - 1]; fetch(arguments[0]).then(r => r.json()).then(done);", href)
        self.assertEqual((manifest["name"], manifest["display"], manifest["orientation"]),
                         ("tunepop", "fullscreen", "portrait"))
        # Each icon is a picture of the size it claims, the maskable one filled to its edges.
        got = {}
        for icon in manifest["icons"]:
            data = page.driver.execute_async_script("""
                var done = arguments[arguments.length - 1];
                fetch(new URL(arguments[0], arguments[1])).then(r => r.arrayBuffer())
                  .then(b => done(Array.from(new Uint8Array(b))));""", icon["src"], href)
            picture = Image.open(io.BytesIO(bytes(data))).convert("RGBA")
            self.assertEqual(f"{picture.width}x{picture.height}", icon["sizes"])
            got[(icon["sizes"], icon["purpose"])] = picture
        self.assertEqual(set(got), {("192x192", "any"), ("512x512", "any"), ("512x512", "maskable")})
        self.assertEqual(got[("512x512", "any")].getpixel((0, 0))[3], 0)
        self.assertEqual(got[("512x512", "maskable")].getpixel((0, 0))[3], 255)
        self.assertNoConsoleErrors(page)

    def test_the_game_starts_and_plays_with_no_network(self):
        server = Server(WEB_DIR)
        try:
            page = self.page()
            page.open(server.url)
            version = page.offline_ready()
            self.assertEqual(page.caches(), [f"tunepop-{version}"])
        finally:
            server.stop()
        # Nothing answers on the port any more: only the worker's copy can start the game.
        page.driver.get("about:blank")
        page.open(server.url)
        self.assertEqual(page.js("return window.tunepopBuild"), version)
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("playButton")
        page.wait_screen("LevelScreen")
        page.wait(lambda: page.js("return Module.tunepop.effectsPlayed()") >= 1, "the tap's sound")
        self.assertNoConsoleErrors(page)
        self.assertFalse(page.driver.execute_async_script("""
            var done = arguments[arguments.length - 1];
            fetch('index.html?probe', {cache: 'no-store'}).then(() => done(true), () => done(false));"""))

    def test_a_new_build_waits_for_the_next_start_and_the_old_cache_goes(self):
        with tempfile.TemporaryDirectory() as tmp:
            second = stamped_copy(Path(tmp) / "second", "second")
            server = Server(WEB_DIR)
            url = server.url
            try:
                page = self.page()
                page.open(server.url)
                first = page.offline_ready()
                self.assertNotEqual(first, second)
                page.reload()  # now the worker's page
                page.wait_screen("MainScreen")
                server.stop()
                server = Server(Path(tmp) / "second", server.port)
                # The browser's update check finds the new build and keeps it waiting.
                page.driver.execute_async_script("""
                    var done = arguments[arguments.length - 1];
                    navigator.serviceWorker.getRegistration().then(r => r.update()).then(() => done(true));""")
                page.wait(lambda: page.driver.execute_async_script("""
                    var done = arguments[arguments.length - 1];
                    navigator.serviceWorker.getRegistration().then(r => done(!!r.waiting &&
                        r.waiting.state === 'installed'));"""), "the new build to wait")
                self.assertEqual(page.js("return window.tunepopBuild"), first)
                self.assertEqual(page.offline_ready(), first)
                frames = page.js("return Module.tunepop.frameTimes().length")
                page.wait(lambda: page.js("return Module.tunepop.frameTimes().length") > frames, "the game to go on")
                self.assertEqual(sorted(page.caches()), sorted([f"tunepop-{first}", f"tunepop-{second}"]))
                # Closed, and started again a moment later: the new build runs, alone.
                page.driver.get("about:blank")
                time.sleep(1)
                page.open(url)
                self.assertEqual(page.js("return window.tunepopBuild"), second)
                self.assertEqual(page.offline_ready(), second)
                page.wait(lambda: page.caches() == [f"tunepop-{second}"], "the old cache to go")
                page.wait_screen("MainScreen")
                self.assertNoConsoleErrors(page)
            finally:
                server.stop()

    def test_an_evicted_cache_falls_back_to_the_network_and_keeps_the_save(self):
        page = self.page()
        page.open()
        version = page.offline_ready()
        page.wait_screen("MainScreen")
        time.sleep(0.3)
        page.tap_box(page.node("settingsButton"))
        page.wait(lambda: page.node("marksSwitch"), "the settings panel")
        time.sleep(0.3)
        page.tap_box(page.node("marksSwitch"))
        page.wait(lambda: page.store().get("ColorMarks") is True, "the marks switch stored")
        # The browser throws the cache away, as it may under storage pressure.
        page.driver.execute_async_script("""
            var done = arguments[arguments.length - 1];
            caches.keys().then(k => Promise.all(k.map(n => caches.delete(n)))).then(() => done(true));""")
        self.assertEqual(page.caches(), [])
        page.reload()
        self.assertEqual(page.js("return window.tunepopBuild"), version)
        self.assertIs(page.store()["ColorMarks"], True)
        # And the worker mends its copy from what the network sent.
        page.wait(lambda: page.driver.execute_async_script("""
            var done = arguments[arguments.length - 1];
            caches.open(arguments[0]).then(c => c.keys()).then(k => done(k.some(r => /tunepop\.wasm/.test(r.url))));""",
            f"tunepop-{version}"), "the copy of the program again")
        self.assertNoConsoleErrors(page)

    def own_songs(self, page):
        songs = page.js("return Module.tunepop.answer('songs')")["songs"]
        return {s["title"]: s for s in songs if s["kind"] == "own"}

    def test_a_song_file_picked_or_dropped_joins_the_songs_and_stays_over_a_reload(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        with tempfile.TemporaryDirectory() as folder:
            picked = Path(folder) / "picked tune.abc"
            picked.write_text("X:1\nT:Picked Tune\nO:Made by a test\nK:G\nGAB c2 f|\n")
            # The hidden file input the game opens, given a file as a player's pick would.
            document = page.cdp("DOM.getDocument", {"depth": 1})
            node = page.cdp("DOM.querySelector", {"nodeId": document["root"]["nodeId"],
                                                  "selector": "input[type=file]"})
            self.assertTrue(node["nodeId"], "the page has a file input")
            page.cdp("DOM.setFileInputFiles", {"files": [str(picked)], "nodeId": node["nodeId"]})
            page.wait(lambda: page.js("return Module.tunepop.filesTaken()") == 1, "the picked file taken")
        # A drop onto the page, and one that holds no song.
        page.js("""
            function drop(name, text) {
              var data = new DataTransfer();
              data.items.add(new File([text], name));
              document.querySelector('canvas').dispatchEvent(
                  new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
            }
            drop('dropped.abc', 'X:1\\nK:C\\nc d e|\\n');
            drop('noise.abc', 'X:1\\nT:Noise\\nK:C\\nz4|\\n');""")
        page.wait(lambda: page.js("return Module.tunepop.filesTaken()") == 3, "the dropped files taken")
        own = self.own_songs(page)
        self.assertEqual(sorted(own), ["Picked Tune", "dropped"])
        # K:G sharpens F; every note in the range the game plays.
        self.assertEqual(own["Picked Tune"]["notes"], [67, 69, 71, 72, 78])
        self.assertEqual(own["Picked Tune"]["origin"], "Made by a test")
        self.assertEqual(own["dropped"]["notes"], [72, 74, 76])
        self.assertIn("noise.abc: the ABC file holds no notes", page.console_text())
        # The save reaches IndexedDB before the page goes.
        page.wait(lambda: not page.js("return Module.tunepop.writingBack()"), "the save written back")
        self.assertEqual(page.js("return Module.tunepop.failedWrites()"), 0)
        page.reload()
        self.assertEqual(page.js("return Module.tunepop.storage()"), "ready")
        again = self.own_songs(page)
        self.assertEqual(again, own)
        self.assertEqual(len(page.js("return Module.tunepop.tables()")["songs"]), 2)
        self.assertNoConsoleErrors(page)

    def test_seeded_monkey_through_the_page(self):
        rng = random.Random(int(os.environ.get("TUNEPOP_WEB_MONKEY_SEED", "20261224")))
        events = int(os.environ.get("TUNEPOP_WEB_MONKEY_EVENTS", "300"))
        page = self.page()
        page.open()
        records = {}
        for n in range(events):
            roll = rng.random()
            if os.environ.get("TUNEPOP_WEB_MONKEY_TRACE"):
                print(f"monkey {n} {roll:.2f} {time.monotonic():.2f}", file=sys.stderr, flush=True)
            tree = page.tree()
            if roll < 0.45:
                names = []

                def walk(node):
                    if node.get("name") and node.get("visible") and node.get("scaleX", 0) > 0:
                        names.append(node)
                    for c in node.get("children", []):
                        walk(c)
                walk(tree)
                if names:
                    chosen = rng.choice(names)
                    if os.environ.get("TUNEPOP_WEB_MONKEY_TRACE"):
                        print(f"monkey taps {chosen.get('name')} on {page.screen()}", file=sys.stderr, flush=True)
                    page.tap_box(chosen)
            elif roll < 0.8:
                page.tap(rng.uniform(0, DESIGN_W), rng.uniform(0, DESIGN_H))
            elif roll < 0.87:
                x, y = page.to_page(rng.uniform(0, DESIGN_W), rng.uniform(0, DESIGN_H))
                page.touch("touchStart", [{"x": x, "y": y, "id": 1}])
                page.touch("touchMove", [{"x": x + rng.uniform(-80, 80), "y": y + rng.uniform(-80, 80), "id": 1}])
                page.touch("touchEnd", [])
            elif roll < 0.93:
                page.key("Escape", "Escape", 27) if rng.random() < 0.5 else page.key("Backspace", "Backspace", 8)
            else:
                page.set_hidden(True)
                time.sleep(rng.uniform(0, 0.2))
                page.set_hidden(False)
            time.sleep(rng.uniform(0, 0.12))
            if page.js("return Module.tunepop.ended()"):
                # The exit popup's yes: the page says so, and offers to play again.
                self.assertTrue(page.js("return !!document.getElementById('again')"))
                page.reload()
                continue
            screen = page.screen()
            self.assertIn(screen, SCREENS | {""}, f"event {n}")
            # Records only get better, unlocks stay.
            store = page.store()
            for key, value in store.items():
                old = records.get(key)
                if old is None:
                    continue
                # The unlocks only go on; the level markers ("…inter") are the last level
                # played and go up and down with it.
                if key.endswith("level"):
                    self.assertGreaterEqual(value, old, f"{key} locked again at event {n}")
                elif key.startswith(("Classic", "ColorSequence")):
                    self.assertLessEqual(value, old, f"{key} at event {n}")
                elif key.endswith("HighScore") or key.startswith("ZenHighScore"):
                    self.assertGreaterEqual(value, old, f"{key} at event {n}")
            records = store
        if page.js("return Module.tunepop.ended()"):
            page.reload()
        frames = page.js("return Module.tunepop.frameTimes().length")
        time.sleep(0.3)
        self.assertGreater(page.js("return Module.tunepop.frameTimes().length"), frames, "the page stopped drawing")
        self.assertNoConsoleErrors(page)

    # The page as a phone app.
    def test_on_a_phone_the_game_stands_whole_and_its_sky_fills_the_screen(self):
        shots = Path(os.environ.get("TUNEPOP_WEB_SHOTS", tempfile.mkdtemp(prefix="tunepop-phone-")))
        shots.mkdir(parents=True, exist_ok=True)
        page = self.page(width=412, height=915)
        page.phone()
        page.open()
        page.wait_screen("MainScreen")
        cases = [  # landscape, canvas CSS rect
            (False, [0, 183, 412, 549]),
            (True, [303, 0, 309, 412]),
        ]
        for landscape, rect in cases:
            with self.subTest(landscape=landscape):
                page.phone(landscape)
                page.wait(lambda: [round(v) for v in page.canvas_rect()] == rect, f"the fit {rect}")
                time.sleep(3)
                shot = page.page_png()
                shot.save(shots / f"phone-{'landscape' if landscape else 'portrait'}.png")
                # Beyond the play area the page wears the colour the game's sky fades to at its
                # edges (its clear colour), all the way to the screen's edges.
                scale = shot.width / (915 if landscape else 412)
                left, top, w, h = [v * scale for v in rect]
                edge = (233, 240, 246)
                outside = [(2, 2), (shot.width - 3, shot.height - 3)]
                outside += [(int(left / 2), shot.height // 2)] if landscape else [(shot.width // 2, int(top / 2))]
                for x, y in outside:
                    got = shot.getpixel((x, y))
                    self.assertLess(max(abs(a - b) for a, b in zip(got, edge)), 3, (x, y, got, edge))
                # The play area is there, whole: the game's own picture, not the page's colour.
                inside = shot.crop((int(left), int(top), int(left + w), int(top + h)))
                colours = inside.getcolors(1 << 20)
                self.assertTrue(colours is None or len(colours) > 1000, "the play area is blank")
        # No scroll, zoom, selection or long-press menu on the page.
        self.assertEqual(page.js("return [scrollX, scrollY, document.documentElement.scrollHeight <= innerHeight]"),
                         [0, 0, True])
        style = page.js("var s = getComputedStyle(document.body); return [s.touchAction, s.userSelect];")
        self.assertEqual(style, ["none", "none"])
        self.assertIn("viewport-fit=cover", page.js("return document.querySelector('meta[name=viewport]').content"))
        self.assertNoConsoleErrors(page)

    def test_the_storage_is_asked_to_persist_and_the_answer_logged(self):
        page = self.page()
        page.open()
        page.wait(lambda: "tunepop: persistent storage" in page.console_text(), "the answer")
        self.assertRegex(page.console_text(), r"tunepop: persistent storage (not )?granted")

    def test_sound_is_suspended_while_the_page_is_hidden(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        page.wait(lambda: page.js("return Module.tunepop.audioState()") == "running", "the sound")
        for hidden, state in ((True, "suspended"), (False, "running"), (True, "suspended"), (False, "running")):
            page.set_hidden(hidden)
            page.wait(lambda: page.js("return Module.tunepop.audioState()") == state, f"the sound {state}")
        self.assertNoConsoleErrors(page)

    def test_history_back_is_the_games_back_key_and_never_leaves_the_page(self):
        page = self.page()
        page.open()
        url = page.driver.current_url
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("playButton")
        page.wait_screen("LevelScreen")
        time.sleep(1.1)
        page.js("window.history.back()")
        page.wait_screen("MainScreen")
        # On the main screen: the interstitial first, then the exit popup, and still this page.
        time.sleep(1.1)
        before = page.console_text().count("interstitial requested")
        page.js("window.history.back()")
        page.wait(lambda: page.console_text().count("interstitial requested") == before + 1, "the ad request")
        time.sleep(1)
        page.js("window.history.back()")
        page.wait(lambda: has_class(page.tree(), "ExitPopup"), "the exit popup")
        time.sleep(0.5)
        self.assertEqual(page.driver.current_url, url)
        self.assertTrue(page.js("return !!(window.Module && Module.tunepop)"))
        self.assertNoConsoleErrors(page)

    def test_the_exit_popups_yes_leaves_a_page_that_plays_again(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.key("Escape", "Escape", 27)
        time.sleep(1)
        page.key("Escape", "Escape", 27)
        page.wait(lambda: page.node("yesButton"), "the exit popup")
        time.sleep(1.6)  # its bounce in, and the wait before it takes taps
        page.tap_box(page.node("yesButton"))
        page.wait(lambda: page.js("return Module.tunepop.ended()"), "the end")
        self.assertEqual(page.js("return document.getElementById('again').textContent"), "Play again")
        page.js("Module.tunepop.firstFrameAt = null; document.getElementById('again').click();")
        page.wait(lambda: page.js("return !!(window.Module && Module.tunepop && Module.tunepop.firstFrameAt &&"
                                  " Module.tunepop.firstFrameAt())"), "the game again")
        page.wait_screen("MainScreen")

    WAKE_LOCK_SHIM = """
        // Headless Chromium grants no screen wake lock: a stand-in that keeps count.
        window.__locks = {requested: 0, released: 0};
        Object.defineProperty(navigator, 'wakeLock', {configurable: true, value: {request: function (type) {
          window.__locks.requested++;
          var listeners = [];
          var sentinel = {type: type, released: false,
            addEventListener: function (n, f) { listeners.push(f); },
            release: function () {
              if (!sentinel.released) { sentinel.released = true; window.__locks.released++;
                                        listeners.forEach(function (f) { f(); }); }
              return Promise.resolve(); }};
          return Promise.resolve(sentinel);
        }}});"""

    def test_the_screen_stays_on_in_a_game_only(self):
        page = self.page()
        page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": self.WAKE_LOCK_SHIM})
        page.open()
        page.wait_screen("MainScreen")
        self.assertEqual(page.js("return Module.tunepop.wakeLock()"), "released")
        self.enter_classic_level(page, 1)
        page.wait(lambda: page.js("return Module.tunepop.wakeLock()") == "held", "the wake lock")
        self.assertEqual(page.js("return Module.tunepop.scene()"), "classic")
        # Hidden: let go; shown again: taken again.
        page.set_hidden(True)
        page.wait(lambda: page.js("return Module.tunepop.wakeLock()") == "released", "the lock let go")
        page.set_hidden(False)
        page.wait(lambda: page.js("return Module.tunepop.wakeLock()") == "held", "the lock again")
        # Back in the menus: let go.
        time.sleep(0.5)
        page.key("Escape", "Escape", 27)
        page.wait_screen("subLevelScreen")
        page.wait(lambda: page.js("return Module.tunepop.wakeLock()") == "released", "the lock in the menus")
        self.assertEqual(page.js("return window.__locks"), {"requested": 2, "released": 2})
        self.assertNoConsoleErrors(page)

    def test_a_wrong_tap_that_ends_a_game_vibrates_unless_switched_off(self):
        page = self.page()
        page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__buzz = []; navigator.vibrate = function (ms) { window.__buzz.push(ms); return true; };"""})
        page.open()
        for on in (True, False):
            with self.subTest(on=on):
                if not on:
                    page.wait_screen("MainScreen")
                    time.sleep(1.1)
                    page.tap_box(page.node("settingsButton"))
                    page.wait(lambda: page.node("vibrationSwitch"), "the settings panel")
                    time.sleep(0.3)
                    page.tap_box(page.node("vibrationSwitch"))
                    page.wait(lambda: page.store().get("VibrationOff") is True, "the switch stored")
                    page.tap_box(page.node("closeButton"))
                    page.wait(lambda: page.node("vibrationSwitch") is None, "the panel closed")
                    page.reload()
                page.js("window.__buzz = [];")
                self.enter_classic_level(page, 1)
                self.leave_intro(page)
                page.wait(lambda: self.current_target(page), "the first row")
                layer = page.node("balloonLayer")
                wrong = [c for c in layer["children"] if c.get("tag", 0) > 0 and c["opacity"] == 254]
                page.tap_box(wrong[0])
                page.wait(lambda: (page.node("resultPanel") or {}).get("scaleX") == 1, "the result panel")
                buzz = page.js("return window.__buzz")
                if on:
                    self.assertEqual(len(buzz), 1, buzz)
                    self.assertTrue(20 <= buzz[0] <= 200, buzz)
                else:
                    self.assertEqual(buzz, [])
                page.reload()
        self.assertNoConsoleErrors(page)

    def test_a_second_tab_saves_nothing_until_the_first_closes(self):
        first = self.page()
        first.open()
        first.wait_screen("MainScreen")
        self.assertTrue(first.js("return Module.tunepop.saveOwner()"))
        self.assertFalse(first.js("return getComputedStyle(document.getElementById('elsewhere')).display != 'none'"))
        driver = first.driver
        tab_a = driver.current_window_handle
        driver.switch_to.new_window("tab")
        tab_b = driver.current_window_handle
        first.open()
        first.wait_screen("MainScreen")
        self.assertFalse(first.js("return Module.tunepop.saveOwner()"))
        self.assertEqual(first.js("var e = document.getElementById('elsewhere');"
                                  "return getComputedStyle(e).display != 'none' ? e.textContent : ''"),
                         "The game is open in another tab")
        # A record in the first tab...
        driver.switch_to.window(tab_a)
        self.enter_classic_level(first, 1)
        self.win_classic(first)
        best = first.store()["ClassicHighScore1"]
        first.wait(lambda: "/progress/progress.db" in (driver.execute_async_script(self.IDB_FILES) or {}), "the save")
        time.sleep(0.5)
        # ...is not undone by the second, which stores a setting on its own old copy.
        driver.switch_to.window(tab_b)
        first.tap_box(first.node("settingsButton"))
        first.wait(lambda: first.node("marksSwitch"), "the settings panel")
        time.sleep(0.3)
        first.tap_box(first.node("marksSwitch"))
        first.wait(lambda: first.store().get("ColorMarks") is True, "the switch in the second tab")
        self.assertNotEqual(first.store()["ClassicHighScore1"], best)
        time.sleep(1)
        # The first tab closes: the second takes the save over, with the record in it.
        driver.switch_to.window(tab_a)
        driver.close()
        driver.switch_to.window(tab_b)
        first.wait(lambda: first.js("return !!(window.Module && Module.tunepop && Module.tunepop.saveOwner() &&"
                                    " Module.tunepop.firstFrameAt())"), "the second tab to take over")
        self.assertEqual(first.store()["ClassicHighScore1"], best)
        self.assertNotEqual(first.store().get("ColorMarks"), True)
        self.assertFalse(first.js("return getComputedStyle(document.getElementById('elsewhere')).display != 'none'"))

    def test_a_game_left_by_closing_the_tab_keeps_its_left_row(self):
        page = self.page()
        page.open()
        driver = page.driver
        game_tab = driver.current_window_handle
        driver.switch_to.new_window("tab")
        other = driver.current_window_handle
        driver.switch_to.window(game_tab)
        self.enter_classic_level(page, 1)
        self.leave_intro(page)
        for n in range(3):
            target = page.wait(lambda: self.current_target(page), f"target {n}")
            page.tap_box(target)
            page.wait(lambda: (self.current_target(page) or {}).get("tag") != target["tag"], f"pop {n}")
        driver.close()
        driver.switch_to.window(other)
        # The closing tab's last write to IndexedDB may still be on its way; a player who
        # opens the game again is not that quick.
        time.sleep(1)
        page.open()
        games = page.js("return Module.tunepop.tables()")["games"]
        self.assertEqual([(g["mode"], g["level"], g["outcome"]) for g in games], [("classic", 1, "left")])


def main():
    global WEB_DIR, DESKTOP
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    WEB_DIR = Path(sys.argv[1]).resolve()
    DESKTOP = Path(sys.argv[2]).resolve()
    start_server()
    try:
        program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        stop_server()


if __name__ == "__main__":
    sys.exit(main())
