#!/usr/bin/python3
"""Splits the baked asset folder for the page by the table assets/web_assets.txt: a first
folder, packed into the program's own data file, packs the page fetches once the program
runs, files apart that it fetches when the program asks for one, and files never sent.

    pack.py --assets DIR --table FILE --first-out DIR --out OUTDIR --stamp FILE [--page NAME ...]

The table's lines are `pack scale name` (a name ending in / takes the files under it). Every
baked file needs a line. Each pack is OUTDIR/tunepop-PACK.data: a 4-byte little-endian
length, a JSON list of [path, size] in that length, then the files' bytes in the list's
order; OUTDIR/packs.json lists the packs in the table's order with their files, and the
files never sent. A file of
pack `apart` is copied as it is to OUTDIR under its own file name, and OUTDIR/apart.json
maps its path among the assets to that name.

A --page picture is also written to OUTDIR/page-N.webp for the page itself, which shows the
splash with it before the program runs; packs.json maps its name to that file.

Pictures go as WebP under their own names (the program finds them as the desktop does and
keeps their listed size): lossy or lossless, whichever is smaller, with as many pixels as
the largest phone shows of them at their table scale, never more than the desktop's.
"""

import argparse
import io
import json
import os
import shutil
import struct
import sys
from pathlib import Path

from PIL import Image

# Device pixels per design unit on the largest phone in portrait: 430 CSS pixels at a ratio
# of 3 across the 768 units of the game's width.
LARGEST_PHONE = 430 * 3 / 768
WEBP_QUALITY = 82
SPECIAL = ("first", "apart", "none")


def write(path, data):
    tmp = path.with_name(f".{path.name}.tmp")
    tmp.write_bytes(data)
    os.replace(tmp, path)


def read_table(path):
    rows = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        pack, scale, name = line.split(None, 2)
        rows.append((pack, None if scale == "-" else float(scale), name.strip()))
    return rows


def webp(path, scale):
    """The picture as WebP with the pixels the largest phone shows of it at that scale."""
    image = Image.open(path)
    image.load()
    factor = min(1.0, scale * LARGEST_PHONE)
    size = (max(1, round(image.width * factor)), max(1, round(image.height * factor)))
    if size != image.size:
        # Resized premultiplied, so the transparent pixels' colour bleeds into no edge.
        mode = image.mode
        image = image.convert("RGBa").resize(size, Image.LANCZOS).convert(mode if mode == "RGB" else "RGBA")
    shots = []
    for options in ({"quality": WEBP_QUALITY, "method": 6}, {"lossless": True, "quality": 100, "method": 6}):
        out = io.BytesIO()
        image.save(out, "WEBP", **options)
        shots.append(out.getvalue())
    return min(shots, key=len)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--assets", required=True, type=Path)
    parser.add_argument("--table", required=True, type=Path)
    parser.add_argument("--first-out", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--stamp", required=True, type=Path)
    parser.add_argument("--page", action="append", default=[])
    args = parser.parse_args()

    rows = read_table(args.table)
    files = sorted(p.relative_to(args.assets).as_posix() for p in args.assets.rglob("*") if p.is_file())
    where = {}
    for f in files:
        row = next((r for r in rows if r[2] == f), None) or \
            next((r for r in rows if r[2].endswith("/") and f.startswith(r[2])), None)
        if row is None:
            print(f"pack: {args.table} has no line for {f}", file=sys.stderr)
            return 1
        where[f] = row
    unmatched = [r[2] for r in rows if not any(f == r[2] or (r[2].endswith("/") and f.startswith(r[2])) for f in files)]
    if unmatched:
        print(f"pack: {args.table} names what the assets lack: {', '.join(unmatched)}", file=sys.stderr)
        return 1

    cache = {}

    def content(name):
        if name not in cache:
            _, scale, _ = where[name]
            source = args.assets / name
            cache[name] = webp(source, scale) if name.endswith(".png") and scale is not None else source.read_bytes()
        return cache[name]

    if args.first_out.exists():
        shutil.rmtree(args.first_out)
    first = [f for f in files if where[f][0] == "first"]
    for name in first:
        target = args.first_out / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content(name))

    args.out.mkdir(parents=True, exist_ok=True)
    names = {}
    for name in (f for f in files if where[f][0] == "apart"):
        target = args.out / Path(name).name
        if target.name in names.values():
            print(f"pack: two files apart are called {target.name}", file=sys.stderr)
            return 1
        names[name] = target.name
        if not target.exists() or target.read_bytes() != content(name):
            write(target, content(name))
        print(f"pack: apart: {name}, {len(content(name))} bytes")
    write(args.out / "apart.json", (json.dumps(names, indent=1, sort_keys=True) + "\n").encode())

    order = []
    for pack, _, _ in rows:
        if pack not in SPECIAL and pack not in order:
            order.append(pack)
    listing = []
    for pack in order:
        members = [f for f in files if where[f][0] == pack]
        index = json.dumps([[m, len(content(m))] for m in members]).encode()
        body = b"".join(content(m) for m in members)
        name = f"tunepop-{pack}.data"
        write(args.out / name, struct.pack("<I", len(index)) + index + body)
        listing.append({"name": name, "files": members})
        print(f"pack: {name}: {len(members)} files, {len(body)} bytes")
    page = {}
    for i, name in enumerate(args.page):
        if where.get(name, ("",))[0] != "first":
            print(f"pack: the page's picture {name} is not in the first part", file=sys.stderr)
            return 1
        page[name] = f"page-{i + 1}.webp"
        if not (args.out / page[name]).exists() or (args.out / page[name]).read_bytes() != content(name):
            write(args.out / page[name], content(name))
    left = [f for f in files if where[f][0] == "none"]
    packs = {"packs": listing, "leftOut": left, "page": page}
    write(args.out / "packs.json", (json.dumps(packs, indent=1) + "\n").encode())
    print(f"pack: first: {len(first)} files, {sum(len(content(f)) for f in first)} bytes; not sent: {', '.join(left)}")
    args.stamp.parent.mkdir(parents=True, exist_ok=True)
    args.stamp.write_text("\n".join(first) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
