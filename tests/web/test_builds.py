"""Loading and builds: the packs the splash waits for, offline play from the service worker, a
new build and an evicted cache."""

import json
import tempfile
import time
from pathlib import Path

from harness import WEB_DIR, Server, stamped_copy, WebTest


class BuildsTest(WebTest):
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
