"""What the page draws: the first frame against the desktop's, a lost WebGL context, the fit to
the viewport and a phone's screen."""

import os
import tempfile
import time
from pathlib import Path

from PIL import Image

import harness
from harness import DESIGN_W, DESIGN_H, desktop_screenshot, difference, has_class, WebTest


class DrawingTest(WebTest):
    def test_first_frame_is_drawn_as_the_desktop_draws_it(self):
        page = self.page(width=DESIGN_W, height=DESIGN_H)
        page.open()
        self.assertEqual(page.play_area(), [0, 0, DESIGN_W, DESIGN_H])
        page.wait_screen("MainScreen")
        # The main screen once its entrance has settled, on both renderers.
        page.wait(lambda: page.js("return performance.now()") - page.js("return Module.tunepop.firstFrameAt()") > 3500,
                  "the main screen to settle", 30)
        web = page.play_png()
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

    def test_the_page_shows_the_splash_as_the_program_draws_it_until_its_first_frame(self):
        page = self.page(width=DESIGN_W, height=DESIGN_H)
        # The program's bytes are held: what shows is the page's own splash.
        page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": """
            (function () {
              var real = window.fetch, gate = new Promise(function (go) { window.__release = go; });
              window.fetch = function (input, init) {
                var asked = typeof input === 'string' ? input : input.url;
                var answer = real.call(window, input, init);
                return asked.indexOf('tunepop.wasm') >= 0 ? gate.then(function () { return answer; }) : answer;
              };
            })();"""})
        page.driver.get(harness.BASE_URL)
        # Drawn from the page itself: no picture, no font, nothing fetched.
        page.wait(lambda: page.js("return document.readyState === 'complete'"), "the page")
        self.assertEqual(page.js("return document.querySelectorAll('#splash svg > svg').length"), 3)
        self.assertEqual(page.js("return document.querySelectorAll('#splash img, #splash image, #splash text').length"),
                         0)
        time.sleep(0.3)
        self.assertFalse(page.js("return !!(Module.tunepop && Module.tunepop.firstFrameAt())"))
        # Above the loading bar, the page's splash is the program's.
        top = (0, 0, DESIGN_W, int(DESIGN_H * 0.74))
        shown = page.page_png().crop(top)
        with tempfile.TemporaryDirectory() as tmp:
            desktop = desktop_screenshot(1.0, Path(tmp) / "desktop.png").crop(top)
        self.assertLess(difference(shown, desktop), 4)
        self.assertGreater(difference(shown, Image.new("RGB", shown.size, (233, 240, 246))), 4)
        page.js("window.__release()")
        page.wait(lambda: page.js("return !!(Module.tunepop && Module.tunepop.firstFrameAt())"), "the first frame")
        self.assertEqual(page.js("return getComputedStyle(document.getElementById('splash')).display"), "none")
        self.assertNoConsoleErrors(page)

    def test_a_lost_webgl_context_comes_back_with_every_picture_and_taps_still_play(self):
        page = self.page(width=DESIGN_W, height=DESIGN_H)
        page.open()
        page.wait_screen("MainScreen")
        page.wait(lambda: page.js("return performance.now()") - page.js("return Module.tunepop.firstFrameAt()") > 3500,
                  "the main screen to settle", 30)
        before = page.play_png()
        page.js("var c = document.getElementById('canvas');"
                "window.__gl = (c.getContext('webgl2') || c.getContext('webgl')).getExtension('WEBGL_lose_context');"
                "window.__gl.loseContext();")
        page.wait(lambda: page.js("var c = document.getElementById('canvas');"
                                  "return (c.getContext('webgl2') || c.getContext('webgl')).isContextLost()"),
                  "the context to be lost")
        time.sleep(0.5)
        page.js("window.__gl.restoreContext();")
        # The same picture as before, not a blank or half-drawn canvas.
        page.wait(lambda: difference(page.play_png(), before) < 4, "the main screen drawn again", 10)
        after = page.play_png()
        colours = after.getcolors(1 << 20)
        self.assertTrue(colours is None or len(colours) > 1000, "the frame is blank")
        page.tap_anchor("playButton")
        page.wait_screen("LevelScreen")
        self.assertNoConsoleErrors(page)

    def test_frame_fits_the_viewport_at_the_device_pixel_ratio(self):
        no_insets = {"top": 0, "right": 0, "bottom": 0, "left": 0}
        cases = [  # viewport, pixel ratio, safe-area insets -> the play area's CSS rect
            ((600, 800), 1, {}, [0, 0, 600, 800]),
            ((1000, 800), 1, {}, [200, 0, 600, 800]),
            ((400, 900), 2, {}, [0, 183, 400, 533]),
            # A notch above and a bar below, then a notch at the side: whole inside the rest,
            # centred there, while the canvas still covers the notch.
            ((412, 915), 2, {"top": 48, "bottom": 24}, [0, 195, 412, 549]),
            ((915, 412), 2, {"left": 48, "bottom": 20}, [334, 0, 294, 392]),
        ]
        page = self.page(width=600, height=800)
        page.open()
        for (w, h), scale, insets, rect in cases:
            with self.subTest(viewport=(w, h), scale=scale, insets=insets):
                page.cdp("Emulation.setSafeAreaInsetsOverride", {"insets": {**no_insets, **insets}})
                page.metrics(w, h, scale)
                page.wait(lambda: [round(v) for v in page.play_area()] == rect, f"the fit {rect}")
                # The canvas fills the viewport, drawn at the device's pixels.
                page.wait(lambda: page.js("var c = document.getElementById('canvas'); return [c.width, c.height];") ==
                          [w * scale, h * scale], "the canvas at the pixel ratio")
        self.assertNoConsoleErrors(page)

    PHONE = (412, 915)
    # The play area's CSS rectangle on the phone, upright and turned: 3:4, whole, centred.
    PHONE_AREA = {False: [0, 183, 412, 549], True: [303, 0, 309, 412]}

    def strips(self, shot, landscape):
        """The screen beyond the play area: above and below it upright, beside it turned."""
        scale = shot.width / (self.PHONE[1] if landscape else self.PHONE[0])
        left, top, w, h = [round(v * scale) for v in self.PHONE_AREA[landscape]]
        if landscape:
            return {"left": shot.crop((0, 0, left, shot.height)), "right": shot.crop((left + w, 0, shot.width, shot.height))}
        return {"top": shot.crop((0, 0, shot.width, top)), "bottom": shot.crop((0, top + h, shot.width, shot.height))}

    def assertDrawnStrip(self, strip, bordered, what):
        """A strip holds the game's own drawing: no flat band of one colour, mostly its sky's
        pale blues, and the red of the borders where the screen has them."""
        small = strip.resize((max(1, strip.width // 3), max(1, strip.height // 3)))
        pixels = list(small.getdata())
        count, common = max(small.getcolors(1 << 20))
        flat = sum(1 for p in pixels if max(abs(a - b) for a, b in zip(p, common)) <= 2) / len(pixels)
        self.assertLess(flat, 0.5, f"{what}: {flat:.0%} of it is the one colour {common}")
        sky = sum(1 for r, g, b in pixels if 195 <= b <= 252 and r <= g <= b and b - r <= 40) / len(pixels)
        self.assertGreater(sky, 0.4, f"{what}: {sky:.0%} of it is sky")
        red = sum(1 for r, g, b in pixels if r > 150 and g < 80 and b < 80) / len(pixels)
        if bordered:
            self.assertGreater(red, 0.01, f"{what}: no border in it")

    def test_every_screen_on_a_phone_is_drawn_to_the_screens_edges(self):
        shots = Path(os.environ.get("TUNEPOP_WEB_SHOTS") or tempfile.mkdtemp(prefix="tunepop-edges-"))
        shots.mkdir(parents=True, exist_ok=True)
        page = self.page(width=self.PHONE[0], height=self.PHONE[1])
        page.phone()

        def back():
            time.sleep(0.6)  # a back press less than 0.5 s after the last is ignored
            page.key("Escape", "Escape", 27)

        def tap_grown(name, scale):
            page.wait(lambda: (page.node(name) or {}).get("scaleX", 0) >= scale, f"{name} grown")
            time.sleep(0.3)
            page.tap_anchor(name)

        def tap(name):
            page.wait(lambda: page.node(name), name)
            time.sleep(0.3)
            page.tap_box(page.node(name))

        def to_main():
            back()
            page.wait_screen("MainScreen")
            time.sleep(1.1)

        def exit_popup():
            back()  # the interstitial first
            time.sleep(0.5)
            back()
            page.wait(lambda: has_class(page.tree(), "ExitPopup"), "the exit popup")

        def settings():
            back()  # the exit popup closes
            page.wait(lambda: not has_class(page.tree(), "ExitPopup"), "the exit popup closed")
            tap("settingsButton")
            page.wait(lambda: page.node("marksSwitch"), "the settings panel")

        def level(mode, screen):
            tap_grown(f"modeBalloons[{mode}]", 0.55)
            page.wait_screen("subLevelScreen")
            tap_grown("levelBalloons[1]", 0.6)
            page.wait_screen(screen)

        def playing():
            # Past the intro, the rows and the score up, the first target settled.
            self.leave_intro(page)
            page.wait(lambda: self.settled_target(page), "the first target")

        def leave_to(screen):
            back()
            page.wait_screen(screen)

        # Each screen, the way there from the one before, and whether it has red borders.
        screens = [
            ("SplashScreen", lambda: None, False),
            ("MainScreen", lambda: (page.wait_screen("MainScreen"), time.sleep(1.1)), True),
            ("ExitPopup", exit_popup, True),
            ("settingsPanel", settings, True),
            ("StatisticsScreen", lambda: (tap("statsButton"), page.wait_screen("StatisticsScreen")), True),
            ("SongScreen", lambda: (to_main(), tap("settingsButton"), tap("songsButton"),
                                    page.wait_screen("SongScreen")), True),
            ("LeaderboardScreen", lambda: (to_main(), tap("leaderboardButton"),
                                           page.wait_screen("LeaderboardScreen")), True),
            ("LevelScreen", lambda: (to_main(), page.tap_anchor("playButton"), page.wait_screen("LevelScreen")), True),
            ("subLevelScreen", lambda: (tap_grown("modeBalloons[1]", 0.55), page.wait_screen("subLevelScreen")), True),
            ("classic", lambda: (tap_grown("levelBalloons[1]", 0.6), page.wait_screen("classic")), True),
            ("zen", lambda: (leave_to("subLevelScreen"), leave_to("LevelScreen"), level(3, "zen")), True),
            ("ArcadeMode", lambda: (leave_to("subLevelScreen"), leave_to("LevelScreen"),
                                    tap_grown("modeBalloons[4]", 0.55), page.wait_screen("ArcadeMode")), True),
            ("TwisterMode", lambda: (leave_to("LevelScreen"), tap_grown("modeBalloons[2]", 0.55),
                                     page.wait_screen("TwisterMode")), True),
            # The two modes other modes' scores unlock: the save opened holds them.
            ("ColorSequence", lambda: (leave_to("LevelScreen"), level(5, "ColorSequence")), True),
            ("ColorSequence-playing", playing, True),
            ("Twins", lambda: (leave_to("subLevelScreen"), leave_to("LevelScreen"),
                               tap_grown("modeBalloons[6]", 0.55), page.wait_screen("Twins")), True),
            ("Twins-playing", playing, True),
        ]

        def shoot(name, landscape, bordered):
            page.phone(landscape)
            w, h = (self.PHONE[1], self.PHONE[0]) if landscape else self.PHONE
            page.wait(lambda: [round(v) for v in page.play_area() or []] == self.PHONE_AREA[landscape]
                      and page.js("var c = document.getElementById('canvas'); return c.width >= innerWidth * 2.6"
                                  " && c.height >= innerHeight * 2.6 && innerWidth === arguments[0]", w),
                      f"{name} fitted")
            # A few frames drawn at the new size.
            page.driver.execute_async_script("var done = arguments[0]; requestAnimationFrame(function () {"
                                             " requestAnimationFrame(function () { requestAnimationFrame(done); }); });")
            shot = page.page_png()
            orientation = "landscape" if landscape else "portrait"
            shot.save(shots / f"{name}-{orientation}.png")
            for side, strip in self.strips(shot, landscape).items():
                self.assertDrawnStrip(strip, bordered, f"{name}, {orientation}, {side}")
            # The play area is there, whole: the game's own picture.
            scale = shot.width / w
            left, top, aw, ah = [round(v * scale) for v in self.PHONE_AREA[landscape]]
            colours = shot.crop((left, top, left + aw, top + ah)).getcolors(1 << 20)
            self.assertTrue(colours is None or len(colours) > 1000, f"{name}: the play area is blank")

        page.open()
        self.edit_save(page, self.UNLOCKED)
        landscape = False
        for name, go, bordered in screens:
            with self.subTest(screen=name):
                go()
                balloon = {"LevelScreen": "modeBalloons[1]", "subLevelScreen": "levelBalloons[1]"}.get(name)
                if balloon:
                    page.wait(lambda: (page.node(balloon) or {}).get("scaleX", 0) >= 0.55, "the balloons grown in")
                if name == "SplashScreen":
                    shoot(name, False, bordered)
                    continue
                for turned in (landscape, not landscape):
                    shoot(name, turned, bordered)
                landscape = not landscape
        # The splash once more, turned, as a phone held sideways starts the game.
        with self.subTest(screen="SplashScreen, turned"):
            page.phone(True)
            page.reload()
            page.wait_screen("SplashScreen")
            shoot("SplashScreen", True, False)
        # No scroll, zoom, selection or long-press menu on the page.
        self.assertEqual(page.js("return [scrollX, scrollY, document.documentElement.scrollHeight <= innerHeight]"),
                         [0, 0, True])
        style = page.js("var s = getComputedStyle(document.body); return [s.touchAction, s.userSelect];")
        self.assertEqual(style, ["none", "none"])
        self.assertIn("viewport-fit=cover", page.js("return document.querySelector('meta[name=viewport]').content"))
        self.assertNoConsoleErrors(page)
