#!/usr/bin/python3
"""Finishes the page after the link: names every file by its content, writes the build's
version into the page and its service worker, and compresses what is worth it.

    stamp.py --source engine/web --out build-web --icons WEB_ICON_DIR [--label TEXT]

Writes into OUT: index.html, sw.js, manifest.webmanifest, the app icons, build.json (the
version and each file's content hash, read by scripts/web_serve.py) and beside each file that
shrinks a .br and a .gz copy. --label mixes a text into the version only (a second build of
the same files, as the update test needs). The asset packs pack.py made (OUT/packs.json) are
named by content and given to the page with the files each holds, in the order it fetches
them, and so are the files never sent; the worker keeps the packs with the program, and
the pictures pack.py wrote for the page (packs.json's "page"). --splash names the SVG the
page shows inline as its splash until the program's first frame (assets/page_splash.py).
The files pack.py kept apart (OUT/apart.json) are named by content too and given to the
page, which fetches one only when the program asks for it; the worker does not keep them.
"""

import argparse
import gzip
import hashlib
import json
import os
import shutil
import sys
from pathlib import Path

try:
    import brotli
except ImportError:  # scripts/setup --web installs python3-brotli
    brotli = None

ICONS = ["icon-192.png", "icon-512.png", "icon-maskable-512.png"]
# The program and its data: named in the page by content, kept by the worker.
PROGRAM = ["tunepop.js", "tunepop.wasm", "tunepop.data"]
COMPRESSED = {".html", ".js", ".wasm", ".data", ".webmanifest", ".json", ".ttf", ".ttc"}

NAME = "tunepop"
DESCRIPTION = "Pop the balloons in order and play the tune."
THEME = "#dfe8f2"  # the sky at the edges of the game's background
BACKGROUND = "#c9d3de"  # the page around the game, as index.html paints it


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def write(path, data):
    tmp = path.with_name(f".{path.name}.tmp")
    tmp.write_bytes(data)
    os.replace(tmp, path)


def compress(path):
    """A .br and a .gz copy beside the file, each only where it is clearly smaller."""
    made = path.stat().st_mtime
    if all((path.with_name(path.name + s).exists() and path.with_name(path.name + s).stat().st_mtime >= made)
           for s in (".gz", ".br")):
        return  # already done for these contents
    data = path.read_bytes()
    copies = {".gz": gzip.compress(data, 9, mtime=0)}
    if brotli:
        # The program and the scripts, which every first visit waits for, at the best level
        # (on the program 10 % smaller than 9, for some 30 s of build); the large packs,
        # pictures and notes that are compressed already, at 9.
        best = path.suffix in (".wasm", ".js", ".html") or len(data) <= 1 << 20
        copies[".br"] = brotli.compress(data, quality=11 if best else 9)
    for suffix, packed in copies.items():
        target = path.with_name(path.name + suffix)
        if len(packed) < len(data) * 0.95:
            write(target, packed)
        elif target.exists():
            target.unlink()


def manifest(hashes):
    icons = [{"src": f"icon-192.png?v={hashes['icon-192.png']}", "sizes": "192x192", "type": "image/png",
              "purpose": "any"},
             {"src": f"icon-512.png?v={hashes['icon-512.png']}", "sizes": "512x512", "type": "image/png",
              "purpose": "any"},
             {"src": f"icon-maskable-512.png?v={hashes['icon-maskable-512.png']}", "sizes": "512x512",
              "type": "image/png", "purpose": "maskable"}]
    return {"id": "./", "name": NAME, "short_name": NAME, "description": DESCRIPTION, "start_url": "./",
            "scope": "./", "display": "fullscreen", "display_override": ["fullscreen", "standalone"],
            "orientation": "portrait", "theme_color": THEME, "background_color": BACKGROUND,
            "categories": ["games", "music"], "icons": icons}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--icons", required=True, type=Path)
    parser.add_argument("--label", default="")
    parser.add_argument("--splash", type=Path)
    args = parser.parse_args()
    out = args.out
    packs_file = out / "packs.json"
    packed = json.loads(packs_file.read_text(encoding="utf-8")) if packs_file.is_file() else {}
    listed = packed.get("packs", [])
    page_pictures = packed.get("page", {})
    program = PROGRAM + [p["name"] for p in listed] + sorted(set(page_pictures.values()))
    for name in ICONS:
        if not (out / name).exists() or not (args.icons / name).samefile(out / name):
            shutil.copyfile(args.icons / name, out / name)
    missing = [n for n in program + ICONS if not (out / n).is_file()]
    if missing:
        print(f"stamp: missing {', '.join(missing)} in {out}", file=sys.stderr)
        return 1
    apart_file = out / "apart.json"
    apart = json.loads(apart_file.read_text(encoding="utf-8")) if apart_file.is_file() else {}
    missing = [n for n in apart.values() if not (out / n).is_file()]
    if missing:
        print(f"stamp: missing {', '.join(missing)} in {out}", file=sys.stderr)
        return 1
    hashes = {n: digest((out / n).read_bytes()) for n in program + ICONS + list(apart.values())}
    manifest_bytes = (json.dumps(manifest(hashes), indent=1) + "\n").encode()
    write(out / "manifest.webmanifest", manifest_bytes)
    hashes["manifest.webmanifest"] = digest(manifest_bytes)

    page = (args.source / "index.html").read_text(encoding="utf-8")
    worker = (args.source / "sw.js").read_text(encoding="utf-8")
    page = page.replace("@SPLASH@", args.splash.read_text(encoding="utf-8").strip() if args.splash else "")
    version = digest("\n".join([args.label, page, worker] + [f"{n} {h}" for n, h in sorted(hashes.items())])
                     .encode())
    urls = {n: f"{n}?v={h}" for n, h in hashes.items()}
    sizes = {n: (out / n).stat().st_size for n in hashes}
    files = {n: {"url": urls[n], "size": sizes[n]} for n in program}
    packs = [{"name": p["name"], "files": p["files"]} for p in listed]
    page = (page.replace("@VERSION@", version).replace("@FILES@", json.dumps(files))
            .replace("@PACKS@", json.dumps(packs)).replace("@LEFT_OUT@", json.dumps(packed.get("leftOut", [])))
            .replace("@APART@", json.dumps({asset: urls[n] for asset, n in sorted(apart.items())}))
            .replace("@MANIFEST@", urls["manifest.webmanifest"]).replace("@ICON@", urls["icon-192.png"]))
    # The worker keeps the page itself (as its folder's address) and every file it names.
    kept = ["./"] + [urls[n] for n in program + ["manifest.webmanifest"] + ICONS]
    worker = worker.replace("@VERSION@", version).replace("@FILES@", json.dumps(kept))
    write(out / "index.html", page.encode())
    write(out / "sw.js", worker.encode())
    hashes["index.html"] = digest(page.encode())
    hashes["sw.js"] = digest(worker.encode())
    # Content-named files may be kept for ever; the page and the worker are asked for each time.
    build = {"version": version, "files": {n: {"hash": h, "immutable": n not in ("index.html", "sw.js")}
                                           for n, h in sorted(hashes.items())}, "packs": packs}
    write(out / "build.json", (json.dumps(build, indent=1) + "\n").encode())
    for n in hashes:
        if Path(n).suffix in COMPRESSED:
            compress(out / n)
    print(f"stamp: version {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
