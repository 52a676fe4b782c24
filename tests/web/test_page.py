"""The page as an app: the back gesture, the exit popup, the screen kept on, links and ads, a
browser that cannot run the game, installing."""

import io
import time

from PIL import Image

from harness import BASE_URL, has_class, WebTest


class PageTest(WebTest):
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

    def test_a_page_no_server_of_boards_served_says_so_and_sends_nothing(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("leaderboardButton")
        page.wait_screen("LeaderboardScreen")
        page.wait(lambda: (page.node("statusLabel") or {}).get("text") == "This page's server keeps no boards",
                  "the page's own words for no server")
        self.assertEqual(page.node("nameLabel")["text"], "No server is set")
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
