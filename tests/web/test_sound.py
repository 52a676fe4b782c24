"""Sound through Web Audio: started by the first touch, each tap's file and note, late decoding,
and silence while the page is hidden."""

import time

from harness import driver_note_file, WebTest


class SoundTest(WebTest):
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

    def test_sound_is_suspended_while_the_page_is_hidden(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        page.wait(lambda: page.js("return Module.tunepop.audioState()") == "running", "the sound")
        for hidden, state in ((True, "suspended"), (False, "running"), (True, "suspended"), (False, "running")):
            page.set_hidden(hidden)
            page.wait(lambda: page.js("return Module.tunepop.audioState()") == state, f"the sound {state}")
        self.assertNoConsoleErrors(page)
