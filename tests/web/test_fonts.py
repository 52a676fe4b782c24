"""Titles in other scripts on the page: the fallback fonts lie apart from the packs and come
only when a title needs one, the one its letters need."""

import time

from harness import WebTest

FONTS = ("DejaVuSans.ttf", "wqy-microhei.ttc")


class FontsTest(WebTest):
    def fetched_fonts(self, page):
        names = page.js("return performance.getEntriesByType('resource').map(function (e) { return e.name; })")
        return sorted({f for f in FONTS for n in names if f in n})

    def drop(self, page, name, title):
        page.js("""
            var data = new DataTransfer();
            data.items.add(new File([arguments[1]], arguments[0]));
            document.querySelector('canvas').dispatchEvent(
                new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));""",
                name, f"X:1\nT:{title}\nK:C\nCDEF GABc|\n")

    def test_a_title_fetches_the_one_font_its_letters_need_and_only_then(self):
        page = self.page()
        page.open()
        page.wait_screen("MainScreen")
        # Every pack in, the menus shown: no fallback font was fetched.
        time.sleep(2)
        self.assertEqual(self.fetched_fonts(page), [])
        page.tap_box(page.node("settingsButton"))
        page.wait(lambda: page.node("songsButton"), "the settings panel")
        time.sleep(0.3)
        page.tap_box(page.node("songsButton"))
        page.wait_screen("SongScreen")
        time.sleep(0.5)
        self.assertEqual(self.fetched_fonts(page), [], "the book's titles need none")

        # A Greek title: the alphabets' font, and the list laid out again with it.
        self.drop(page, "greek.abc", "Ελληνικό τραγούδι")
        page.wait(lambda: self.fetched_fonts(page) == ["DejaVuSans.ttf"], "the alphabets' font")
        # A Japanese one: the other font too.
        self.drop(page, "japanese.abc", "さくら 日本の歌")
        page.wait(lambda: self.fetched_fonts(page) == sorted(FONTS), "the font of Chinese, Japanese and Korean")
        time.sleep(1)
        titles = [n for n in self.own_titles(page)]
        self.assertEqual(sorted(titles), sorted(["Ελληνικό τραγούδι", "さくら 日本の歌"]))
        self.assertNotIn("could not be fetched", page.console_text())
        self.assertNoConsoleErrors(page)

    def own_titles(self, page):
        return [r["title"] for r in page.js("return Module.tunepop.tables()").get("songs", [])]
