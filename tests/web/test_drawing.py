"""What the page draws: the first frame against the desktop's, a lost WebGL context, the fit to
the viewport and a phone's screen."""

import os
import tempfile
import time
from pathlib import Path

from PIL import Image

from harness import DESIGN_W, DESIGN_H, desktop_screenshot, difference, WebTest


class DrawingTest(WebTest):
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
