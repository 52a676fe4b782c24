#!/usr/bin/env python3
"""Checks the installed game and its Debian package from the outside, as a player's system sees them.

    install_check.py --build DIR --source DIR [--cmake PROGRAM] [--cpack PROGRAM] CHECK

Each CHECK stages its own install (cmake --install with DESTDIR into a temporary folder) or
package (cpack -G DEB), so the checks run in any order and at the same time.
"""

import argparse
import gzip
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

APP_ID = "org.tunepop.Tunepop"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
# Lintian warnings we keep, each with its reason. Errors are never kept.
KEPT_LINTIAN_WARNINGS = {}


# the cmake and cpack of the build (set from the command line)
TOOLS = {"cmake": "cmake", "cpack": "cpack"}


class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def run(cmd, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(cmd, text=True, **kwargs)


def must(cmd, **kwargs):
    result = run(cmd, **kwargs)
    expect(result.returncode == 0, f"{' '.join(map(str, cmd))} failed ({result.returncode}): "
                                   f"{result.stdout.strip()} {result.stderr.strip()}")
    return result


def clean_env(**extra):
    """The environment of a player: none of the lookups a developer may have set."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TUNEPOP_", "SDL_VIDEO"))}
    env.update(extra)
    return env


def png_size(path):
    data = path.read_bytes()[:24]
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


def manifest_names(source):
    names = []
    for line in (source / "assets" / "manifest.txt").read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            names.append(line.split(None, 2)[2].strip())
    return names


def fallback_fonts(source):
    """(name, Debian's file, its package) of each fallback font."""
    lines = (source / "assets" / "fallback_fonts.txt").read_text(encoding="utf-8").splitlines()
    return [tuple(line.split()) for line in lines if line.strip() and not line.startswith("#")]


def song_names(source):
    """The song book's list and every tune it names."""
    lines = (source / "songs" / "book.txt").read_text(encoding="utf-8").splitlines()
    # Each line is a tune's number, then its file.
    return ["book.txt"] + [line.split(None, 1)[1] for line in lines if line and not line.startswith("#")]


def cache_value(build, name):
    for line in (build / "CMakeCache.txt").read_text(encoding="utf-8").splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise CheckFailed(f"{name} is not in the build's cache")


def desktop_entry(path):
    entry, group = {}, None
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            group = line.strip("[]")
        elif "=" in line and group == "Desktop Entry":
            key, value = line.split("=", 1)
            entry[key] = value
    return entry


def expected_files(source, bindir, moduledir):
    """Every file an install puts under its prefix, by its path there."""
    files = {f"{bindir}/tunepop", f"{bindir}/tunepop-server", "share/man/man6/tunepop-server.6.gz",
             f"{moduledir}/tunepop_decoder.so",
             f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
             "share/man/man6/tunepop.6.gz", "share/doc/tunepop/copyright", "share/doc/tunepop/changelog.gz",
             f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"}
    files |= {f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES}
    files |= {f"share/tunepop/{name}" for name in manifest_names(source)}
    files |= {f"share/tunepop/songs/{name}" for name in song_names(source)}
    return files


class Staged:
    """An install of the build into a temporary DESTDIR, at the build's own prefix."""

    def __init__(self, build, work):
        self.build = build
        self.prefix = cache_value(build, "CMAKE_INSTALL_PREFIX")
        self.bindir = cache_value(build, "CMAKE_INSTALL_BINDIR")
        self.moduledir = cache_value(build, "TUNEPOP_INSTALL_MODULEDIR")
        self.destdir = work / "stage"
        must([TOOLS["cmake"], "--install", str(build)], env=dict(os.environ, DESTDIR=str(self.destdir)))
        self.root = self.destdir / self.prefix.lstrip("/")

    def binary(self, root=None):
        return (root or self.root) / self.bindir / "tunepop"


# ---------------------------------------------------------------------------------------
# the driver


class Driver:
    """The game headless, spoken to one JSON line at a time."""

    def __init__(self, binary, data_dir, seed=7):
        # the game's log goes to a file: a pipe nobody reads would fill and stall it
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([str(binary), "--headless", "--seed", str(seed), "--data-dir", str(data_dir)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                        text=True, env=clean_env())
        self.events = []

    def send(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            self.log.seek(0)
            raise CheckFailed(f"the game stopped answering after {command}: {self.log.read()[-2000:]}")
        reply = json.loads(line)
        expect(reply.get("ok"), f"{command} was refused: {reply}")
        self.events += reply.get("events", [])
        return reply

    def step(self, seconds):
        return self.send(cmd="step", seconds=seconds)

    def tree(self):
        return self.send(cmd="tree")["tree"]

    def tap_node(self, node):
        box = node["box"]
        return self.send(cmd="tap", x=(box[0] + box[2]) / 2, y=(box[1] + box[3]) / 2)

    def quit(self):
        self.send(cmd="quit")
        self.process.wait(timeout=30)
        return self.process.returncode

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


def find(node, name):
    if node.get("name") == name:
        return node
    for child in node.get("children", []):
        found = find(child, name)
        if found:
            return found
    return None


def scene_names(events):
    return [e["name"] for e in events if e["type"] == "scene"]


def play_classic_level_one(binary, data_dir):
    """Menus to Classic level 1, then every target popped bottom up; the events of the game."""
    driver = Driver(binary, data_dir)
    try:
        driver.step(2.5)
        for name in ("playButton", "modeBalloons[1]", "levelBalloons[1]", "nextButton"):
            node = find(driver.tree(), name)
            expect(node is not None, f"no {name} on {scene_names(driver.events)[-1:]}")
            driver.tap_node(node)
            driver.step(1.5)
        seeded = len(driver.events)
        for _ in range(60):
            if any(e["type"] == "store" and e["key"] == "ClassicHighScore1" for e in driver.events[seeded:]):
                break
            layer = find(driver.tree(), "balloonLayer")
            targets = [b for b in layer.get("children", [])
                       if b.get("image") != "baloon-8.png"
                       and all(shade.get("scaleX", 0) == 0 for shade in b.get("children", [])
                               if shade.get("image") == "BLACK SHEDO.png")]
            expect(targets, "no balloon left to pop before the level ended")
            driver.tap_node(min(targets, key=lambda b: b["box"][1]))
            driver.step(0.3)
        driver.step(1.0)
        status = driver.quit()
        expect(status == 0, f"quit ended with {status}")
        return driver.events
    finally:
        driver.close()


def expect_level_played(events, where):
    scenes = scene_names(events)
    expect(scenes[:5] == ["SplashScreen", "MainScreen", "LevelScreen", "subLevelScreen", "classic"],
           f"{where}: the screens were {scenes}")
    notes = [e["file"] for e in events if e["type"] == "sound" and re.fullmatch(r"sound[1-4]_[1-8]\.mp3", e["file"])]
    expect(len(notes) == 25, f"{where}: {len(notes)} notes for 25 pops")
    best = [e["value"] for e in events if e["type"] == "store" and e["key"] == "ClassicHighScore1" and e["t"] > 0]
    expect(len(best) == 1 and 0 < best[0] < 1000, f"{where}: the level's best time was stored as {best}")


# ---------------------------------------------------------------------------------------
# checks


def check_layout(build, source, work):
    """Every file in its place, the desktop entry and metadata valid, one version everywhere."""
    staged = Staged(build, work)
    installed = {str(p.relative_to(staged.root)) for p in staged.root.rglob("*") if not p.is_dir()}
    wanted = expected_files(source, staged.bindir, staged.moduledir)
    expect(installed == wanted, f"missing {sorted(wanted - installed)}, unexpected {sorted(installed - wanted)}")
    outside = [p for p in staged.destdir.rglob("*") if not p.is_dir() and staged.root not in p.parents]
    expect(not outside, f"installed outside the prefix: {outside}")
    expect(os.access(staged.binary(), os.X_OK), "the binary is not executable")

    for size in ICON_SIZES:
        got = png_size(staged.root / f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
        expect(got == (size, size), f"the {size}x{size} icon is {got}")
    svg = (staged.root / f"share/icons/hicolor/scalable/apps/{APP_ID}.svg").read_text(encoding="utf-8")
    expect(svg.lstrip().startswith("<svg") and "<text" not in svg, "the scalable icon is not a self-contained SVG")

    desktop = staged.root / f"share/applications/{APP_ID}.desktop"
    must(["desktop-file-validate", str(desktop)])
    metainfo = staged.root / f"share/metainfo/{APP_ID}.metainfo.xml"
    must(["appstreamcli", "validate", "--no-net", str(metainfo)])
    entry = desktop_entry(desktop)
    for key in ("Name", "Comment", "Exec", "Icon", "Categories", "StartupWMClass"):
        expect(entry.get(key), f"the desktop entry has no {key}")
    expect(entry["Categories"] == "Game;ArcadeGame;", f"categories {entry['Categories']}")
    expect(entry["Icon"] == APP_ID and entry["StartupWMClass"] == APP_ID, "icon or window class is not the app id")
    # The menu runs Exec through the player's PATH, which holds the install's binary folder.
    command = entry["Exec"].split()
    program = shutil.which(command[0], path=str(staged.root / staged.bindir))
    expect(program and Path(program) == staged.binary(), f"Exec runs {entry['Exec']}, not the installed game")
    started = must([program] + [a for a in command[1:] if not a.startswith("%")] + ["--version"], env=clean_env())
    expect(started.stdout.startswith("tunepop "), f"the Exec line started {started.stdout!r}")
    meta = metainfo.read_text(encoding="utf-8")
    expect(f"<id>{APP_ID}</id>" in meta and f"<launchable type=\"desktop-id\">{APP_ID}.desktop</launchable>" in meta,
           "the metadata names another component or desktop entry")
    expect(re.search(r"<description>\s*<p>", meta) and re.search(r"<screenshot[^>]*>.*?<image>https://", meta, re.S),
           "the metadata lacks a description or a screenshot")

    version = must([str(staged.binary()), "--version"], env=clean_env()).stdout.strip()
    expect(re.fullmatch(r"tunepop \d+\.\d+\.\d+", version), f"--version says {version!r}")
    number = version.split()[1]
    releases = re.findall(r'<release version="([^"]+)" date="(\d{4}-\d{2}-\d{2})"', meta)
    expect(releases and releases[0][0] == number, f"the latest release is {releases}, the program {number}")
    man = gzip.decompress((staged.root / "share/man/man6/tunepop.6.gz").read_bytes()).decode("utf-8")
    expect(man.startswith(f'.TH TUNEPOP 6 "{releases[0][1]}" "tunepop {number}"'), f"man page header {man[:60]!r}")
    changelog = gzip.decompress((staged.root / "share/doc/tunepop/changelog.gz").read_bytes()).decode("utf-8")
    expect(changelog.startswith(f"tunepop ({number}) "), f"changelog starts {changelog[:40]!r}")
    usage = must([str(staged.binary()), "--help"], env=clean_env()).stdout
    for option in sorted(set(re.findall(r"--[a-z][a-z-]*", usage))):
        expect(option.replace("-", r"\-") in man, f"the man page does not document {option}")


def check_plays(build, source, work):
    """The staged install plays a level headless, and so does a copy moved elsewhere."""
    staged = Staged(build, work)
    expect_level_played(play_classic_level_one(staged.binary(), work / "save1"), "staged install")
    moved = work / "elsewhere" / "tunepop"
    shutil.move(str(staged.root), str(moved))
    shutil.rmtree(staged.destdir)
    expect_level_played(play_classic_level_one(staged.binary(moved), work / "save2"), "moved install")


def check_missing_assets(build, source, work):
    """Without its asset folder the installed game says where it looked, in one line, and exits 1."""
    staged = Staged(build, work)
    shutil.rmtree(staged.root / "share" / "tunepop")
    for args in ([], ["--headless"]):
        result = run([str(staged.binary())] + args + ["--data-dir", str(work / "save")], env=clean_env(),
                     stdin=subprocess.DEVNULL, timeout=30)
        lines = result.stderr.splitlines()
        expect(result.returncode == 1, f"{args}: exit {result.returncode}")
        expect(len(lines) == 1 and result.stdout == "", f"{args}: said {result.stdout!r} {lines}")
        expect(str(staged.root / "share" / "tunepop") in lines[0], f"{args}: {lines[0]!r} names not the install's folder")
        expect(str(build) not in lines[0], f"{args}: an install looked in the build tree: {lines[0]!r}")
    expect(not (work / "save").exists() or not any((work / "save").iterdir()), "a save was made without assets")


def window_properties(binary, data_dir, extra_env):
    """WM_CLASS and the icon's size of the game's window on a virtual X display."""
    script = r"""
"$1" --data-dir "$2" 2>/dev/null &
game=$!
for i in $(seq 300); do
  window=$(xwininfo -root -tree | awk '/"tunepop": \(/ {print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -n "$window" ]; then
  xprop -id "$window" WM_CLASS
  xprop -id "$window" -notype -len 8 _NET_WM_ICON
fi
kill "$game"
wait "$game" 2>/dev/null
exit 0
"""
    result = run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "sh", "-c", script, "sh", str(binary),
                  str(data_dir)], env=clean_env(**extra_env), timeout=60)
    expect(result.returncode == 0, f"xvfb-run failed: {result.stderr[-1000:]}")
    found = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', result.stdout)
    expect(found, f"no window named tunepop showed: {result.stdout!r}")
    icon = re.search(r"_NET_WM_ICON = \s*Icon \((\d+) x (\d+)\)", result.stdout)
    return found.groups(), (tuple(int(v) for v in icon.groups()) if icon else None)


def check_window(build, source, work):
    """The window carries the class name the desktop entry names and the game's icon."""
    staged = Staged(build, work)
    cases = [({}, (APP_ID, APP_ID)),
             ({"SDL_VIDEO_X11_WMCLASS": "players-own"}, ("players-own", "players-own"))]
    for env, want in cases:
        wm_class, icon = window_properties(staged.binary(), work / "save", env)
        expect(wm_class == want, f"with {env} the window's class is {wm_class}, not {want}")
        expect(icon == (256, 256), f"with {env} the window's icon is {icon}")


def deb_field(control, name):
    found = re.search(rf"^ ?{name}: (.*)$", control, re.M)
    return found.group(1) if found else None


def check_package(build, source, work):
    """The package: its name and version, dependencies from the binaries' libraries, every
    file in its place, no maintainer scripts that could leave anything behind, lintian clean."""
    out = work / "package"
    must([TOOLS["cpack"], "--config", str(build / "CPackConfig.cmake"), "-G", "DEB", "-B", str(out)])
    version = must([str(build / "app" / "tunepop"), "--version"], env=clean_env()).stdout.split()[1]
    deb = out / f"tunepop_{version}_amd64.deb"
    expect(deb.is_file(), f"no {deb.name} among {[p.name for p in out.iterdir()]}")

    info = must(["dpkg-deb", "--info", str(deb)]).stdout
    for name, want in (("Package", "tunepop"), ("Version", version), ("Architecture", "amd64"), ("Section", "games")):
        expect(deb_field(info, name) == want, f"{name} is {deb_field(info, name)}, not {want}")
    scripts = [s for s in ("preinst", "postinst", "prerm", "postrm") if re.search(rf"\s{s}\s", info)]
    expect(not scripts, f"maintainer scripts {scripts}")
    depends = {d.split()[0] for d in (deb_field(info, "Depends") or "").split(", ") if d}

    unpacked = work / "unpacked"
    must(["dpkg-deb", "--extract", str(deb), str(unpacked)])
    listing = must(["dpkg-deb", "--contents", str(deb)]).stdout
    files = {line.split(None, 5)[5].removeprefix("./") for line in listing.splitlines() if line.startswith("-")}
    # The fallback fonts are links to the files of the font packages the game depends on.
    links = dict(line.split(None, 5)[5].removeprefix("./").split(" -> ") for line in listing.splitlines()
                 if line.startswith("l"))
    for name, target, package in fallback_fonts(source):
        link = f"usr/share/tunepop/{name}"
        got = links.get(link)
        resolved = os.path.normpath(os.path.join("/" + os.path.dirname(link), got)) if got else None
        expect(resolved == target, f"{link} links to {got}, not {target}")
        expect(package in depends, f"{link} links into {package}, which the package does not depend on")
        files.add(link)
    bindir, moduledir = cache_value(build, "CMAKE_INSTALL_BINDIR"), cache_value(build, "TUNEPOP_INSTALL_MODULEDIR")
    wanted = {f"usr/{f}" for f in expected_files(source, bindir, moduledir)}
    expect(files == wanted, f"missing {sorted(wanted - files)}, unexpected {sorted(files - wanted)}")

    # Every library the binaries load comes from a package the game depends on.
    libraries = dict(re.findall(r"^\s*(\S+) \(libc6,x86-64[^)]*\) => (\S+)$", must(["ldconfig", "-p"]).stdout, re.M))
    for elf in (f"usr/{bindir}/tunepop", f"usr/{moduledir}/tunepop_decoder.so"):
        dynamic = must(["readelf", "-d", str(unpacked / elf)]).stdout
        expect(not re.search(r"\(RPATH\)|\(RUNPATH\)", dynamic), f"{elf} carries a search path")
        for soname in re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic):
            path = libraries.get(soname)
            expect(path, f"{elf} needs {soname}, which this system does not have")
            # with merged /usr a library is registered under either of its names
            names = [path, "/usr" + path] if path.startswith("/lib") else [path, path.removeprefix("/usr")]
            found = [r for r in (run(["dpkg", "-S", name]) for name in names) if r.returncode == 0]
            expect(found, f"no package owns {path}")
            owner = found[0].stdout.split(":")[0]
            expect(owner in depends, f"{elf} needs {soname} of {owner}, which the package does not depend on")
        expect(not re.search(r"debug_info", must(["readelf", "-S", str(unpacked / elf)]).stdout),
               f"{elf} is not stripped")

    report = run(["lintian", "--no-tag-display-limit", str(deb)])
    tags = [line for line in report.stdout.splitlines() if re.match(r"[EWX]: ", line)]
    errors = [t for t in tags if t.startswith("E: ")]
    expect(report.returncode == 0 and not errors, f"lintian: {errors or report.stderr}")
    unexplained = [t for t in tags if t.split()[2] not in KEPT_LINTIAN_WARNINGS]
    expect(not unexplained, f"lintian warnings nobody has accepted: {unexplained}")


CHECKS = {"layout": check_layout, "plays": check_plays, "missing-assets": check_missing_assets,
          "window": check_window, "package": check_package}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("check", choices=sorted(CHECKS))
    args = parser.parse_args()
    TOOLS.update(cmake=args.cmake, cpack=args.cpack)
    with tempfile.TemporaryDirectory(prefix="tunepop-install-") as tmp:
        try:
            CHECKS[args.check](args.build.resolve(), args.source.resolve(), Path(tmp).resolve())
        except CheckFailed as e:
            print(f"{args.check}: {e}", file=sys.stderr)
            return 1
    print(f"{args.check}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
