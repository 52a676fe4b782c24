"""Buttons under a thumb: on a phone every button a player taps is at least 48 CSS px each way
where a touch finds it (its picture, or the larger tap area the tree names `touchBox`)."""

import os
import tempfile
import time
from pathlib import Path

from harness import WebTest, find

LEAST_CSS_PX = 48
OWN_SONG = "X:1\nT:A tune of my own\nK:C\nCDEF GABc|\n"


class TargetsTest(WebTest):
    def css_size(self, page, node):
        """The width and height in CSS px of where a touch finds the node."""
        x0, y0, x1, y1 = node.get("touchBox", node["box"])
        left, top = page.to_page(x0, y1)
        right, bottom = page.to_page(x1, y0)
        return right - left, bottom - top

    def measure(self, page, table, screen, names):
        tree = page.tree()
        for name in names:
            node = find(tree, name)
            self.assertIsNotNone(node, f"no {name} on {screen}")
            table.append((screen, name, *self.css_size(page, node)))

    def tap_inside_edge(self, page, node, edge):
        """Taps 1 CSS px inside one edge of the node's tap area, beyond its picture."""
        x0, y0, x1, y1 = node["touchBox"]
        bx0, by0, bx1, by1 = node["box"]
        self.assertLess(y0, by0, f"{node['name']}'s tap area reaches no further than its picture")
        per_px = (y1 - y0) / self.css_size(page, node)[1]
        y = y1 - per_px if edge == "top" else y0 + per_px
        page.tap((x0 + x1) / 2, y)

    def test_on_a_phone_every_button_is_at_least_48_css_px_where_a_thumb_taps(self):
        shots = Path(os.environ.get("TUNEPOP_WEB_SHOTS", tempfile.mkdtemp(prefix="tunepop-targets-")))
        shots.mkdir(parents=True, exist_ok=True)
        page = self.page(width=412, height=915)
        page.phone()
        page.open()
        page.wait_screen("MainScreen")
        table = []
        time.sleep(1.1)
        self.measure(page, table, "MainScreen", ["playButton", "dailyButton", "leaderboardButton", "settingsButton",
                                                 "shareButton", "moreAppsButton"])

        # The exit popup, once it has dropped in; a tap just inside its NO's tap area closes it.
        page.key("Escape", "Escape", 27)
        time.sleep(1)
        page.key("Escape", "Escape", 27)
        page.wait(lambda: (page.node("popupBox") or {}).get("actions", 1) == 0, "the exit popup")
        time.sleep(0.2)
        page.page_png().save(shots / "targets-exit-popup.png")
        self.measure(page, table, "ExitPopup", ["yesButton", "noButton"])
        self.tap_inside_edge(page, page.node("noButton"), "top")
        page.wait(lambda: not page.node("popupBox"), "NO to close the popup")

        # The settings panel: a tap just inside a switch's tap area turns it.
        time.sleep(0.6)
        page.tap_box(page.node("settingsButton"))
        page.wait(lambda: page.node("soundSwitch"), "the settings panel")
        time.sleep(0.3)
        page.page_png().save(shots / "targets-settings.png")
        self.measure(page, table, "SettingsPanel", ["closeButton", "soundSwitch", "vibrationSwitch", "marksSwitch",
                                                    "statsButton", "songsButton"])
        image = page.node("marksSwitch")["image"]
        self.tap_inside_edge(page, page.node("marksSwitch"), "bottom")
        page.wait(lambda: page.node("marksSwitch")["image"] != image, "the switch to turn")
        self.tap_inside_edge(page, page.node("marksSwitch"), "top")
        page.wait(lambda: page.node("marksSwitch")["image"] == image, "the switch to turn back")

        # The song screen, with a song of the player's own for its remove button.
        page.tap_box(page.node("songsButton"))
        page.wait_screen("SongScreen")
        page.js("""
            var data = new DataTransfer();
            data.items.add(new File([arguments[0]], 'mine.abc'));
            document.querySelector('canvas').dispatchEvent(
                new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));""", OWN_SONG)
        page.wait(lambda: page.node("ownHeading"), "the song of my own")
        time.sleep(0.5)
        page.page_png().save(shots / "targets-songs.png")
        tree = page.tree()
        rows = find(tree, "songList")["children"]
        own = next(r for r in rows if (find(r, "titleLabel") or {}).get("text") == "A tune of my own")
        tune = next(r for r in rows if any(c.get("name", "").startswith("playButtons[") for c in r["children"]))
        buttons = [c["name"] for c in own["children"] if c.get("name", "").endswith("]")]
        buttons += [c["name"] for c in tune["children"] if c.get("name", "").startswith("playButtons[")]
        self.assertEqual(len(buttons), 3, buttons)
        self.measure(page, table, "SongScreen", ["backButton"] + [f"instrumentButtons[{i}]" for i in range(5)]
                     + buttons)
        # The instruments' names, whole.
        names = [find(find(tree, f"instrumentButtons[{i}]"), "nameLabel")["text"] for i in range(5)]
        self.assertEqual(names, ["Random", "Marimba", "Piano", "Guitar", "Music box"])

        # The mode selection and a mode's levels.
        page.tap_box(page.node("backButton"))
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("playButton")
        page.wait_screen("LevelScreen")
        page.wait(lambda: (page.node("modeBalloons[1]") or {}).get("scaleX", 0) >= 0.55, "the mode balloons")
        page.page_png().save(shots / "targets-modes.png")
        self.measure(page, table, "LevelScreen", ["backButton"])
        time.sleep(1.1)
        page.tap_anchor("modeBalloons[1]")
        page.wait_screen("subLevelScreen")
        self.measure(page, table, "subLevelScreen", ["backButton"])

        report = "\n".join(f"{screen:15} {name:22} {w:5.1f} x {h:5.1f} CSS px" for screen, name, w, h in table)
        print(report)
        small = [row for row in table if min(row[2], row[3]) < LEAST_CSS_PX]
        self.assertEqual(small, [], f"buttons under {LEAST_CSS_PX} CSS px:\n{report}")
        self.assertNoConsoleErrors(page)

    def test_on_a_phone_each_modes_name_stands_on_the_middle_of_its_balloons_body(self):
        page = self.page(width=412, height=915)
        page.phone()
        page.open()
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("playButton")
        page.wait_screen("LevelScreen")
        page.wait(lambda: (page.node("modeBalloons[1]") or {}).get("scaleX", 0) >= 0.55, "the mode balloons")
        tree = page.tree()
        for i in range(1, 7):
            with self.subTest(mode=i):
                balloon = find(tree, f"modeBalloons[{i}]")
                name = find(balloon, f"modeNameLabels[{i}]")
                # The body of a balloon's picture (560 wide) at the names' height: 57 to 512, about 285.
                bx0, _, bx1, _ = balloon["box"]
                per_unit = (bx1 - bx0) / 560
                left, right = bx0 + 57 * per_unit, bx0 + 512 * per_unit
                x0, _, x1, _ = name["box"]
                self.assertGreaterEqual(x0, left, name["text"])
                self.assertLessEqual(x1, right, name["text"])
                self.assertLess(abs((x0 + x1) / 2 - (bx0 + 285 * per_unit)), 16 * per_unit, name["text"])
        self.assertNoConsoleErrors(page)
