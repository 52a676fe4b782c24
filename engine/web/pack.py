#!/usr/bin/python3
"""Splits the baked asset folder for the page: a first folder, packed into the program's own
data file, and packs the page fetches while the first screen runs.

    pack.py --assets DIR --first LIST --first-out DIR --out OUTDIR
            --pack NAME[:PREFIX] [--pack NAME[:PREFIX] ...] [--apart PREFIX ...] --stamp FILE

LIST names the files (or folders, ending in /) the program needs before its first screen
ends. Every other file goes into the first --pack whose PREFIX it starts with; a --pack with
no prefix takes the rest. Each pack is OUTDIR/NAME: a 4-byte little-endian length, a JSON
list of [path, size] in that length, then the files' bytes in the list's order. A file under
an --apart PREFIX goes into no pack: it is copied as it is to OUTDIR under its own file name,
for the page to fetch only when the program asks for it (the large fallback fonts), and
OUTDIR/apart.json maps its path among the assets to that name.
"""

import argparse
import json
import os
import shutil
import struct
import sys
from pathlib import Path


def write(path, data):
    tmp = path.with_name(f".{path.name}.tmp")
    tmp.write_bytes(data)
    os.replace(tmp, path)


def first_names(list_file):
    names = []
    for line in list_file.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            names.append(line)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--assets", required=True, type=Path)
    parser.add_argument("--first", required=True, type=Path)
    parser.add_argument("--first-out", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--pack", action="append", required=True)
    parser.add_argument("--apart", action="append", default=[])
    parser.add_argument("--stamp", required=True, type=Path)
    args = parser.parse_args()

    files = sorted(p.relative_to(args.assets).as_posix() for p in args.assets.rglob("*") if p.is_file())
    wanted = first_names(args.first)
    first = [f for f in files if any(f == w or (w.endswith("/") and f.startswith(w)) for w in wanted)]
    unmatched = [w for w in wanted if not any(f == w or (w.endswith("/") and f.startswith(w)) for f in files)]
    if unmatched:
        print(f"pack: {args.first} names what the assets lack: {', '.join(unmatched)}", file=sys.stderr)
        return 1

    if args.first_out.exists():
        shutil.rmtree(args.first_out)
    for name in first:
        target = args.first_out / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(args.assets / name, target)

    packs = []
    for named in args.pack:
        name, _, prefix = named.partition(":")
        packs.append((name, prefix, []))
    apart = [f for f in files if f not in set(first) and any(f.startswith(p) for p in args.apart)]
    args.out.mkdir(parents=True, exist_ok=True)
    names = {}
    for name in apart:
        target = args.out / Path(name).name
        if target.name in names.values():
            print(f"pack: two files apart are called {target.name}", file=sys.stderr)
            return 1
        names[name] = target.name
        if not target.exists() or target.read_bytes() != (args.assets / name).read_bytes():
            shutil.copyfile(args.assets / name, target)
        print(f"pack: apart: {name}, {(args.assets / name).stat().st_size} bytes")
    write(args.out / "apart.json", (json.dumps(names, indent=1, sort_keys=True) + "\n").encode())
    rest = [f for f in files if f not in set(first) and f not in set(apart)]
    for f in rest:
        pack = next((p for p in packs if p[1] and f.startswith(p[1])), None) or \
            next((p for p in packs if not p[1]), None)
        if pack is None:
            print(f"pack: no pack takes {f}", file=sys.stderr)
            return 1
        pack[2].append(f)
    args.out.mkdir(parents=True, exist_ok=True)
    for name, _, members in packs:
        index = json.dumps([[m, (args.assets / m).stat().st_size] for m in members]).encode()
        body = b"".join((args.assets / m).read_bytes() for m in members)
        write(args.out / name, struct.pack("<I", len(index)) + index + body)
        print(f"pack: {name}: {len(members)} files, {len(body)} bytes")
    print(f"pack: first: {len(first)} files, {sum((args.assets / f).stat().st_size for f in first)} bytes")
    args.stamp.parent.mkdir(parents=True, exist_ok=True)
    args.stamp.write_text("\n".join(first) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
