"""The save in the browser: IndexedDB refused, full or holding a broken file, persistence, and
two tabs of the game at once."""

import time

from harness import BASE_URL, WebTest, find


class SavingTest(WebTest):
    def test_with_storage_refused_the_game_plays_on_for_the_session(self):
        page = self.page(refuse_storage=True)
        page.open()
        self.assertEqual(page.js("return Module.tunepop.storage()"), "session")
        lines = [m for m in page.console_text().splitlines() if "keeps no storage" in m]
        self.assertEqual(len(lines), 1, page.console_text())
        # The player is told, as on a desktop whose save cannot be written.
        page.wait_screen("MainScreen")
        self.assertIsNotNone(page.node("saveNotice"))
        self.enter_classic_level(page, 1)
        self.win_classic(page)
        self.assertLess(page.store()["ClassicHighScore1"], 1000)
        # Nothing more is said about it however often the game saves.
        lines = [m for m in page.console_text().splitlines() if "storage" in m]
        self.assertEqual(len(lines), 1, page.console_text())
        self.assertNoConsoleErrors(page)

    def test_a_full_storage_shows_the_notice_once_and_the_next_save_that_lands_clears_it(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        self.assertIsNone(page.node("saveNotice"))
        # The browser's storage is full from now on.
        page.js("""window.__put = IDBObjectStore.prototype.put;
                   IDBObjectStore.prototype.put = function () {
                     throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
                   };""")
        self.enter_classic_level(page, 1)
        self.win_classic(page)
        best = page.store()["ClassicHighScore1"]
        self.assertLess(best, 1000)
        page.wait(lambda: page.node("saveNotice"), "the notice")
        lines = [m for m in page.console_text().splitlines() if "cannot be written to this browser" in m]
        self.assertEqual(len(lines), 1, page.console_text())
        self.assertIn("quota has been exceeded", lines[0])
        # Room again: the next save lands, the notice goes, and the record is kept.
        page.js("IDBObjectStore.prototype.put = window.__put;")
        page.tap_box(page.node("replayButton"))
        page.wait(lambda: (page.node("resultPanel") or {}).get("scaleX") == 0, "the replay")
        self.win_classic(page)
        page.wait(lambda: page.node("saveNotice") is None, "the notice to go")
        page.reload()
        self.assertLessEqual(page.store()["ClassicHighScore1"], best)
        self.assertNoConsoleErrors(page)

    def test_an_unreadable_stored_file_is_set_aside_and_the_game_starts_afresh(self):
        page = self.page()
        page.open()
        page.wait(lambda: "/progress/progress.db" in (page.driver.execute_async_script(self.IDB_FILES) or {}),
                  "the store in IndexedDB")
        # With the game closed (a page of the same site without it), the stored file is replaced by
        # something that is not a database, as a broken write would leave it.
        page.driver.get(BASE_URL + "no-game-here")
        page.driver.execute_async_script("""
            var done = arguments[arguments.length - 1];
            var req = indexedDB.open('/progress');
            req.onsuccess = function () {
              var tx = req.result.transaction('FILE_DATA', 'readwrite');
              var junk = new TextEncoder().encode('this is not a database '.repeat(100));
              var files = tx.objectStore('FILE_DATA');
              files.put({timestamp: new Date(), mode: 33188, contents: junk}, '/progress/progress.db');
              files.delete('/progress/progress.db-wal');
              tx.oncomplete = function () { req.result.close(); done(true); };
            };""")
        page.collect_logs()
        page.logs = []  # the stand-in page's own 404
        page.open()
        self.assertIn("is unreadable", page.console_text())
        self.assertTrue(page.store()["IsAppInstallFirstTime"])
        sqlite = list(b"SQLite format 3\0")
        junk = list(b"this is not a da")

        def stored():
            files = page.driver.execute_async_script(self.IDB_FILES) or {}
            aside = [v for k, v in files.items() if k.startswith("/progress/progress.db.unreadable-")]
            return files.get("/progress/progress.db") == sqlite and aside == [junk]
        page.wait(stored, "a fresh store beside the file set aside")
        # The stand-in page has no icon: the browser's ask for /favicon.ico may be logged late.
        self.assertEqual([e for e in page.console_errors() if "/favicon.ico" not in e], [])

    def test_the_storage_is_asked_to_persist_and_the_answer_logged(self):
        page = self.page()
        page.open()
        page.wait(lambda: "tunepop: persistent storage" in page.console_text(), "the answer")
        self.assertRegex(page.console_text(), r"tunepop: persistent storage (not )?granted")

    def test_a_second_tab_keeps_nothing_until_the_first_closes_then_all_it_played(self):
        first = self.page()
        first.open()
        first.wait_screen("MainScreen")
        self.assertTrue(first.js("return Module.tunepop.saveOwner()"))
        self.assertFalse(first.js("return getComputedStyle(document.getElementById('elsewhere')).display != 'none'"))
        driver = first.driver
        tab_a = driver.current_window_handle
        driver.switch_to.new_window("tab")
        tab_b = driver.current_window_handle
        first.open()
        first.wait_screen("MainScreen")
        self.assertFalse(first.js("return Module.tunepop.saveOwner()"))
        self.assertEqual(first.js("var e = document.getElementById('elsewhere');"
                                  "return getComputedStyle(e).display != 'none' ? e.textContent : ''"),
                         "The game is open in another tab: games played here are not kept")
        # The notice stands beside the play area, whole on the screen, never on the game.
        cases = [  # viewport, pixel ratio, phone, the least the play area keeps of its height
            ((600, 800), 1, False, 740),    # no room around the play area: it leaves a strip
            ((412, 915), 2.625, True, 549),  # a band above
            ((915, 412), 2.625, True, 412),  # a band at the side
        ]
        for (w, h), scale, phone, least in cases:
            with self.subTest(viewport=(w, h)):
                first.metrics(w, h, scale, mobile=phone)
                first.wait(lambda: first.js("return [innerWidth, innerHeight]") == [w, h], "the viewport")
                time.sleep(0.3)
                note = first.js("var r = document.getElementById('elsewhere').getBoundingClientRect();"
                                "return [r.left, r.top, r.right, r.bottom];")
                left, top, cw, ch = first.play_area()
                self.assertTrue(note[2] <= left or note[0] >= left + cw or note[3] <= top or note[1] >= top + ch,
                                (note, [left, top, cw, ch]))
                self.assertTrue(0 <= note[0] and note[2] <= w and 0 <= note[1] and note[3] <= h, note)
                self.assertGreaterEqual(round(ch), least)
        first.metrics(600, 800, 1)
        # A record in the first tab...
        driver.switch_to.window(tab_a)
        self.enter_classic_level(first, 1)
        self.win_classic(first)
        best_a = first.store()["ClassicHighScore1"]
        first.wait(lambda: "/progress/progress.db" in (driver.execute_async_script(self.IDB_FILES) or {}), "the save")
        time.sleep(0.5)
        # ...is not undone by the second, which on its own old copy turns a setting on and plays
        # the same level, the game still in play when the first tab closes.
        driver.switch_to.window(tab_b)
        self.turn_switch(first, "marksSwitch", "ColorMarks")
        first.tap_box(first.node("closeButton"))
        first.wait(lambda: first.node("settingsPanel") is None, "the panel closed")
        self.assertNotEqual(first.store()["ClassicHighScore1"], best_a)
        self.enter_classic_level(first, 1)
        self.leave_intro(first)
        self.pop_classic(first, 10)
        first.js("window.__sameDocument = true")
        # The first tab closes: the second takes the save over where it stands, with the
        # first's record in it, its game going on.
        driver.switch_to.window(tab_a)
        driver.close()
        driver.switch_to.window(tab_b)
        first.wait(lambda: first.js("return Module.tunepop.saveOwner()"), "the second tab to take the save over")
        self.assertTrue(first.js("return window.__sameDocument === true"))
        self.assertFalse(first.js("return getComputedStyle(document.getElementById('elsewhere')).display != 'none'"))
        self.assertEqual(first.store()["ClassicHighScore1"], best_a)
        self.assertIs(first.store().get("ColorMarks"), True)
        self.assertEqual(first.screen(), "classic")
        # Its lists are the save's now: the first tab's game, then its own still in play.
        games = first.js("return Module.tunepop.tables()")["games"]
        self.assertEqual([(g["mode"], g["outcome"], g["score"]) for g in games[:1]], [("classic", "won", best_a)])
        self.assertEqual([(g["mode"], g["outcome"]) for g in games[1:]], [("classic", "left")])
        self.win_classic(first, popped=10)
        best_b = first.js("return Module.tunepop.tables()")["games"][-1]["score"]
        first.wait(lambda: not first.js("return Module.tunepop.writingBack()"), "the save written")
        # The statistics count both tabs' games, before any new start.
        for screen in ("subLevelScreen", "LevelScreen", "MainScreen"):
            time.sleep(0.6)  # a back press less than 0.5 s after the last is ignored
            first.key("Escape", "Escape", 27)
            first.wait_screen(screen)
        time.sleep(1.1)
        first.tap_box(first.node("settingsButton"))
        first.wait(lambda: first.node("statsButton"), "the settings panel")
        time.sleep(0.3)
        first.tap_box(first.node("statsButton"))
        first.wait_screen("StatisticsScreen")
        self.assertEqual(first.node("modeLabel")["text"], "Classic")
        card = first.node("card[1]")
        self.assertEqual(find(card, "gamesLabel")["text"], "Games won: 2")
        # Started again, the game holds what both tabs played: the better record of the two,
        # the second's setting, and both games.
        first.open()
        first.wait_screen("MainScreen")
        self.assertEqual(first.store()["ClassicHighScore1"], min(best_a, best_b))
        self.assertIs(first.store().get("ColorMarks"), True)
        games = first.js("return Module.tunepop.tables()")["games"]
        self.assertEqual([(g["mode"], g["level"], g["outcome"], g["score"]) for g in games],
                         [("classic", 1, "won", best_a), ("classic", 1, "won", best_b)])
        self.assertNoConsoleErrors(first)

    def test_a_game_left_by_closing_the_tab_keeps_its_left_row(self):
        page = self.page()
        page.open()
        driver = page.driver
        game_tab = driver.current_window_handle
        driver.switch_to.new_window("tab")
        other = driver.current_window_handle
        driver.switch_to.window(game_tab)
        self.enter_classic_level(page, 1)
        self.leave_intro(page)
        for n in range(3):
            target = page.wait(lambda: self.settled_target(page), f"target {n}")
            page.tap_box(target)
            page.wait(lambda: (self.current_target(page) or {}).get("tag") != target["tag"], f"pop {n}")
        driver.close()
        driver.switch_to.window(other)
        # The closing tab's last write to IndexedDB may still be on its way; a player who
        # opens the game again is not that quick.
        time.sleep(1)
        page.open()
        games = page.js("return Module.tunepop.tables()")["games"]
        self.assertEqual([(g["mode"], g["level"], g["outcome"]) for g in games], [("classic", 1, "left")])
