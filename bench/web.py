#!/usr/bin/python3
"""The browser build's figures, in headless Chromium from the local server.

    web.py BUILD_WEB_DIR OUT.json [--loads N] [--seconds S]

- page load to first frame: the page's own clock from the request to the first frame
  shown, over N fresh loads (median);
- Arcade at its top speed: a player inside the page pops every target until the top speed
  tier (101 pops), then S seconds of play whose frame-to-frame times the page records;
- download size: tunepop.wasm, tunepop.data and the asset packs the page fetches;
- on an emulated mid-range phone (CPU slowed 4 times) over slow 4G (1.6 Mbit/s down,
  750 kbit/s up, 150 ms round trip): a first visit (empty caches) to the first frame and to
  the main screen, the bytes it took over the wire (once every pack is in), the first
  frame's share of them (the program, its loader and the first data), and a later visit to
  the first frame
  (from the service worker), over N fresh browsers (median).
"""

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "web"))
import web_test  # noqa: E402  - the tests' page and server

TOP_TIER_POPS = 101

# Pops the lowest unpopped target once it is on the screen, one tap a frame, with touches
# the page's own canvas receives.
PLAYER = """
window.__player = {pops: 0, lastTag: 0, running: true};
(function () {
  var canvas = document.getElementById('canvas');
  function touch(type, x, y) {
    var t = new Touch({identifier: 1, target: canvas, clientX: x, clientY: y});
    var list = type === 'touchend' ? [] : [t];
    canvas.dispatchEvent(new TouchEvent(type, {touches: list, targetTouches: list, changedTouches: [t],
                                               bubbles: true, cancelable: true}));
  }
  function frame() {
    if (!window.__player.running) return;
    var layer = Module.tunepop.node('balloonLayer');
    var best = null;
    (layer && layer.children || []).forEach(function (b) {
      if (b.tag > 0 && b.opacity === 250 && (!best || b.tag < best.tag)) best = b;
    });
    if (best) {
      if (best.tag !== window.__player.lastTag && window.__player.lastTag) window.__player.pops++;
      var y = (best.box[1] + best.box[3]) / 2, x = (best.box[0] + best.box[2]) / 2;
      if (y > 0 && y < 1024) {
        var r = canvas.getBoundingClientRect();
        var px = r.left + x / 768 * r.width, py = r.top + (1 - y / 1024) * r.height;
        touch('touchstart', px, py);
        touch('touchend', px, py);
      }
      window.__player.lastTag = best.tag;
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
})();
"""


def page_loads(loads):
    page = web_test.Page()
    try:
        times = []
        for _ in range(loads):
            page.driver.get("about:blank")
            page.open()
            times.append(page.js("return Module.tunepop.firstFrameAt()"))
        return times
    finally:
        page.close()


# What the first frame waits for: the page, the loader, the program and its own data.
FIRST_FRAME_FILES = ("", "index.html", "tunepop.js", "tunepop.wasm", "tunepop.data")
SLOW_4G = {"offline": False, "latency": 150, "downloadThroughput": 1.6e6 / 8, "uploadThroughput": 750e3 / 8}

# When the main screen first stands, on the page's clock (looked for ten times a second).
MAIN_SCREEN_WATCH = """
setInterval(function () {
  if (window.__mainAt || !(window.Module && Module.tunepop && Module.tunepop.firstFrameAt())) return;
  var tree = Module.tunepop.tree(), kids = tree && tree.children || [];
  if (kids[0] && kids[0].class === 'MainScreen') window.__mainAt = performance.now();
}, 100);
"""


def phone_visits(visits):
    first, main, sent, before_frame, again = [], [], [], [], []
    for _ in range(visits):
        page = web_test.Page(width=412, height=732, scale=1)
        try:
            page.cdp("Network.enable")
            page.cdp("Network.emulateNetworkConditions", SLOW_4G)
            page.cdp("Emulation.setCPUThrottlingRate", {"rate": 4})
            page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": MAIN_SCREEN_WATCH})
            page.open(timeout=180)
            first.append(page.js("return Module.tunepop.firstFrameAt()"))
            main.append(page.wait(lambda: page.js("return window.__mainAt"), "the main screen", timeout=120))
            # Every pack in, and its download in the page's record of what it fetched.
            page.wait(lambda: page.js("""return Module.tunepopPacks.every(function (p) {
                return p.mounted && performance.getEntriesByType('resource').some(function (e) {
                  return e.name.indexOf(p.name) >= 0 && e.responseEnd > 0; }); })"""), "every asset pack", timeout=120)
            entries = page.js("""return performance.getEntriesByType('navigation').concat(
                performance.getEntriesByType('resource')).map(function (e) { return [e.name, e.transferSize]; })""")
            sent.append(sum(n for _, n in entries))
            before_frame.append(sum(n for name, n in entries if name.split("?")[0].rsplit("/", 1)[-1]
                                    in FIRST_FRAME_FILES))
            page.offline_ready()
            page.driver.get("about:blank")
            page.open(timeout=60)
            again.append(page.js("return Module.tunepop.firstFrameAt()"))
        finally:
            page.close()
    return first, main, sent, before_frame, again


def arcade(seconds):
    page = web_test.Page()
    try:
        page.open()
        page.wait_screen("MainScreen")
        time.sleep(1.1)
        page.tap_anchor("playButton")
        page.wait_screen("LevelScreen")
        time.sleep(1.2)
        page.tap_anchor("modeBalloons[4]")
        page.wait_screen("ArcadeMode")
        page.wait(lambda: (page.node("nextButton") or {}).get("scaleX", 0) == 1, "the next button")
        time.sleep(0.3)
        page.tap_box(page.node("nextButton"))
        page.js(PLAYER)
        page.wait(lambda: page.js("return window.__player.pops") >= TOP_TIER_POPS, "the top speed", timeout=180)
        page.js("Module.tunepop.clearFrameTimes()")
        time.sleep(seconds)
        frames = page.js("return Module.tunepop.frameTimes()")
        pops = page.js("return window.__player.pops")
        playing = (page.node("resultPanel") or {}).get("scaleX", 1) == 0
        page.js("window.__player.running = false")
        errors = page.console_errors()
        return frames, pops, playing, errors
    finally:
        page.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("web_dir", type=Path)
    parser.add_argument("out", type=Path)
    parser.add_argument("--loads", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--phone-visits", type=int, default=3)
    args = parser.parse_args()
    web_test.WEB_DIR = args.web_dir.resolve()
    web_test.start_server()
    try:
        loads = page_loads(args.loads)
        first, main, sent, before_frame, again = phone_visits(args.phone_visits)
        frames, pops, playing, errors = arcade(args.seconds)
    finally:
        web_test.stop_server()
    packs = [p["name"] for p in json.loads((args.web_dir / "build.json").read_text()).get("packs", [])]
    size = sum((args.web_dir / f).stat().st_size for f in ["tunepop.wasm", "tunepop.data"] + packs)
    span = sum(frames) / 1000 if frames else 0
    result = {
        "first_frame_ms": loads,
        "first_frame_median_ms": statistics.median(loads),
        "arcade_frames": len(frames),
        "arcade_fps": len(frames) / span if span else 0,
        "arcade_longest_frame_ms": max(frames) if frames else None,
        "arcade_frames_over_33ms": sum(1 for f in frames if f > 33),
        "arcade_pops": pops,
        "arcade_still_playing": playing,
        "console_errors": errors,
        "download_bytes": size,
        "phone_first_frame_ms": first,
        "phone_first_frame_median_ms": statistics.median(first),
        "phone_main_screen_median_ms": statistics.median(main),
        "phone_bytes_sent_median": statistics.median(sent),
        "phone_bytes_before_first_frame_median": statistics.median(before_frame),
        "phone_repeat_first_frame_ms": again,
        "phone_repeat_first_frame_median_ms": statistics.median(again),
    }
    args.out.write_text(json.dumps(result, indent=1))
    lists = ("first_frame_ms", "phone_first_frame_ms", "phone_repeat_first_frame_ms")
    print(json.dumps({k: v for k, v in result.items() if k not in lists}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
