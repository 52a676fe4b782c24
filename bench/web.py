#!/usr/bin/python3
"""The browser build's figures, in headless Chromium from the local server.

    web.py BUILD_WEB_DIR OUT.json [--loads N] [--seconds S]

- page load to first frame: the page's own clock from the request to the first frame
  shown, over N fresh loads (median);
- Arcade at its top speed: a player inside the page pops every target until the top speed
  tier (101 pops), then S seconds of play whose frame-to-frame times the page records;
- download size: tunepop.wasm, tunepop.data and the asset packs the page fetches;
- on an emulated mid-range phone (CPU slowed 4 times) over slow 4G (1.6 Mbit/s down,
  750 kbit/s up, 150 ms round trip): a first visit (empty caches) to the first frame (the
  splash, as the page paints it before the program's own first frame, which is measured too)
  and to the main screen (drawn, with every picture of it in), the bytes it took over the wire (once every pack is in), the first
  frame's share of them (the program, its loader and the first data), and a later visit to
  the first frame (from the service worker), over N fresh browsers (median);
- tap to sound: classic level 1 played through DevTools touches, each pop's note from the
  touch event's time to the moment its first sample reaches the output (the audio context's
  time mapped to the page's clock by getOutputTimestamp), median and worst; with --before DIR
  the same for an older build that mixed through SDL's ScriptProcessorNode (its note is heard
  when the first buffer mixed after the play is); and the page's own share, from its touch
  handler to the note's source started;
- Lighthouse (npm lighthouse 12.2.3, installed by scripts/setup --web) on a first visit as a
  mobile phone over the same simulated slow 4G and CPU slowed 4 times: its performance score
  and the metrics it is made of, over N runs (median of the score).

Goals (the run exits 1 when one is missed, and scripts/report marks it): on the phone's first
visit the game's first frame in 2 s and the main screen in 5 s, and Lighthouse performance at
least 0.9.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "web"))
import harness  # noqa: E402  - the tests' page and server

TOP_TIER_POPS = 101

# What a first visit on the phone must reach (scripts/report reads the same).
GOALS = {"phone_first_frame_median_ms": ("<=", 2000), "phone_main_screen_median_ms": ("<=", 5000),
         "lighthouse_performance": (">=", 0.9)}
LIGHTHOUSE_METRICS = ("first-contentful-paint", "largest-contentful-paint", "speed-index", "total-blocking-time",
                      "cumulative-layout-shift", "interactive")


def lighthouse_program():
    """The lighthouse command scripts/setup --web installed, or None."""
    given = os.environ.get("TUNEPOP_LIGHTHOUSE")
    if given:
        return Path(given)
    cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
    found = cache / "tunepop-tools" / "lighthouse-12.2.3" / "node_modules" / ".bin" / "lighthouse"
    return found if found.exists() else None


def lighthouse(url, runs):
    """Lighthouse's performance score and metrics on a first visit, each run in a fresh browser."""
    program = lighthouse_program()
    if not program:
        print("web: no lighthouse (scripts/setup --web installs it)", file=sys.stderr)
        return None
    flags = ["--headless=new", "--enable-unsafe-swiftshader", "--use-angle=swiftshader",
             "--disable-background-networking", "--disable-component-update", "--no-first-run"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
    env = dict(os.environ, CHROME_PATH=shutil.which("chromium") or "/usr/bin/chromium")
    reports = []
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(runs):
            out = Path(tmp) / f"run{i}.json"
            subprocess.run([str(program), url, "--only-categories=performance", "--form-factor=mobile",
                            "--throttling-method=simulate", "--output=json", f"--output-path={out}", "--quiet",
                            f"--chrome-flags={' '.join(flags)}"], env=env, check=True, timeout=300)
            report = json.loads(out.read_text())
            reports.append({"score": report["categories"]["performance"]["score"],
                            **{k: report["audits"][k]["numericValue"] for k in LIGHTHOUSE_METRICS}})
    reports.sort(key=lambda r: r["score"])
    return reports[len(reports) // 2]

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
        var r = window.tunepopPlayArea;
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
    page = harness.Page()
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

# When the main screen is first drawn, on the page's clock (looked for ten times a second):
# it runs and waits for none of its pictures, and a frame has been shown since.
MAIN_SCREEN_WATCH = """
setInterval(function () {
  if (window.__mainAt || !(window.Module && Module.tunepop && Module.tunepop.firstFrameAt())) return;
  var tree = Module.tunepop.tree(), kids = tree && tree.children || [];
  var frames = Module.tunepop.frameTimes().length;
  if (kids[0] && kids[0].class === 'MainScreen' && !Module.tunepop.waiting()) {
    if (window.__mainFrames === undefined) window.__mainFrames = frames;
    else if (frames > window.__mainFrames) window.__mainAt = performance.now();
  }
}, 100);
"""


# When the page's own splash is on the screen (inline shapes, there with the document): the
# browser's time of the page's first contentful paint.
SPLASH_WATCH = """
new PerformanceObserver(function (list) {
  list.getEntries().forEach(function (e) {
    if (e.name === 'first-contentful-paint' && document.querySelector('#splash svg')) window.__splashAt = e.startTime;
  });
}).observe({type: 'paint', buffered: true});
"""


def phone_visits(visits):
    first, program, main, sent, before_frame, again = [], [], [], [], [], []
    for _ in range(visits):
        page = harness.Page(width=412, height=732, scale=1)
        try:
            page.cdp("Network.enable")
            page.cdp("Network.emulateNetworkConditions", SLOW_4G)
            page.cdp("Emulation.setCPUThrottlingRate", {"rate": 4})
            page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": MAIN_SCREEN_WATCH})
            page.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": SPLASH_WATCH})
            page.open(timeout=180)
            # The first frame the player sees: the splash, painted by the page or the program.
            program.append(page.js("return Module.tunepop.firstFrameAt()"))
            splash = page.js("return window.__splashAt || 0")
            first.append(min(program[-1], splash) if splash else program[-1])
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
    return first, program, main, sent, before_frame, again


def arcade(seconds):
    page = harness.Page()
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


# Every touch's time on the page's clock, and for a build that mixes through SDL's
# ScriptProcessorNode when the first buffer mixed after each play is heard.
TAP_WATCH = """
window.__touches = [];
window.__handled = [];
document.addEventListener('touchstart', function (e) {
  window.__touches.push(e.timeStamp);
  window.__handled.push(performance.now());
}, true);
window.__heard = [];
if (!Module.tunepopAudio && Module.SDL2 && Module.SDL2.audio && Module.SDL2.audio.scriptProcessorNode) {
  var node = Module.SDL2.audio.scriptProcessorNode, ctx = Module.SDL2.audioContext;
  var mix = node.onaudioprocess, last = Module.tunepop.effectsPlayed();
  node.onaudioprocess = function (e) {
    var played = Module.tunepop.effectsPlayed();
    mix(e);
    var at = ctx.getOutputTimestamp();
    for (; last < played; last++)
      window.__heard.push(at.performanceTime + (e.playbackTime - at.contextTime) * 1000);
  };
}
"""

HEARD = """
if (Module.tunepopAudio)
  return Module.tunepopAudio.started().filter(function (s) { return s.note >= 0; })
      .map(function (s) { return s.heardAt; });
return window.__heard;
"""

STARTED = """
return Module.tunepopAudio ? Module.tunepopAudio.started().filter(function (s) { return s.note >= 0; })
    .map(function (s) { return s.startedAt; }) : [];
"""


def tap_to_sound(url, rounds):
    """Milliseconds from each pop's touch to its note heard, and from the page's touch handler
    to the note's source started (none for a mixer build), over `rounds` plays of level 1."""
    page = harness.Page()
    try:
        page.open(url)
        player = harness.WebTest
        player.enter_classic_level(None, page, 1)
        page.js(TAP_WATCH)
        latencies, handled = [], []
        for round_no in range(rounds):
            if round_no:
                page.wait(lambda: (page.node("resultPanel") or {}).get("scaleX") == 1, "the result panel")
                page.tap_box(page.node("backButton"))
                page.wait_screen("subLevelScreen")
                page.wait(lambda: (page.node("levelBalloons[1]") or {}).get("scaleX", 0) >= 0.6, "the level")
                time.sleep(1.1)
                page.tap_anchor("levelBalloons[1]")
                page.wait_screen("classic")
            player.leave_intro(None, page)
            for pop in range(25):
                target = page.wait(lambda: player.current_target(None, page), f"target {pop}")
                touched = len(page.js("return window.__touches"))
                heard = len(page.js(HEARD))
                page.tap_box(target)
                page.wait(lambda: len(page.js(HEARD)) > heard, f"the note of pop {pop}", timeout=5)
                at = page.js("return window.__touches")[touched]
                latencies.append(page.js(HEARD)[heard] - at)
                started = page.js(STARTED)
                if started:
                    handled.append(started[heard] - page.js("return window.__handled")[touched])
                page.wait(lambda: (player.current_target(None, page) or {}).get("tag") != target["tag"], "the pop")
        return latencies, handled
    finally:
        page.close()


def tap_figures(taps, handled, before):
    figures = {"tap_to_sound_ms": taps, "tap_to_sound_median_ms": statistics.median(taps),
               "tap_to_sound_worst_ms": max(taps),
               "touch_handled_to_start_median_ms": statistics.median(handled) if handled else None,
               "touch_handled_to_start_worst_ms": max(handled) if handled else None}
    if before:
        figures.update({"tap_to_sound_before_ms": before, "tap_to_sound_before_median_ms": statistics.median(before),
                        "tap_to_sound_before_worst_ms": max(before)})
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("web_dir", type=Path)
    parser.add_argument("out", type=Path)
    parser.add_argument("--loads", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--phone-visits", type=int, default=3)
    parser.add_argument("--tap-rounds", type=int, default=2)
    parser.add_argument("--before", type=Path, help="an older build to measure tap to sound on")
    parser.add_argument("--only-taps", action="store_true", help="measure tap to sound alone")
    parser.add_argument("--lighthouse-runs", type=int, default=3)
    args = parser.parse_args()
    harness.WEB_DIR = args.web_dir.resolve()
    harness.start_server()
    before = None
    try:
        taps, handled = tap_to_sound(harness.BASE_URL, args.tap_rounds)
        if args.before:
            server = harness.Server(args.before.resolve())
            try:
                before = tap_to_sound(server.url, args.tap_rounds)[0]
            finally:
                server.stop()
        if args.only_taps:
            print(json.dumps(tap_figures(taps, handled, before)))
            return 0
        loads = page_loads(args.loads)
        first, program, main, sent, before_frame, again = phone_visits(args.phone_visits)
        audit = lighthouse(harness.BASE_URL, args.lighthouse_runs)
        frames, pops, playing, errors = arcade(args.seconds)
    finally:
        harness.stop_server()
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
        "phone_program_first_frame_ms": program,
        "phone_program_first_frame_median_ms": statistics.median(program),
        "phone_main_screen_ms": main,
        "phone_main_screen_median_ms": statistics.median(main),
        "phone_bytes_sent_median": statistics.median(sent),
        "phone_bytes_before_first_frame_median": statistics.median(before_frame),
        "phone_repeat_first_frame_ms": again,
        "phone_repeat_first_frame_median_ms": statistics.median(again),
    }
    result.update(tap_figures(taps, handled, before))
    if audit:
        result["lighthouse_performance"] = audit["score"]
        result.update({"lighthouse_" + k.replace("-", "_"): v for k, v in audit.items() if k != "score"})
    missed = []
    for key, (way, goal) in GOALS.items():
        got = result.get(key)
        if got is None or not (got <= goal if way == "<=" else got >= goal):
            missed.append(f"{key} {got} (goal {way} {goal})")
    result["goals_missed"] = missed
    args.out.write_text(json.dumps(result, indent=1))
    lists = ("first_frame_ms", "phone_first_frame_ms", "phone_repeat_first_frame_ms", "tap_to_sound_ms",
             "tap_to_sound_before_ms", "phone_program_first_frame_ms", "phone_main_screen_ms")
    print(json.dumps({k: v for k, v in result.items() if k not in lists}))
    for line in missed:
        print(f"web: goal missed: {line}", file=sys.stderr)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
