"""Loading and builds: the packs each screen waits for, offline play from the service worker, a
new build and an evicted cache."""

import contextlib
import json
import tempfile
import time
from pathlib import Path

from harness import FIRST_FRAME, WEB_DIR, Server, stamped_copy, WebTest


class BuildsTest(WebTest):
    # The page's own fetch of one pack is held until the test lets it go.
    HOLD = """
        (function (name) {
          var real = window.fetch, gate = new Promise(function (go) { window.__release = go; });
          window.fetch = function (input, init) {
            var asked = typeof input === 'string' ? input : input.url;
            var answer = real.call(window, input, init);
            return asked.indexOf(name) >= 0 ? gate.then(function () { return answer; }) : answer;
          };
        })(%s);"""

    def held_page(self, pack):
        page = self.page()
        page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": self.HOLD % json.dumps(pack)})
        page.open()
        return page

    def assertStandsStill(self, page):
        """No frame is drawn and the game's clock stands: its last frame stays up."""
        frames = lambda: page.js("return Module.tunepop.frameTimes().length")
        def still():
            before = frames()
            time.sleep(0.4)
            return frames() == before
        page.wait(still, "the frames to stop", timeout=10)
        tree = page.tree()
        time.sleep(1)
        self.assertEqual(page.tree(), tree)

    def assertWholePictures(self, page):
        # Every picture was in before it was drawn, and the list of assets is whole.
        time.sleep(0.5)
        self.assertNotIn("not found", page.console_text())
        self.assertNotIn("stand-in", page.console_text())
        self.assertNotIn("missing or unreadable", page.console_text())
        self.assertNoConsoleErrors(page)

    def test_each_screen_waits_for_its_own_pictures_and_for_no_other_pack(self):
        packs = [p["name"] for p in json.loads((WEB_DIR / "build.json").read_text())["packs"]]
        self.assertEqual(packs[:3], ["tunepop-main.data", "tunepop-play.data", "tunepop-notes.data"])
        for pack in packs:
            with self.subTest(pack=pack):
                page = self.held_page(pack)
                if pack == "tunepop-main.data":
                    # The main screen is made at the splash's end, but the splash stays up
                    # until its pictures are in.
                    page.wait_screen("MainScreen")
                    self.assertStandsStill(page)
                else:
                    page.wait_screen("MainScreen")
                if pack == "tunepop-play.data":
                    # Heading for the modes: the main screen stays up until their pictures come.
                    time.sleep(1.1)
                    page.tap_anchor("playButton")
                    self.assertStandsStill(page)
                page.js("window.__release()")
                page.wait_screen("LevelScreen" if pack == "tunepop-play.data" else "MainScreen")
                page.wait(lambda: page.js("return Module.tunepopPacks.every(function (p) { return p.mounted; })"),
                          "every pack")
                self.assertWholePictures(page)
                page.close()
                self.pages.remove(page)

    def test_the_first_pop_waits_for_the_notes_and_plays_its_own(self):
        page = self.held_page("tunepop-notes.data")
        self.enter_classic_level(page, 1)
        self.leave_intro(page)
        target = page.wait(lambda: self.settled_target(page), "the first target")
        notes = "return Module.tunepopAudio.started().filter(function (s) { return s.note >= 0; }).length"
        self.assertEqual(page.js(notes), 0)
        page.tap_box(target)
        self.assertStandsStill(page)
        self.assertEqual(page.js(notes), 0)
        page.js("window.__release()")
        page.wait(lambda: page.js(notes) == 1, "the first pop's note")
        page.wait(lambda: (self.current_target(page) or {}).get("tag") != target["tag"], "the pop")
        self.assertWholePictures(page)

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

    @contextlib.contextmanager
    def new_build_waiting(self):
        """A page on this build from its worker, while the server has gone on to a second build
        that the browser's update check has found and keeps waiting: (page, url, first, second)."""
        with tempfile.TemporaryDirectory() as tmp:
            second = stamped_copy(Path(tmp) / "second", "second")
            server = Server(WEB_DIR)
            url = server.url
            try:
                # The page starts again by itself on the new build: no wait on a navigation.
                page = self.page(follows_loads=False)
                page.open(server.url)
                first = page.offline_ready()
                self.assertNotEqual(first, second)
                page.reload()  # now the worker's page
                page.wait_screen("MainScreen")
                server.stop()
                server = Server(Path(tmp) / "second", server.port)
                page.driver.execute_async_script("""
                    var done = arguments[arguments.length - 1];
                    navigator.serviceWorker.getRegistration().then(r => r.update()).then(() => done(true));""")
                page.wait(lambda: page.driver.execute_async_script("""
                    var done = arguments[arguments.length - 1];
                    navigator.serviceWorker.getRegistration().then(r => done(!!r.waiting &&
                        r.waiting.state === 'installed'));"""), "the new build to wait")
                # Never under the running game.
                self.assertEqual(page.js("return window.tunepopBuild"), first)
                self.assertEqual(page.offline_ready(), first)
                frames = page.js("return Module.tunepop.frameTimes().length")
                page.wait(lambda: page.js("return Module.tunepop.frameTimes().length") > frames, "the game to go on")
                self.assertEqual(sorted(page.caches()), sorted([f"tunepop-{first}", f"tunepop-{second}"]))
                yield page, url, first, second
            finally:
                server.stop()

    def leave_workers(self, page):
        """The game's service workers stopped, as a browser stops them once they have been idle
        a while: a running worker of the old build hands over only once it says it is idle, and
        on a machine this busy its saying so took longer than the page waits for the new build
        (one run in five beside the whole set), so the start went on the old build."""
        page.cdp("ServiceWorker.enable")
        page.cdp("ServiceWorker.stopAllWorkers")

    def assertRunsAlone(self, page, version):
        page.wait(lambda: page.js("return window.tunepopBuild") == version, f"the build {version}")
        page.wait(lambda: page.js(FIRST_FRAME), "the first frame")
        self.assertEqual(page.offline_ready(), version)
        page.wait(lambda: page.caches() == [f"tunepop-{version}"], "the old cache to go")
        page.wait_screen("MainScreen")
        self.assertNoConsoleErrors(page)

    def test_a_new_build_waits_for_the_next_start_and_the_old_cache_goes(self):
        with self.new_build_waiting() as (page, url, first, second):
            # Closed, and started again a moment later: the new build runs, alone.
            page.driver.get("about:blank")
            time.sleep(1)
            self.leave_workers(page)
            page.open(url)
            self.assertRunsAlone(page, second)

    def test_a_reload_takes_the_new_build_unless_another_tab_plays_the_old(self):
        with self.new_build_waiting() as (page, url, first, second):
            driver = page.driver
            playing = driver.current_window_handle
            driver.switch_to.new_window("tab")
            page.open(url)
            self.assertEqual(page.js("return window.tunepopBuild"), first)
            # The first tab's game keeps the files of its build: a reload of this one stays on it.
            page.reload()
            time.sleep(1)
            self.assertEqual(page.js("return window.tunepopBuild"), first)
            self.assertIn("a new build waits until the other tabs of the game close", page.console_text())
            # Alone, a reload runs the new build.
            here = driver.current_window_handle
            driver.switch_to.window(playing)
            driver.close()
            driver.switch_to.window(here)
            # This tab takes the save over where it stands before the player reloads.
            page.wait(lambda: page.js("return Module.tunepop.saveOwner()"), "this tab to take the save over")
            self.leave_workers(page)
            page.reload()
            self.assertRunsAlone(page, second)

    def test_an_evicted_cache_falls_back_to_the_network_and_keeps_the_save(self):
        page = self.page()
        page.open()
        version = page.offline_ready()
        self.turn_switch(page, "marksSwitch", "ColorMarks")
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
