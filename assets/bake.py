#!/usr/bin/env python3
"""Bakes the game's asset folder from the sources beside this script.

    bake.py --out DIR [--work DIR] [--sheet FILE] [--jobs N] [--icons DIR [--icon-name NAME] [--icon-sizes N,N,...]]

Pictures: art.py draws SVG, rsvg-convert renders PNG. Notes: instruments.py has FluidSynth
render every note of the four sound sets from a General MIDI SoundFont in one go and cuts them
apart. Other sounds: synth.py makes samples from sounds.json. lame encodes MP3 and ffmpeg AAC in an M4A (with a WAV of its decoded samples
beside it for the browser build). The font is copied from its Debian
package, the particle file from newR.plist. Every file of manifest.txt is then checked
(format, picture size) and a labelled contact sheet of all pictures is written. With --icons the
game's icon is also written as a desktop icon theme folder (hicolor: scalable SVG and PNG sizes).
"""

import argparse
import concurrent.futures
import json
import os
import plistlib
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import art  # noqa: E402
import instruments  # noqa: E402
import synth  # noqa: E402

FONT_SOURCE = Path("/usr/share/fonts/truetype/quicksand/Quicksand-Medium.ttf")
FONT_PACKAGE = "fonts-quicksand"
# The stand-in convert under /usr/local/bin cannot bake; use Debian's ImageMagick by path.
MONTAGE = "/usr/bin/montage"
FONT_NAME = "egg and basket font.ttf"
# A second face of the same package, so that text stays readable should the game's font be damaged.
STAND_IN_FONT_SOURCE = Path("/usr/share/fonts/truetype/quicksand/Quicksand-Regular.ttf")
STAND_IN_FONT_NAME = "stand-in font.ttf"
PLIST_NAME = "newR.plist"
# Fonts for the letters the game's font lacks (titles in other scripts), under fonts/: the
# page fetches each only when a text needs it. Name in the folder, source, Debian package.
FALLBACK_FONTS = tuple((name, Path(source), package) for name, source, package in
                       (line.split() for line in (HERE / "fallback_fonts.txt").read_text(encoding="utf-8").splitlines()
                        if line.strip() and not line.startswith("#")))


class BakeError(Exception):
    pass


def read_manifest(path):
    """[(kind, size or None, name)] in file order."""
    entries = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        parts = line.split(None, 2)
        if len(parts) != 3:
            raise BakeError(f"{path.name}:{number}: expected 'kind size name'")
        kind, size, name = parts
        dims = None
        if size != "-":
            w, h = size.split("x")
            dims = (int(w), int(h))
        entries.append((kind, dims, name.strip()))
    return entries


def run(cmd):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise BakeError(f"{cmd[0]} failed: {result.stderr.strip()}")


def need_tool(path_or_name, package):
    if not (os.path.isabs(path_or_name) and os.access(path_or_name, os.X_OK)) and not shutil.which(path_or_name):
        raise BakeError(f"{path_or_name} is missing: install the Debian package {package} (scripts/setup)")


def replace_into(tmp, final):
    os.replace(tmp, final)


def temporary(out, name):
    """Where a file is written before it takes its name: beside it, hidden."""
    final = out / name
    final.parent.mkdir(parents=True, exist_ok=True)
    return final.with_name(f".{final.name}.tmp")


# The melodies' notes at 80 kbit/s, the other sounds at 128. Measured on the notes (every
# third, decoded, gain matched, below 11 kHz, where all but -43 dB of their energy lies):
# 128 kbit/s 55 dB median SNR (37 dB the worst note), 96 46 (29), 80 42 (29), 64 36 (26);
# the notes pack as sent 1.06 MB at 128, 0.64 MB at 80, the largest download after the
# main screen's and the one the first game's first pop waits for.
NOTE_KBITS = 80


def encode_mp3(wav, tmp, kbits=128):
    run(["lame", "--quiet", "--noreplaygain", "-m", "m", "-b", str(kbits), str(wav), str(tmp)])


def render_picture(name, source, size, out, work):
    svg_path = work / (name[:-4] + ".svg")
    svg_path.write_text(source, encoding="utf-8")
    tmp = out / f".{name}.tmp"
    run(["rsvg-convert", "--width", str(size[0]), "--height", str(size[1]), "--format", "png",
         "--output", str(tmp), str(svg_path)])
    replace_into(tmp, out / name)


def render_sound(name, recipe, out, work):
    wav = work / (name.rsplit(".", 1)[0] + ".wav")
    # synthesis is pure Python: a process of its own per sound keeps all cores busy
    run([sys.executable, str(HERE / "synth.py"), str(HERE / "sounds.json"), name, str(wav)])
    tmp = temporary(out, name)
    if name.endswith(".mp3"):
        encode_mp3(wav, tmp)
    else:
        # bitexact: no encoder version string or clock in the file, so bakes compare equal
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(wav), "-c:a", "aac", "-b:a", "96k",
             "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact", "-f", "mp4", str(tmp)])
    replace_into(tmp, out / name)
    if name.endswith(".m4a"):
        web_copy(name, out)


def web_copy(name, out):
    """The browser build has no AAC decoder of its own: beside each m4a goes a WAV of the very
    samples FFmpeg decodes from it, which the web build plays in its place."""
    tmp = out / f".{name}.wav.tmp"
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(out / name), "-c:a", "pcm_s16le",
         "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact", "-f", "wav", str(tmp)])
    replace_into(tmp, out / (name + ".wav"))


def render_notes(recipe, out, work, threads):
    """FluidSynth renders every note at once (the SoundFont is read once); the cut notes are
    then encoded side by side. The futures of the encodes."""
    instruments.render(recipe, work / "notes.mid", work / "notes.wav", run)
    notes = instruments.cut(recipe, work / "notes.wav")
    futures = []
    for name, key in instruments.note_names(recipe).items():
        wav = work / "notes" / (name.rsplit("/", 1)[-1].rsplit(".", 1)[0] + ".wav")
        wav.parent.mkdir(parents=True, exist_ok=True)
        synth.write_wav(wav, notes[key], recipe["rate"])
        tmp = temporary(out, name)
        futures.append(threads.submit(lambda wav=wav, tmp=tmp, name=name: (encode_mp3(wav, tmp, NOTE_KBITS),
                                                                        replace_into(tmp, out / name))))
    return futures


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def check_file(kind, size, path):
    """Why the file is not what the manifest says, or None."""
    if not path.is_file():
        return "is missing"
    data = path.read_bytes()
    if kind == "png":
        got = png_size(data)
        if got is None:
            return "is not a PNG"
        if size and tuple(got) != size:
            return f"is {got[0]}x{got[1]}, not {size[0]}x{size[1]}"
    elif kind == "mp3":
        if not (data[:3] == b"ID3" or (len(data) > 1 and data[0] == 0xFF and data[1] & 0xE0 == 0xE0)):
            return "is not an MP3"
    elif kind == "m4a":
        if data[4:8] != b"ftyp":
            return "is not an MP4 file"
    elif kind == "wav":
        if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
            return "is not a WAV file"
    elif kind == "ttf":
        if data[:4] not in (b"\x00\x01\x00\x00", b"true"):
            return "is not a TrueType font"
    elif kind == "fallback":
        if data[:4] not in (b"\x00\x01\x00\x00", b"true", b"ttcf"):
            return "is not a TrueType font or collection"
    elif kind == "plist":
        try:
            config = plistlib.loads(data)
        except Exception as e:  # noqa: BLE001 - any parse failure is the answer
            return f"is not a property list ({e})"
        if not isinstance(config, dict) or "maxParticles" not in config:
            return "is not a particle emitter (no maxParticles)"
    else:
        return f"has an unknown kind {kind}"
    return None


def contact_sheet(names, out, sheet):
    sheet.parent.mkdir(parents=True, exist_ok=True)
    tmp = sheet.with_name(sheet.name + ".tmp.png")
    cmd = [MONTAGE, "-font", str(FONT_SOURCE), "-pointsize", "13", "-background", "#c9d3de",
           "-fill", "#3a2a4a", "-geometry", "170x170+6+6", "-tile", "10x"]
    for name in names:
        cmd += ["-label", name, str(out / name)]
    cmd += ["-define", "png:exclude-chunks=date,time", "+set", "date:create", "+set", "date:modify", str(tmp)]
    run(cmd)
    os.replace(tmp, sheet)


def bake_icons(icons, name, sizes, work):
    """The desktop's icon theme folder: the icon as scalable SVG and as PNG at each size."""
    source = art.icon()
    scalable = icons / "hicolor" / "scalable" / "apps"
    scalable.mkdir(parents=True, exist_ok=True)
    (scalable / f"{name}.svg").write_text(source, encoding="utf-8")
    svg_path = work / "desktop-icon.svg"
    svg_path.write_text(source, encoding="utf-8")
    for size in sizes:
        folder = icons / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        tmp = folder / f".{name}.png.tmp"
        run(["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png",
             "--output", str(tmp), str(svg_path)])
        replace_into(tmp, folder / f"{name}.png")
        got = png_size((folder / f"{name}.png").read_bytes())
        if tuple(got or ()) != (size, size):
            raise BakeError(f"the {size}x{size} icon came out {got}")


def bake_web_icons(folder, work):
    """The browser's app icons: the desktop's drawing at 192 and 512 pixels, and a maskable one."""
    folder.mkdir(parents=True, exist_ok=True)
    for name, source, size in (("icon-192.png", art.icon(), 192), ("icon-512.png", art.icon(), 512),
                               ("icon-maskable-512.png", art.maskable_icon(), 512)):
        svg_path = work / (name[:-4] + ".svg")
        svg_path.write_text(source, encoding="utf-8")
        tmp = folder / f".{name}.tmp"
        run(["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png",
             "--output", str(tmp), str(svg_path)])
        replace_into(tmp, folder / name)
        got = png_size((folder / name).read_bytes())
        if tuple(got or ()) != (size, size):
            raise BakeError(f"the web icon {name} came out {got}")


def bake(out, work, sheet, jobs):
    manifest = read_manifest(HERE / "manifest.txt")
    listed = {name: (kind, size) for kind, size, name in manifest}
    pictures = art.pictures()
    recipe = json.loads((HERE / "sounds.json").read_text(encoding="utf-8"))
    note_names = instruments.note_names(recipe)
    sound_names = synth.sound_names(recipe)
    web_copies = {n + ".wav" for n in sound_names if n.endswith(".m4a")}
    made = (set(pictures) | set(note_names) | set(sound_names) | web_copies
            | {FONT_NAME, STAND_IN_FONT_NAME, PLIST_NAME} | {name for name, _, _ in FALLBACK_FONTS})
    if made != set(listed):
        raise BakeError(f"sources and manifest.txt differ: not listed {sorted(made - set(listed))}, "
                        f"not made {sorted(set(listed) - made)}")
    for tool, package in (("rsvg-convert", "librsvg2-bin"), ("lame", "lame"), ("ffmpeg", "ffmpeg"),
                          ("fluidsynth", "fluidsynth"),
                          (MONTAGE, "imagemagick"), ("fc-list", "fontconfig")):
        need_tool(tool, package)
    # rsvg falls back silently to another face when one is missing: refuse instead
    families = subprocess.run(["fc-list", ":", "family"], stdout=subprocess.PIPE, text=True).stdout
    for family, package in ((art.TITLE_FONT, "fonts-leckerli-one"), (art.BODY_FONT, FONT_PACKAGE)):
        if family not in families:
            raise BakeError(f"the font {family} is missing: install the Debian package {package} (scripts/setup)")
    if not Path(recipe["soundfont"]).is_file():
        raise BakeError(f"{recipe['soundfont']} is missing: install the Debian package "
                        "musescore-general-soundfont-small (scripts/setup)")
    for source in (FONT_SOURCE, STAND_IN_FONT_SOURCE):
        if not source.is_file():
            raise BakeError(f"{source} is missing: install the Debian package {FONT_PACKAGE} (scripts/setup)")
    for _, source, package in FALLBACK_FONTS:
        if not source.is_file():
            raise BakeError(f"{source} is missing: install the Debian package {package} (scripts/setup)")

    out.mkdir(parents=True, exist_ok=True)
    work.mkdir(parents=True, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(jobs) as threads:
        # the notes first: their render is the longest single step
        notes = threads.submit(render_notes, recipe, out, work, threads)
        futures = [threads.submit(render_sound, n, recipe, out, work) for n in sound_names]
        futures += [threads.submit(render_picture, n, s, listed[n][1], out, work) for n, s in pictures.items()]
        for f in concurrent.futures.as_completed(futures):
            f.result()
        for f in notes.result():
            f.result()
    shutil.copyfile(FONT_SOURCE, out / FONT_NAME)
    shutil.copyfile(STAND_IN_FONT_SOURCE, out / STAND_IN_FONT_NAME)
    shutil.copyfile(HERE / PLIST_NAME, out / PLIST_NAME)
    for name, source, _ in FALLBACK_FONTS:
        (out / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, out / name)

    problems = [f'"{name}" {why}' for kind, size, name in manifest
                if (why := check_file(kind, size, out / name))]
    if problems:
        raise BakeError("; ".join(problems))
    contact_sheet([name for kind, _, name in manifest if kind == "png"], out, sheet)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--work", type=Path)
    parser.add_argument("--sheet", type=Path)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--icons", type=Path, help="also write the desktop icon theme folder here")
    parser.add_argument("--icon-name", default="tunepop", help="file name of the desktop icon")
    parser.add_argument("--web-icons", type=Path, help="also write the browser's app icons here")
    parser.add_argument("--icon-sizes", default="16,22,24,32,48,64,128,256,512",
                        help="pixel sizes of the desktop icon, comma separated")
    args = parser.parse_args()
    out = args.out.resolve()
    work = (args.work or Path(tempfile.mkdtemp(prefix="tunepop-bake-"))).resolve()
    sheet = (args.sheet or out.parent / "asset-contact-sheet.png").resolve()
    try:
        bake(out, work, sheet, max(1, args.jobs))
        if args.icons:
            sizes = [int(size) for size in args.icon_sizes.split(",") if size]
            bake_icons(args.icons.resolve(), args.icon_name, sizes, work)
        if args.web_icons:
            bake_web_icons(args.web_icons.resolve(), work)
    except BakeError as e:
        print(f"bake: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
