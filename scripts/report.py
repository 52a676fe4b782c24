#!/usr/bin/env python3
"""Reads the benchmark runs that scripts/report made and prints every figure beside its target."""
import json
import re
import sys
from pathlib import Path

out = Path(sys.argv[1] if len(sys.argv) > 1 else "build/report")


def runs(program):
    f = out / f"bench_{program}.json"
    if not f.exists():
        return []
    try:
        return json.loads(f.read_text()).get("benchmarks", [])
    except json.JSONDecodeError:
        return []


def pick(program, name, aggregate=None):
    """The run whose name starts with `name` (the median aggregate when asked)."""
    for b in runs(program):
        if not b["name"].startswith(name):
            continue
        if aggregate and b.get("aggregate_name") != aggregate:
            continue
        if b.get("error_occurred"):
            continue
        return b
    return None


def value(program, name, field, aggregate=None):
    b = pick(program, name, aggregate)
    return None if b is None else b.get(field)


def console(program, pattern):
    f = out / f"bench_{program}.txt"
    if not f.exists():
        return None
    m = re.search(pattern, f.read_text())
    return float(m.group(1)) if m else None


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


rows = []


def row(figure, measured, unit, target, ok):
    rows.append((figure, measured, unit, target, ok))


frame = value("core", "BM_FrameUpdate/200", "real_time", "median")
row("frame update, 200 nodes / 100 actions", frame, "µs", "< 20 µs", frame is not None and frame < 20)
tag_small = value("core", "BM_ChildByTag/10", "real_time", "median")
tag_large = value("core", "BM_ChildByTag/10000", "real_time", "median")
tag = ratio(tag_large, tag_small)
row("tag look-up, 10,000 vs 10 children", tag, "x", "< 2", tag is not None and tag < 2)
store = value("store", "StoreWriteFlushInt", "real_time", "median")
row("store write + flush", store, "µs", "< 100 µs", store is not None and store < 100)
record = value("store", "StoreWriteFlushRecord", "real_time", "median")
# A record is synced to the disk so that it survives a power cut: one sync is its price.
row("record write + flush (checked against the file, synced to the disk)", record, "µs", "< 10 ms (one disk sync)",
    record is not None and record < 10000)
locked = value("store", "StoreFlushWhileLocked", "real_time", "median")
row("flush while the save is locked (a retry)", locked, "µs", "< 1000 µs", locked is not None and locked < 1000)
tap = value("play", "BM_TapOnTarget", "median_us")
row("tap handling (touch began to pop)", tap, "µs", "< 200 µs", tap is not None and tap < 200)
for n in (1000, 10000):
    r = value("render", f"BM_Bunnymark/{n}", "ratio")
    row(f"bunnymark ratio at {n // 1000}k sprites", r, "x", "≤ 1.2", r is not None and r <= 1.2)
start = console("startup", r"median ([0-9.]+) ms")
if start is None:
    start = value("startup", "BM_StartupToFirstFrame", "real_time")
row("start-up to first frame (median)", start, "ms", "< 150 ms", start is not None and start < 150)
zen0 = value("play", "BM_ZenFrame/0", "median_us_per_frame")
zen1 = value("play", "BM_ZenFrame/1", "median_us_per_frame")
zen = ratio(zen1, zen0)
row("Zen frame growth (end of level 4 vs start)", zen, "x", "< 2x", zen is not None and zen < 2)
arcade = value("arcade", "BM_ArcadeTenMinutes", "end_over_start")
row("Arcade frame growth (ten minutes at top speed)", arcade, "x", "< 1.5x", arcade is not None and arcade < 1.5)
wall = value("arcade", "BM_ArcadeTenMinutes", "ten_minutes_wall_s")
row("ten virtual minutes of Arcade", wall, "s", "< 5 s", wall is not None and wall < 5)
peak = value("arcade", "BM_ArcadeTenMinutes", "peak_MB")
row("peak memory (Arcade run)", peak, "MB", "< 80 MB", peak is not None and peak < 80)
fps = value("headless", "HeadlessFrames", "frames/s", "median")
row("simulation speed (headless frames)", fps, "fps", "≥ 2,000 fps", fps is not None and fps >= 2000)
book = value("music", "BM_ReadSongBook", "real_time", "median")
row("ABC reader: the whole song book", book, "ms", "< 5 ms", book is not None and book < 5)
hostile = [value("music", f"BM_ReadHostileAbc/{k}/", "real_time") for k in range(6)]
worst = None if None in hostile else max(hostile)
row("ABC reader: slowest of six hostile 4 MB files", worst, "ms", "< 1,000 ms", worst is not None and worst < 1000)
soak = value("soak", "BM_SoakOneVirtualHour", "growth_pct")
row("soak: memory growth after minute 1 (1 virtual hour)", soak, "%", "< 5 %", soak is not None and soak < 5)
soak_wall = value("soak", "BM_SoakOneVirtualHour", "wall_s")
row("soak: wall time of the virtual hour", soak_wall, "s", "(information)", None)

web = {}
if (out / "bench_web.json").exists():
    try:
        web = json.loads((out / "bench_web.json").read_text())
    except json.JSONDecodeError:
        web = {}
load = web.get("first_frame_median_ms")
row("web: page load to first frame (median)", load, "ms", "< 1,500 ms", load is not None and load < 1500)
web_fps = web.get("arcade_fps") if web.get("arcade_still_playing") else None
row("web: Arcade at top speed, 60 s", web_fps, "fps", "60 fps", web_fps is not None and web_fps >= 59)
longest = web.get("arcade_longest_frame_ms") if web_fps is not None else None
row("web: longest Arcade frame", longest, "ms", "≤ 33 ms", longest is not None and longest <= 33)
phone = web.get("phone_first_frame_median_ms")
row("web: phone, slow 4G, first visit to first frame (median)", phone, "ms", "≤ 2,000 ms",
    phone is not None and phone <= 2000)
phone_main = web.get("phone_main_screen_median_ms")
row("web: phone, slow 4G, first visit to the main screen", phone_main, "ms", "< 5,000 ms",
    phone_main is not None and phone_main < 5000)
again = web.get("phone_repeat_first_frame_median_ms")
row("web: phone, slow 4G, later visit to first frame (worker)", again, "ms", "< 1,000 ms",
    again is not None and again < 1000)
score = web.get("lighthouse_performance")
row("web: Lighthouse performance, mobile, first visit", score, "", "≥ 0.9", score is not None and score >= 0.9)
row("web: Lighthouse total blocking time", web.get("lighthouse_total_blocking_time"), "ms", "(information)", None)
row("web: Lighthouse time to interactive", web.get("lighthouse_interactive"), "ms", "(information)", None)
sent = web.get("phone_bytes_sent_median")
sent_mb = None if sent is None else sent / 1e6
row("web: bytes over the wire on a first visit", sent_mb, "MB", "(information)", None)
tap = web.get("tap_to_sound_median_ms")
row("web: tap to its note heard (median)", tap, "ms", "< 50 ms", tap is not None and tap < 50)
row("web: tap to its note heard (worst)", web.get("tap_to_sound_worst_ms"), "ms", "(information)", None)
share = web.get("touch_handled_to_start_median_ms")
row("web: page's touch handler to the note started (median)", share, "ms", "< 20 ms",
    share is not None and share < 20)
size = web.get("download_bytes")
size_mb = None if size is None else size / 1e6
row("web: download (.wasm + .data)", size_mb, "MB", "< 8 MB", size_mb is not None and size_mb < 8)

server_file = out / "bench_server.json"
server = json.loads(server_file.read_text()) if server_file.exists() else {}


def server_range(values, rounds=None):
    """ " (3 rounds 118–125)": the spread of the rounds a server figure is the median of."""
    if not values:
        return ""
    lo, hi = min(values), max(values)
    shown = f"{lo:.3g}–{hi:.3g}" if hi < 1000 else f"{lo:,.0f}–{hi:,.0f}"
    return f" ({rounds or len(values)} rounds {shown})"


verified = server.get("verified_runs_per_cpu_second")
row("server: verified runs a second a core (one verifier)" +
    server_range(server.get("verified_runs_per_cpu_second_rounds")),
    verified, "runs", "≥ 100", verified is not None and verified >= 100)
def read_range(prefix, name):
    spread = server.get(prefix + "_rounds", {}).get(name)
    return server_range([spread["min"], spread["max"]], server.get(prefix + "_round_count")) if spread else ""


for prefix, what in (("board_read", "board reads"), ("board_me_read", "board reads around=me")):
    reads = server.get(prefix + "s_per_second")
    row(f"server: {what} a second, 200 clients, two processes" + read_range(prefix, "reads"), reads, "reads",
        "(information)", None)
    p99 = server.get(prefix + "_p99_ms")
    row(f"server: {what} p99, 200 clients, two processes" + read_range(prefix, "p99"), p99, "ms", "< 5 ms",
        p99 is not None and p99 < 5)
server_note = None
if "machine_cores" in server:
    server_note = (f"server figures: {server['machine_cores']} cores, load average "
                   f"{server['machine_load_at_start']:.0f} at the start and {server['machine_load_at_end']:.0f} "
                   f"at the end; servers, Redis and wrk at nice {server.get('niceness', 0)}")
    for prefix, what in (("board_read", "a board read"), ("board_me_read", "one around=me")):
        cpu = server.get(prefix + "_cpu_us_a_read")
        load = server.get(prefix + "_rounds", {}).get("load")
        if cpu:
            server_note += (f"\n  CPU µs {what}: " + ", ".join(f"{k} {v}" for k, v in cpu.items()) +
                            (f" (load during its rounds {load['min']:.0f}–{load['max']:.0f})" if load else ""))
rank = server.get("rank_among_a_million_ms")
row("server: a player's rank among a million (board answer)", rank, "ms", "(information)", None)

width = max(len(r[0]) for r in rows)
print(f"{'figure':<{width}}  {'measured':>14}  {'target':<14} verdict")
for figure, measured, unit, target, ok in rows:
    shown = "not run" if measured is None else (f"{measured:,.0f} {unit}" if measured >= 1000 else f"{measured:.3g} {unit}")
    verdict = "-" if ok is None else ("met" if ok else "MISSED")
    print(f"{figure:<{width}}  {shown:>14}  {target:<14} {verdict}")
if server_note:
    print(server_note)
missed = [r for r in rows if r[4] is False]
sys.exit(1 if missed else 0)
