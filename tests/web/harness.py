#!/usr/bin/python3
"""The page harness of the browser tests: the page server, one browser on the game's page, and
the test case the tests by concern (test_*.py beside it) build on. tests/web/web_test.py runs
them; it hands the build folder, the desktop binary and the server's address over in
TUNEPOP_WEB_DIR, TUNEPOP_DESKTOP and TUNEPOP_WEB_URL.

Every test gets a browser with a fresh profile (so a fresh IndexedDB). Touches are DevTools
touch events; what the game shows is read from the page's test hooks (the node tree and the
store, as the headless driver gives them). The game runs on the page's own clock here, so the
tests wait for states, never for fixed times, except where a span of time is the point (a
hidden page, a pause).
"""

import base64
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from PIL import Image, ImageChops, ImageStat
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.remote.remote_connection import RemoteConnection

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import tree_search  # noqa: E402
from tree_search import find  # noqa: E402

# A command chromedriver never answers (a tab whose renderer stopped answering) fails its
# test in five minutes rather than holding the whole run; a busy machine's screenshot can
# take two.
RemoteConnection.set_timeout(300)

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
WEB_DIR = Path(os.environ["TUNEPOP_WEB_DIR"]) if os.environ.get("TUNEPOP_WEB_DIR") else None
DESKTOP = Path(os.environ["TUNEPOP_DESKTOP"]) if os.environ.get("TUNEPOP_DESKTOP") else None
SERVER = None
BASE_URL = os.environ.get("TUNEPOP_WEB_URL")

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
    subprocess.run(["/usr/bin/python3", str(ROOT / "engine" / "web" / "stamp.py"), "--source",
                    str(ROOT / "engine" / "web"), "--out", str(folder), "--icons", str(folder), "--label", label],
                   check=True, capture_output=True)
    return json.loads((Path(folder) / "build.json").read_text())["version"]


def has_class(node, cls):
    return bool(node) and (node.get("class") == cls or any(has_class(c, cls) for c in node.get("children", [])))


# True once the document shown is a new one (not the one marked left before a navigation) and
# the game in it has drawn its first frame.
FIRST_FRAME = ("return !window.__tunepopLeft && !!(window.Module && Module.tunepop &&"
               " Module.tunepop.firstFrameAt())")


class Page:
    """One browser with one tab on the game's page.

    A page that reloads itself (a new build taking over at its start) is opened with
    follows_loads=False: chromedriver then waits on no navigation at all, since a wait for
    one the page replaces with its own reload may never end; the harness waits for states of
    the new document instead, and a script that meets a document going away is tried again."""

    def __init__(self, width=600, height=800, scale=1, refuse_storage=False, autoplay=True, extra_args=(),
                 follows_loads=True):
        options = webdriver.ChromeOptions()
        if not follows_loads:
            options.page_load_strategy = "none"
        self.follows_loads = follows_loads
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
        # A load that never ends fails the test in a minute, not in chromedriver's five.
        self.driver.set_page_load_timeout(60)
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

    def mark_left(self):
        """Marks the document shown, so that a wait after a navigation cannot take it for the next."""
        try:
            self.js("window.__tunepopLeft = true")
        except WebDriverException:
            pass  # a document on its way out, or none of ours: nothing to tell apart

    def open(self, url=None, timeout=20):
        self.mark_left()
        started = time.monotonic()
        self.driver.get(url or BASE_URL)
        self.wait(lambda: self.js(FIRST_FRAME), "the first frame", timeout)
        return time.monotonic() - started

    def reload(self):
        self.collect_logs()
        if self.follows_loads:
            self.mark_left()
            self.driver.refresh()
        else:
            # As the player's reload; chromedriver's own would wait on the navigation.
            self.js("window.__tunepopLeft = true; setTimeout(function () { location.reload(); }, 0);")
        self.wait(lambda: self.js(FIRST_FRAME), "the first frame after the reload")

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
        last = ""
        while time.monotonic() < deadline:
            try:
                value = predicate()
            except WebDriverException as e:
                # Between two documents a script may find none; a page that follows loads never is.
                if self.follows_loads:
                    raise
                value, last = None, f"; last: {e.msg}"
            if value:
                return value
            time.sleep(0.03)
        raise AssertionError(f"timed out waiting for {what}{last}; console:\n{self.console_text()[-3000:]}")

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
    def play_area(self):
        """The play area's CSS rectangle on the canvas that fills the page."""
        return self.js("var a = window.tunepopPlayArea; return a ? [a.left, a.top, a.width, a.height] : null;")

    def to_page(self, x, y):
        left, top, w, h = self.play_area()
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

    def play_png(self):
        """The play area as the screen shows it, at one pixel a CSS pixel."""
        left, top, w, h = self.play_area()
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
    """A test's browsers (closed after it) and the way a finger goes through the menus."""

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

    def turn_switch(self, page, switch, key, settle=0.3):
        """From the main screen, `settle` seconds after it shows: the settings panel opened and a
        switch of it turned, until the store holds its key as true."""
        page.wait_screen("MainScreen")
        time.sleep(settle)
        page.tap_box(page.node("settingsButton"))
        page.wait(lambda: page.node(switch), "the settings panel")
        time.sleep(0.3)
        page.tap_box(page.node(switch))
        page.wait(lambda: page.store().get(key) is True, f"{switch} stored")

    def current_target(self, page):
        return tree_search.current_target(page.tree())

    def settled_target(self, page):
        """The current target once the column has stopped sliding: a box read mid-slide is
        somewhere else by the time a tap lands on a busy machine."""
        layer = page.node("balloonLayer")
        return self.current_target(page) if layer and layer.get("actions", 0) == 0 else None

    def leave_intro(self, page):
        page.wait(lambda: (page.node("nextButton") or {}).get("scaleX", 0) == 1, "the next button")
        time.sleep(0.3)
        page.tap_box(page.node("nextButton"))

    def pop_classic(self, page, pops):
        """Pops the next `pops` targets of a Classic game, each once the column has settled."""
        for n in range(1, pops + 1):
            target = page.wait(lambda: self.settled_target(page), f"target {n}")
            page.tap_box(target)
            page.wait(lambda: (self.current_target(page) or {}).get("tag") != target["tag"], f"pop {n}")

    def win_classic(self, page, popped=0):
        """Wins the Classic game on screen, its intro left and `popped` of its 25 targets popped
        already when popped is given."""
        if not popped:
            self.leave_intro(page)
        self.pop_classic(page, 25 - popped)
        page.wait(lambda: (page.node("resultPanel") or {}).get("scaleX") == 1, "the result panel")
        self.assertEqual(page.node("failedLabel")["scaleX"], 0)

    def edit_save(self, page, statements):
        """Runs SQL on the page's save with the game closed (a page of the same site without
        it), as a save from an earlier run holding that progress; then the game opens on it."""
        page.wait(lambda: "/progress/progress.db" in (page.driver.execute_async_script(self.IDB_FILES) or {}),
                  "the save in IndexedDB")
        page.driver.get(BASE_URL + "no-game-here")
        stored = page.driver.execute_async_script("""
            var done = arguments[arguments.length - 1];
            var req = indexedDB.open('/progress');
            req.onsuccess = function () {
              var files = {};
              var cursor = req.result.transaction('FILE_DATA').objectStore('FILE_DATA').openCursor();
              cursor.onsuccess = function (e) {
                var c = e.target.result;
                if (!c) { req.result.close(); done(files); return; }
                var bytes = c.value.contents, text = '';
                if (bytes) for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
                if (/^[/]progress[/]progress[.]db(-wal)?$/.test(c.key)) files[c.key] = btoa(text);
                c.continue();
              };
            };""")
        with tempfile.TemporaryDirectory() as tmp:
            for key, data in stored.items():
                (Path(tmp) / Path(key).name).write_bytes(base64.b64decode(data))
            # Python's sqlite takes in the log and leaves one file when it closes.
            db = sqlite3.connect(Path(tmp) / "progress.db")
            with db:
                for sql, args in statements:
                    db.execute(sql, args)
            db.execute("PRAGMA journal_mode=DELETE")
            db.close()
            edited = base64.b64encode((Path(tmp) / "progress.db").read_bytes()).decode()
        page.driver.execute_async_script("""
            var done = arguments[arguments.length - 1], text = atob(arguments[0]);
            var bytes = new Uint8Array(text.length);
            for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
            var req = indexedDB.open('/progress');
            req.onsuccess = function () {
              var tx = req.result.transaction('FILE_DATA', 'readwrite');
              var files = tx.objectStore('FILE_DATA');
              files.put({timestamp: new Date(), mode: 33188, contents: bytes}, '/progress/progress.db');
              files.delete('/progress/progress.db-wal');
              files.delete('/progress/progress.db-shm');
              tx.oncomplete = function () { req.result.close(); done(true); };
            };""", edited)
        page.collect_logs()
        page.logs = []  # the stand-in page's own 404
        page.open()

    # The unlocks of Color Sequence and Twins, as the scores of Arcade and Twister give them.
    UNLOCKED = [("INSERT OR REPLACE INTO kv(key, kind, value) VALUES(?, 'bool', 1)", (key,))
                for key in ("colorSeqlevel", "twinslevel")]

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
