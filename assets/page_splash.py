#!/usr/bin/python3
"""The splash as one SVG for the page to show inline until the program's first frame.

    page_splash.py --art DIR --out FILE

Reads the baked SVGs of the splash's pictures from DIR (bake.py's asset-work folder) and
places them where SplashScreen puts its sprites, in design units (768 x 1024, y down), the
layer squeezed to 80 % in height about its middle. Every text becomes its outline, drawn
from the same Debian font face rsvg-convert renders it with: the page then needs no font
and no picture of its own, and the splash paints with the page's first paint.
"""

import argparse
import os
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

SVG_NS = "http://www.w3.org/2000/svg"
DESIGN_W, DESIGN_H = 768, 1024
SQUEEZE = 0.8
# As SplashScreen::init places them: the picture, its centre (y up) and its size.
PICTURES = [("grey bg", 384, 512, 768, 1024), ("vexa", 384, 300, 340, 100), ("logo namme", 384, 475, 700, 220)]
# What a text keeps on its outline: how it is painted, not how it is set.
SETTING = {"x", "y", "font-family", "font-weight", "font-size", "text-anchor"}


def number(v):
    return f"{v:.2f}".rstrip("0").rstrip(".")


class Faces:
    """Font files by family and weight, as fontconfig (and so rsvg-convert) picks them."""

    def __init__(self):
        self.fonts = {}

    def get(self, family, weight):
        key = (family, weight)
        if key not in self.fonts:
            pattern = f"{family}:{'bold' if weight == 'bold' else 'regular'}"
            path = subprocess.run(["fc-match", "-f", "%{file}", pattern], check=True, capture_output=True,
                                  text=True).stdout
            font = TTFont(path)
            got = font["name"].getBestFamilyName()
            if not got or not got.startswith(family):
                raise SystemExit(f"page_splash: the font {family} is missing (fc-match gave {path})")
            self.fonts[key] = font
        return self.fonts[key]


def outline(text, faces, stretch):
    """The path a <text> element draws: its glyphs laid along its baseline. rsvg-convert,
    which bakes the pictures, shifts an anchored text by its width in the picture's stretched
    units (stretch: its height's scale over its width's): the same here, so that the page's
    splash is the program's."""
    font = faces.get(text.get("font-family"), text.get("font-weight", "normal"))
    size = float(text.get("font-size"))
    scale = size / font["head"].unitsPerEm
    cmap, glyphs, metrics = font.getBestCmap(), font.getGlyphSet(), font["hmtx"]
    names = [cmap.get(ord(c), ".notdef") for c in text.text or ""]
    width = sum(metrics[n][0] for n in names) * scale
    x = float(text.get("x"))
    anchor = text.get("text-anchor", "start")
    x -= width * stretch * (0.5 if anchor == "middle" else 1 if anchor == "end" else 0)
    y = float(text.get("y"))
    pen = SVGPathPen(glyphs, ntos=lambda v: f"{v:.1f}".rstrip("0").rstrip("."))
    for n in names:
        glyphs[n].draw(TransformPen(pen, (scale, 0, 0, -scale, x, y)))
        x += metrics[n][0] * scale
    path = ET.Element(f"{{{SVG_NS}}}path", {k: v for k, v in text.attrib.items() if k not in SETTING})
    path.set("d", pen.getCommands())
    return path


def replace_texts(element, faces, stretch):
    for i, child in enumerate(list(element)):
        if child.tag == f"{{{SVG_NS}}}text":
            element[i] = outline(child, faces, stretch)
        else:
            replace_texts(child, faces, stretch)


def splash(art):
    faces = Faces()
    root = ET.Element(f"{{{SVG_NS}}}svg", {"viewBox": f"0 0 {DESIGN_W} {DESIGN_H}", "preserveAspectRatio": "none",
                                            "width": "100%", "height": "100%", "aria-hidden": "true"})
    for name, cx, cy, w, h in PICTURES:
        picture = ET.parse(art / f"{name}.svg").getroot()
        _, _, view_w, view_h = (float(v) for v in picture.get("viewBox").split())
        replace_texts(picture, faces, (float(picture.get("height")) / view_h) / (float(picture.get("width")) / view_w))
        y = DESIGN_H / 2 + (DESIGN_H - cy - DESIGN_H / 2) * SQUEEZE
        shown_h = h * SQUEEZE
        picture.attrib.update({"x": number(cx - w / 2), "y": number(y - shown_h / 2), "width": number(w),
                               "height": number(shown_h)})
        root.append(picture)
    ET.register_namespace("", SVG_NS)
    return ET.tostring(root, encoding="unicode")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--art", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    text = splash(args.art) + "\n"
    tmp = args.out.with_name(f".{args.out.name}.tmp")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
