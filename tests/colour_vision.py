#!/usr/bin/python3
"""Measures that the seven balloon colours, each with its colour mark, stay tellable apart
for people with protanopia, deuteranopia and tritanopia.

Input: a screenshot of the seven balloons and a JSON file giving, for each colour, the
balloon's and its mark's box in pixels ([left, top, right, bottom], y down). The picture is
passed through a simulation of each colour-vision deficiency (colorspacious, full
severity) and measured in CAM02-UCS, where a distance of about 1 is just noticeable:
  - each mark must stand out from its own balloon (its white fill or its dark rim against
    the body);
  - every two balloons must differ in body colour, or else in the shape of their marks.
Prints the measures; exits 1 naming every pair or mark that fails.
"""

import itertools
import json
import sys

import numpy as np
from colorspacious import cspace_convert
from PIL import Image

BODY_APART = 15.0     # body colours this far apart are told apart at a glance
MARK_CONTRAST = 20.0  # a mark this far from its body is plain to see
SHAPES_APART = 0.25   # marks whose silhouettes overlap less than 75 % are different shapes

DEFICIENCIES = {"protanopia": "protanomaly", "deuteranopia": "deuteranomaly", "tritanopia": "tritanomaly"}


def crop(pixels, box):
    left, top, right, bottom = (int(round(v)) for v in box)
    return pixels[top:bottom, left:right]


def main(picture, boxes_file):
    rgb = np.asarray(Image.open(picture).convert("RGB"), dtype=float) / 255.0
    boxes = json.load(open(boxes_file))
    failures = []
    closest = (float("inf"), "")
    faintest = (float("inf"), "")
    for name, cvd in [("normal vision", None)] + list(DEFICIENCIES.items()):
        seen = rgb if cvd is None else np.clip(
            cspace_convert(rgb, {"name": "sRGB1+CVD", "cvd_type": cvd, "severity": 100}, "sRGB1"), 0, 1)
        ucs = cspace_convert(seen, "sRGB1", "CAM02-UCS")
        bodies, fills, masks = {}, {}, {}
        for colour, b in boxes.items():
            body = crop(ucs, b["body"]).reshape(-1, 3)
            bodies[colour] = np.median(body, axis=0)
            mark = crop(ucs, b["mark"])
            # The mark's white fill and its dark rim: the lightest and darkest of its box.
            lightness = mark[..., 0]
            fill = np.median(mark[lightness >= np.percentile(lightness, 90)], axis=0)
            rim = np.median(mark[lightness <= np.percentile(lightness, 10)], axis=0)
            fills[colour] = fill
            masks[colour] = np.linalg.norm(mark - fill, axis=-1) < 12
            # Seen by whichever of the two stands out more from the body.
            contrast = float(max(np.linalg.norm(fill - bodies[colour]), np.linalg.norm(rim - bodies[colour])))
            faintest = min(faintest, (contrast, f"mark {colour} in {name}"))
            if contrast < MARK_CONTRAST:
                failures.append(f"{name}: the mark of colour {colour} is hard to see on its balloon ({contrast:.1f})")
        print(f"{name}:")
        for a, b in itertools.combinations(sorted(boxes), 2):
            body_apart = float(np.linalg.norm(bodies[a] - bodies[b]))
            h = min(masks[a].shape[0], masks[b].shape[0])
            w = min(masks[a].shape[1], masks[b].shape[1])
            ma, mb = masks[a][:h, :w], masks[b][:h, :w]
            overlap = float((ma & mb).sum()) / max(1.0, float((ma | mb).sum()))
            apart = max(body_apart / BODY_APART, (1 - overlap) / SHAPES_APART)
            print(f"  {a}-{b}: body {body_apart:5.1f}  marks overlap {overlap:4.2f}  -> {apart:4.2f}")
            closest = min(closest, (apart, f"{a}-{b} in {name}"))
            if apart < 1:
                failures.append(f"{name}: colours {a} and {b} look alike (body {body_apart:.1f}, "
                                f"marks overlap {overlap:.2f})")
    for f in failures:
        print("FAIL " + f)
    print(f"closest pair {closest[1]} at {closest[0]:.2f} (1 needed); faintest {faintest[1]} at "
          f"{faintest[0]:.1f} ({MARK_CONTRAST:.0f} needed)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
