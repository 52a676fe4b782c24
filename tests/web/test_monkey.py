"""A seeded monkey through the page: random taps, drags, back keys and hidings keep every rule."""

import os
import random
import sys
import time

from harness import DESIGN_W, DESIGN_H, SCREENS, WebTest


class MonkeyTest(WebTest):
    def test_seeded_monkey_through_the_page(self):
        rng = random.Random(int(os.environ.get("TUNEPOP_WEB_MONKEY_SEED", "20261224")))
        events = int(os.environ.get("TUNEPOP_WEB_MONKEY_EVENTS", "300"))
        page = self.page()
        page.open()
        # The game says which modes it has and where a change can lead: the rules' screens
        # are among them, and a mode added after the six is held to its own record order.
        told = page.js("return Module.tunepop.answer('modes')")
        screens = set(told["screens"]) | {"ExitPopup"}
        self.assertLessEqual(SCREENS, screens)
        modes = told["modes"]

        def lower_wins(key):
            """True for a time, False for a score, None for a key that is no mode's best."""
            for mode in modes:
                if key == mode["recordKey"] or (mode["levels"] and key.startswith(mode["recordKey"])):
                    return mode["lowerWins"]
            return None
        self.assertTrue(lower_wins("ClassicHighScore1"))
        self.assertFalse(lower_wins("TwinsHighScore"))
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
            self.assertIn(screen, screens | {""}, f"event {n}")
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
                elif lower_wins(key) is True:
                    self.assertLessEqual(value, old, f"{key} at event {n}")
                elif lower_wins(key) is False:
                    self.assertGreaterEqual(value, old, f"{key} at event {n}")
            records = store
        if page.js("return Module.tunepop.ended()"):
            page.reload()
        frames = page.js("return Module.tunepop.frameTimes().length")
        time.sleep(0.3)
        self.assertGreater(page.js("return Module.tunepop.frameTimes().length"), frames, "the page stopped drawing")
        self.assertNoConsoleErrors(page)
