"""Playing through the page: touches through the menus, a game won and its record, settings,
second fingers, song files, the buzz of a lost game."""

import tempfile
import time
from pathlib import Path

from harness import WebTest


class PlayTest(WebTest):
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
        self.turn_switch(page, "marksSwitch", "ColorMarks")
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

    def test_a_wrong_tap_that_ends_a_game_vibrates_unless_switched_off(self):
        page = self.page()
        page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__buzz = []; navigator.vibrate = function (ms) { window.__buzz.push(ms); return true; };"""})
        page.open()
        for on in (True, False):
            with self.subTest(on=on):
                if not on:
                    self.turn_switch(page, "vibrationSwitch", "VibrationOff", settle=1.1)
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
