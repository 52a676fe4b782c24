#!/usr/bin/env python3
"""Takes the screenshot the metadata names: a Classic game a few pops in, drawn headless.

    screenshot.py BINARY OUT.png

It is published at the metadata's screenshot address beside the package.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "install"))

from install_check import Driver, find  # noqa: E402


def main():
    binary, out = Path(sys.argv[1]), Path(sys.argv[2]).resolve()
    with tempfile.TemporaryDirectory(prefix="tunepop-shot-") as save:
        driver = Driver(binary, save, seed=3)
        try:
            driver.step(2.5)
            for name in ("playButton", "modeBalloons[1]", "levelBalloons[1]", "nextButton"):
                driver.tap_node(find(driver.tree(), name))
                driver.step(1.5)
            for _ in range(4):
                layer = find(driver.tree(), "balloonLayer")
                targets = [b for b in layer["children"] if b.get("image") != "baloon-8.png"
                           and all(s.get("scaleX", 0) == 0 for s in b.get("children", [])
                                   if s.get("image") == "BLACK SHEDO.png")]
                driver.tap_node(min(targets, key=lambda b: b["box"][1]))
                driver.step(0.4)
            out.parent.mkdir(parents=True, exist_ok=True)
            driver.send(cmd="screenshot", path=str(out))
            driver.quit()
        finally:
            driver.close()
    print(out)


if __name__ == "__main__":
    main()
