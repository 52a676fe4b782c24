"""The game's pictures as SVG, drawn by code so sizes and colours stay in one place.

Most screens squeeze their layer to 80 % in height (the exit popup to 64 %), so pictures on
them are drawn in screen proportions and stretched upwards by the inverse: a circle here is
a circle on screen. Balloons are the exception: their frame is fixed by where the game puts
labels and the shade, so they are drawn in their own units.
"""

from xml.sax.saxutils import escape

SQUEEZE = 0.8
POPUP_SQUEEZE = 0.64

TITLE_FONT = "Leckerli One"
BODY_FONT = "Quicksand"

# Balloon colours 1 to 7: (light, base, dark). Far apart in hue so a glance tells them apart.
BALLOON_COLOURS = [
    ("#ff6e6e", "#de1f2a", "#8c0d14"),  # 1 red
    ("#ffb45c", "#ff7a0f", "#b04600"),  # 2 orange
    ("#fff39a", "#ffd21a", "#b38600"),  # 3 yellow
    ("#9cf0a6", "#2fb84a", "#19712b"),  # 4 green
    ("#9cc8ff", "#2a78ee", "#163f9c"),  # 5 blue
    ("#d2a8ff", "#8a45d6", "#4f1f8c"),  # 6 purple
    ("#ffb0dc", "#ff47ad", "#ad1a69"),  # 7 pink
]
WHITE_DOT = ("#ffffff", "#f4f6f9", "#c9d0d8")
WHITE_DOT_OUTLINE = "#7d8794"

BROWN = "#a85a39"
INK = "#3a2a4a"

# Balloon frame (y down, 560 x 620): the body's top, bottom, half-width and widest row.
BALLOON_W, BALLOON_H = 560, 620
BODY_CX, BODY_TOP, BODY_BOTTOM, BODY_RX, BODY_WIDEST = 285, 14, 598, 228, 280


def svg(w, h, body, squeeze=1.0, defs=""):
    """A document of w x h pixels whose drawing space is w x h*squeeze, stretched to fit."""
    vh = h * squeeze
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {vh:.3f}" preserveAspectRatio="none">'
            f"<defs>{defs}</defs>{body}</svg>\n")


def text(x, y, s, size, fill="#ffffff", family=BODY_FONT, weight="bold", stroke=None,
         stroke_width=0, anchor="middle", extra=""):
    """One line of text centred on (x, y), optionally outlined behind its fill."""
    outline = ""
    if stroke:
        outline = (f' stroke="{stroke}" stroke-width="{stroke_width}" stroke-linejoin="round" '
                   f'paint-order="stroke fill"')
    baseline = y + 0.36 * size
    return (f'<text x="{x}" y="{baseline:.2f}" font-family="{family}" font-weight="{weight}" '
            f'font-size="{size}" fill="{fill}" text-anchor="{anchor}" '
            f'{outline} {extra}>{escape(s)}</text>')


def linear(id_, top, bottom, x2="0", y2="1"):
    return (f'<linearGradient id="{id_}" x1="0" y1="0" x2="{x2}" y2="{y2}">'
            f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/>'
            f"</linearGradient>")


def radial(id_, stops, cx="0.38", cy="0.3", r="0.8"):
    s = "".join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in stops)
    return f'<radialGradient id="{id_}" cx="{cx}" cy="{cy}" r="{r}">{s}</radialGradient>'


def shadow_filter(id_, dy=4, blur=3, opacity=0.35):
    return (f'<filter id="{id_}" x="-20%" y="-20%" width="140%" height="150%">'
            f'<feGaussianBlur in="SourceAlpha" stdDeviation="{blur}"/>'
            f'<feOffset dx="0" dy="{dy}" result="blur"/>'
            f'<feComponentTransfer><feFuncA type="linear" slope="{opacity}"/></feComponentTransfer>'
            f'<feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge></filter>')


# ---------------------------------------------------------------------------------------
# balloons


def egg_path(cx, top, bottom, rx, widest, dx=0.0, shrink=1.0):
    """A balloon body: round on top, tapering to the knot at the bottom."""
    cy = widest
    rx *= shrink
    top = cy - (cy - top) * shrink
    bottom = cy + (bottom - cy) * shrink
    cx += dx
    up, down = cy - top, bottom - cy
    return (f"M {cx} {top} "
            f"C {cx + 0.56 * rx} {top}, {cx + rx} {cy - 0.55 * up}, {cx + rx} {cy} "
            f"C {cx + rx} {cy + 0.62 * down}, {cx + 0.34 * rx} {bottom}, {cx} {bottom} "
            f"C {cx - 0.34 * rx} {bottom}, {cx - rx} {cy + 0.62 * down}, {cx - rx} {cy} "
            f"C {cx - rx} {cy - 0.55 * up}, {cx - 0.56 * rx} {top}, {cx} {top} Z")


def knot(fill, stroke):
    """The tied neck under a balloon's body."""
    return (f'<path d="M {BODY_CX} {BODY_BOTTOM - 6} L {BODY_CX - 20} {BALLOON_H - 2} '
            f'Q {BODY_CX} {BALLOON_H - 10} {BODY_CX + 20} {BALLOON_H - 2} Z" '
            f'fill="{fill}" stroke="{stroke}" stroke-width="3" stroke-linejoin="round"/>')


def balloon_art(colours, fill_id="fill", outline=None, outline_width=5):
    """(defs, art) of one balloon in its own 560 x 620 frame."""
    light, base, dark = colours
    body = egg_path(BODY_CX, BODY_TOP, BODY_BOTTOM, BODY_RX, BODY_WIDEST)
    stroke = outline or dark
    defs = radial(fill_id, [("0", light), ("0.45", base), ("1", dark)], cx="0.36", cy="0.28", r="0.85")
    art = (knot(dark, stroke)
           + f'<path d="{body}" fill="url(#{fill_id})" stroke="{stroke}" stroke-width="{outline_width}"/>'
           + '<ellipse cx="175" cy="150" rx="48" ry="92" fill="#ffffff" opacity="0.55" '
             'transform="rotate(28 175 150)"/>'
           + '<circle cx="128" cy="262" r="17" fill="#ffffff" opacity="0.45"/>'
           + f'<path d="M {BODY_CX + 150} {BODY_WIDEST + 150} Q {BODY_CX + 190} {BODY_WIDEST + 60} '
             f'{BODY_CX + 195} {BODY_WIDEST - 20}" fill="none" stroke="#ffffff" stroke-width="10" '
             f'stroke-linecap="round" opacity="0.18"/>')
    return defs, art


def balloon(colours, outline=None, outline_width=5):
    defs, art = balloon_art(colours, "fill", outline, outline_width)
    return svg(BALLOON_W, BALLOON_H, art, defs=defs)


def white_dot():
    light, base, dark = WHITE_DOT
    body = egg_path(BODY_CX, BODY_TOP, BODY_BOTTOM, BODY_RX, BODY_WIDEST)
    defs = radial("fill", [("0", light), ("0.6", base), ("1", dark)], cx="0.36", cy="0.28", r="0.85")
    # A dashed grey ring inside the rim marks it as "do not touch" on any background.
    inner = egg_path(BODY_CX, BODY_TOP, BODY_BOTTOM, BODY_RX, BODY_WIDEST, shrink=0.86)
    art = (knot(WHITE_DOT_OUTLINE, WHITE_DOT_OUTLINE)
           + f'<path d="{body}" fill="url(#fill)" stroke="{WHITE_DOT_OUTLINE}" stroke-width="12"/>'
           + f'<path d="{inner}" fill="none" stroke="#aab3bd" stroke-width="8" '
             f'stroke-dasharray="26 22" stroke-linecap="round"/>'
           + '<ellipse cx="175" cy="150" rx="48" ry="92" fill="#ffffff" opacity="0.9" '
             'transform="rotate(28 175 150)"/>')
    return svg(BALLOON_W, BALLOON_H, art, defs=defs)


def shade():
    # The shade's centre sits at (290, 260) of a balloon's frame (y up), so in its 560 x 720
    # picture the body lies 10 units left of where it lies in the balloon's picture.
    body = egg_path(BODY_CX, BODY_TOP, BODY_BOTTOM, BODY_RX, BODY_WIDEST, dx=-10, shrink=0.985)
    defs = radial("dark", [("0", "#3b3f5c"), ("1", "#10121f")], cx="0.4", cy="0.3", r="0.9")
    # dark and flat: over a popped balloon it dims the colour and drowns the shine
    art = f'<path d="{body}" fill="url(#dark)" opacity="0.74"/>'
    return svg(560, 720, art, defs=defs)


# ---------------------------------------------------------------------------------------
# screens


def background():
    w, h = 768, 1024
    vh = h * SQUEEZE
    # the same colour at the top and bottom edge, so the window's fill around it can match
    defs = ('<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#dfe8f2"/>'
            '<stop offset="0.5" stop-color="#eef3f8"/><stop offset="1" stop-color="#dfe8f2"/></linearGradient>'

            + radial("glow", [("0", "#ffffff"), ("1", "#eef3f8")], cx="0.5", cy="0.45", r="0.6"))
    spots = ""
    # soft confetti dots in the balloon colours, placed on a fixed pattern
    for i in range(46):
        x = (i * 137.5) % w
        y = (i * 89.3 + 40) % vh
        r = 6 + (i * 7) % 14
        colour = BALLOON_COLOURS[i % 7][1]
        spots += f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r}" fill="{colour}" opacity="0.10"/>'
    notes = ""
    for i, (x, y, s) in enumerate([(90, 120, 1.0), (640, 200, 0.8), (120, 560, 0.9),
                                   (660, 640, 1.1), (380, 80, 0.7), (560, 420, 0.75)]):
        notes += (f'<g transform="translate({x} {y}) scale({s})" fill="#8fa3bd" opacity="0.16">'
                  f'{note_glyph()}</g>')
    art = (f'<rect width="{w}" height="{vh}" fill="url(#sky)"/>'
           f'<rect width="{w}" height="{vh}" fill="url(#glow)" opacity="0.7"/>' + spots + notes)
    return svg(w, h, art, SQUEEZE, defs)


# The screen around the play area, where a phone's screen is longer or wider than 3:4: the
# sky goes on deepening away from the background's edges, its notes and confetti repeat, the
# keys of the main screen's keyboard run on to the screen's edge.
DEEP_SKY = "#d3dfec"


def backdrop_sky():
    """The sky beyond the background's top edge, from its edge colour (bottom row) deepening
    upwards; mirrored below the bottom edge. Even along its width, so it spans any width."""
    w, h = 8, 256
    defs = ('<linearGradient id="on" x1="0" y1="1" x2="0" y2="0"><stop offset="0" stop-color="#e9f0f6"/>'
            f'<stop offset="0.7" stop-color="{DEEP_SKY}"/><stop offset="1" stop-color="{DEEP_SKY}"/></linearGradient>')
    return svg(w, h, f'<rect width="{w}" height="{h * SQUEEZE}" fill="url(#on)"/>', SQUEEZE, defs)


def backdrop_notes():
    """The background's confetti and notes as a tile that repeats without a seam: nothing
    touches its edges."""
    w, h = 384, 384
    vh = h * SQUEEZE
    art = ""
    for i in range(12):
        r = 6 + (i * 7) % 14
        x = r + 2 + (i * 137.5) % (w - 2 * r - 4)
        y = r + 2 + (i * 89.3 + 40) % (vh - 2 * r - 4)
        art += f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r}" fill="{BALLOON_COLOURS[i % 7][1]}" opacity="0.10"/>'
    for x, y, sc in [(80, 90, 0.9), (290, 200, 0.75)]:
        art += f'<g transform="translate({x} {y}) scale({sc})" fill="#8fa3bd" opacity="0.16">{note_glyph()}</g>'
    return svg(w, h, art, SQUEEZE)


def backdrop_keys():
    """The main screen's white keys running on below its keyboard: one octave of their lower
    part, even along its height, so it reaches any depth."""
    w, h = 224, 64
    vh = h * SQUEEZE
    kw = w / 7
    keys = f'<rect width="{w}" height="{vh}" fill="#ffffff"/>'
    for i in range(7):
        keys += (f'<rect x="{i * kw + 1:.2f}" y="-4" width="{kw - 2:.2f}" height="{vh + 8}" fill="url(#deep)" '
                 f'stroke="#b9c0cc" stroke-width="1.5"/>')
    # From the colour the keys end in, a little deeper towards the screen's edge.
    return svg(w, h, keys, SQUEEZE, linear("deep", "#e7ebf1", "#c9d0db"))


def note_glyph():
    """An eighth note about 60 units tall, its head at the origin."""
    return ('<ellipse cx="0" cy="0" rx="14" ry="10" transform="rotate(-20)"/>'
            '<rect x="10" y="-58" width="5" height="58"/>'
            '<path d="M 15 -58 Q 38 -44 34 -18 Q 30 -36 15 -38 Z"/>')


def side_strip():
    w, h = 20, 1280
    art = f'<rect width="{w}" height="{h}" fill="#d8232a"/>'
    for i in range(0, h, 40):
        art += f'<path d="M 0 {i} L {w} {i + 20} L {w} {i + 34} L 0 {i + 14} Z" fill="#2a1f2d"/>'
    art += f'<rect x="0" width="3" height="{h}" fill="#ff7a6e"/><rect x="{w - 3}" width="3" height="{h}" fill="#7d0f14"/>'
    return svg(w, h, art)


def bottom_line():
    """A piano keyboard along the bottom edge of the main screen."""
    w, h = 768, 230
    vh = h * SQUEEZE
    top = 56
    keys = f'<rect x="0" y="{top}" width="{w}" height="{vh - top}" fill="#ffffff"/>'
    kw = w / 24
    for i in range(24):
        keys += (f'<rect x="{i * kw + 1:.2f}" y="{top}" width="{kw - 2:.2f}" height="{vh - top - 2}" '
                 f'rx="4" fill="url(#ivory)" stroke="#b9c0cc" stroke-width="1.5"/>')
    for i in range(24):
        if i % 7 in (2, 6):
            continue
        x = (i + 1) * kw - kw * 0.3
        keys += (f'<rect x="{x:.2f}" y="{top}" width="{kw * 0.6:.2f}" height="{(vh - top) * 0.58:.1f}" '
                 f'rx="3" fill="url(#ebony)"/>')
    rim = (f'<rect x="0" y="{top - 16}" width="{w}" height="20" fill="#d8232a"/>'
           f'<rect x="0" y="{top - 16}" width="{w}" height="5" fill="#ff7a6e"/>')
    defs = linear("ivory", "#ffffff", "#e7ebf1") + linear("ebony", "#4a3d56", "#1c1524")
    return svg(w, h, rim + keys, SQUEEZE, defs)


def logo_word(x, y, word, size, step, colours=None, stroke_width=10, rise=None):
    """A word in the title face, each letter its own balloon colour, on a white outline."""
    colours = colours or [c[1] for c in BALLOON_COLOURS]
    out = ""
    n = len(word)
    start = x - step * (n - 1) / 2
    for i, ch in enumerate(word):
        dy = rise[i] if rise else 0
        cx = start + i * step
        out += text(cx, y + dy + 5, ch, size, "#3a2a4a", TITLE_FONT, "normal",
                    "#3a2a4a", stroke_width + 8, extra='opacity="0.35"')
        out += text(cx, y + dy, ch, size, colours[i % len(colours)], TITLE_FONT, "normal",
                    "#ffffff", stroke_width)
    return out


def title_word():
    # Drawn 40.8 units left of the picture's centre so it stands in the middle of the screen.
    w, h = 720, 250
    vh = h * SQUEEZE
    cx = w / 2 - 40.8
    colours = ["#e8322f", "#ff8a1a", "#2fb84a", "#2a78ee", "#8a45d6", "#ff47ad", "#e8322f"]
    art = logo_word(cx, vh / 2 - 6, "tunepop", 150, 84, colours, 14, rise=[6, -6, 6, -6, 6, -6, 6])
    art += (f'<g transform="translate({cx + 300} {vh / 2 - 70}) scale(0.8)" fill="#2a78ee">{note_glyph()}</g>'
            f'<g transform="translate({cx - 300} {vh / 2 - 40}) scale(0.7)" fill="#ff47ad">{note_glyph()}</g>')
    return svg(w, h, art, SQUEEZE)


def splash_title():
    w, h = 700, 220
    vh = h * SQUEEZE
    art = ""
    # a bunch of small balloons behind the name
    for i, (bx, by, r) in enumerate([(40, 56, 28), (84, 36, 22), (616, 36, 22), (660, 58, 28)]):
        light, base, dark = BALLOON_COLOURS[(i * 2) % 7]
        art += (f'<path d="M {bx} {by + r * 1.15} q 6 18 0 36" fill="none" stroke="#8a7f95" stroke-width="2"/>'
                f'<ellipse cx="{bx}" cy="{by}" rx="{r}" ry="{r * 1.15}" fill="{base}" stroke="{dark}" stroke-width="3"/>'
                f'<ellipse cx="{bx - r * 0.35}" cy="{by - r * 0.4}" rx="{r * 0.22}" ry="{r * 0.35}" '
                f'fill="#ffffff" opacity="0.55"/>')
    colours = ["#e8322f", "#ff8a1a", "#2fb84a", "#2a78ee", "#8a45d6", "#ff47ad", "#e8322f"]
    art += logo_word(w / 2, vh / 2 - 18, "tunepop", 126, 72, colours, 13, rise=[4, -4, 4, -4, 4, -4, 4])
    art += text(w / 2, vh - 11, "pop the balloons, play the tune", 24, BROWN)
    return svg(w, h, art, SQUEEZE)


def studio_logo():
    w, h = 340, 100
    vh = h * SQUEEZE
    light, base, dark = BALLOON_COLOURS[4]
    r = vh / 2 - 8
    defs = (shadow_filter("sh", 3, 3, 0.25)
            + radial("disc", [("0", light), ("0.6", base), ("1", dark)], cx="0.35", cy="0.3", r="0.8"))
    art = (f'<rect x="8" y="6" width="{w - 16}" height="{vh - 14}" rx="{(vh - 14) / 2}" fill="#ffffff" '
           f'stroke="{base}" stroke-width="4" filter="url(#sh)"/>'
           f'<circle cx="{8 + r + 2}" cy="{vh / 2 - 1}" r="{r + 2}" fill="url(#disc)" stroke="#ffffff" stroke-width="3"/>'
           f'<g transform="translate({4 + r} {vh / 2 + 13}) scale(0.5)" fill="#ffffff">{note_glyph()}</g>'
           + text(w / 2 + 34, vh / 2 - 12, "tunepop", 36, base, TITLE_FONT, "normal")
           + text(w / 2 + 34, vh / 2 + 17, "S T U D I O", 17, BROWN))
    return svg(w, h, art, SQUEEZE, defs)


def pill_button(w, h, squeeze, colours, label, size, icon="", label_dx=0):
    """A glossy rounded button with a white outlined label."""
    light, base, dark = colours
    vh = h * squeeze
    m = 8
    bw, bh = w - 2 * m, vh - 2 * m - 4
    defs = linear("face", light, base) + shadow_filter("sh", 4, 2.5, 0.35)
    art = (f'<rect x="{m}" y="{m + 4}" width="{bw}" height="{bh}" rx="{bh / 2}" fill="{dark}"/>'
           f'<rect x="{m}" y="{m}" width="{bw}" height="{bh}" rx="{bh / 2}" fill="url(#face)" '
           f'stroke="{dark}" stroke-width="3" filter="url(#sh)"/>'
           f'<rect x="{m + bh * 0.3}" y="{m + 5}" width="{bw - bh * 0.6}" height="{bh * 0.32}" '
           f'rx="{bh * 0.16}" fill="#ffffff" opacity="0.35"/>'
           + icon
           + text(w / 2 + label_dx, m + bh / 2 + 1, label, size, "#ffffff", BODY_FONT, "bold", dark, 6))
    return svg(w, h, art, squeeze, defs)


GREEN_BTN = ("#7be38a", "#2fb84a", "#16692a")
BLUE_BTN = ("#8cc2ff", "#2a78ee", "#153e99")
ORANGE_BTN = ("#ffc777", "#ff8a1a", "#a94f00")
RED_BTN = ("#ff8f84", "#e8322f", "#8e1416")
PURPLE_BTN = ("#cfa3ff", "#8a45d6", "#4a1c86")


def triangle(cx, cy, size, fill="#ffffff", stroke=None, direction=1):
    s = size
    pts = f"{cx - s * 0.45 * direction},{cy - s * 0.55} {cx + s * 0.6 * direction},{cy} {cx - s * 0.45 * direction},{cy + s * 0.55}"
    st = f' stroke="{stroke}" stroke-width="5" stroke-linejoin="round" paint-order="stroke"' if stroke else ""
    return f'<polygon points="{pts}" fill="{fill}"{st}/>'


def play_button():
    w, h = 340, 170
    vh = h * SQUEEZE
    icon = triangle(w - 78, vh / 2 - 1, 44, "#ffffff", GREEN_BTN[2])
    return pill_button(w, h, SQUEEZE, GREEN_BTN, "PLAY", 66, icon, label_dx=-28)


def next_button():
    w, h = 210, 110
    vh = h * SQUEEZE
    icon = triangle(w - 44, vh / 2 - 3, 26, "#ffffff", ORANGE_BTN[2])
    return pill_button(w, h, SQUEEZE, ORANGE_BTN, "NEXT", 46, icon, label_dx=-18)


def back_button():
    w, h = 280, 140
    vh = h * SQUEEZE
    icon = triangle(46, vh / 2 - 3, 32, "#ffffff", BLUE_BTN[2], direction=-1)
    return pill_button(w, h, SQUEEZE, BLUE_BTN, "BACK", 60, icon, label_dx=28)


def replay_button():
    w, h = 280, 140
    vh = h * SQUEEZE
    cx, cy, r = 42, vh / 2 - 3, 17
    icon = (f'<path d="M {cx + r} {cy} A {r} {r} 0 1 1 {cx} {cy - r}" fill="none" stroke="{GREEN_BTN[2]}" '
            f'stroke-width="14" stroke-linecap="round"/>'
            f'<path d="M {cx + r} {cy} A {r} {r} 0 1 1 {cx} {cy - r}" fill="none" stroke="#ffffff" '
            f'stroke-width="8" stroke-linecap="round"/>'
            f'<polygon points="{cx - 4},{cy - r - 13} {cx + 14},{cy - r} {cx - 4},{cy - r + 13}" fill="#ffffff" '
            f'stroke="{GREEN_BTN[2]}" stroke-width="3" stroke-linejoin="round"/>')
    return pill_button(w, h, SQUEEZE, GREEN_BTN, "REPLAY", 44, icon, label_dx=38)


def share_button():
    w, h = 240, 220
    vh = h * SQUEEZE
    light, base, dark = PURPLE_BTN
    m = 14
    defs = linear("face", light, base) + shadow_filter("sh", 4, 3, 0.35)
    # three joined dots: the usual share sign
    dots = [(w / 2 - 38, 62), (w / 2 + 34, 34), (w / 2 + 34, 90)]
    links = "".join(f'<line x1="{dots[0][0]}" y1="{dots[0][1]}" x2="{x}" y2="{y}" stroke="#ffffff" '
                    f'stroke-width="9"/>' for x, y in dots[1:])
    circles = "".join(f'<circle cx="{x}" cy="{y}" r="17" fill="#ffffff" stroke="{dark}" stroke-width="3"/>'
                      for x, y in dots)
    art = (f'<rect x="{m}" y="{m + 5}" width="{w - 2 * m}" height="{vh - 2 * m - 5}" rx="34" fill="{dark}"/>'
           f'<rect x="{m}" y="{m}" width="{w - 2 * m}" height="{vh - 2 * m - 5}" rx="34" fill="url(#face)" '
           f'stroke="{dark}" stroke-width="4" filter="url(#sh)"/>'
           + links + circles
           + text(w / 2, vh - 42, "SHARE", 54, "#ffffff", BODY_FONT, "bold", dark, 7))
    return svg(w, h, f'<g transform="translate(-8 0)">{art}</g>', SQUEEZE, defs)


def more_apps(frame):
    w, h = 120, 120
    vh = h * SQUEEZE
    glow = frame == 2
    face = ("#fff3a0", "#ffc21a", "#a86f00") if glow else ORANGE_BTN
    light, base, dark = face
    m = 6
    defs = linear("face", light, base) + shadow_filter("sh", 3, 2, 0.35)
    tiles = ""
    tw = 24
    tile_colours = [BALLOON_COLOURS[i][1] for i in (0, 4, 3, 5)] if not glow else \
        [BALLOON_COLOURS[i][1] for i in (5, 0, 4, 3)]
    for i in range(4):
        tx = w / 2 - tw - 3 + (i % 2) * (tw + 6)
        ty = 16 + (i // 2) * (tw - 2)
        tiles += (f'<rect x="{tx}" y="{ty}" width="{tw}" height="{tw - 6}" rx="5" fill="{tile_colours[i]}" '
                  f'stroke="#ffffff" stroke-width="2.5"/>')
    art = (f'<rect x="{m}" y="{m + 4}" width="{w - 2 * m}" height="{vh - 2 * m - 4}" rx="22" fill="{dark}"/>'
           f'<rect x="{m}" y="{m}" width="{w - 2 * m}" height="{vh - 2 * m - 4}" rx="22" fill="url(#face)" '
           f'stroke="{dark}" stroke-width="3" filter="url(#sh)"/>'
           + tiles
           + text(w / 2, vh - 24, "MORE", 27, "#ffffff", BODY_FONT, "bold", dark, 5))
    if glow:
        art += (f'<g fill="#ffffff"><circle cx="{w - 16}" cy="14" r="5"/><circle cx="16" cy="{vh - 16}" r="4"/></g>')
    return svg(w, h, f'<g transform="translate(4 0)">{art}</g>', SQUEEZE, defs)


HEART_PATH = ("M 0 38 C -18 26 -62 2 -62 -26 C -62 -46 -46 -60 -28 -60 C -14 -60 -4 -52 0 -42 "
              "C 4 -52 14 -60 28 -60 C 46 -60 62 -46 62 -26 C 62 2 18 26 0 38 Z")

# one beat cycle: frames 2..9 then 1 play in turn, 0.4 s each
HEART_BEAT = [1.00, 1.10, 1.18, 1.06, 0.96, 1.08, 1.16, 1.04, 0.94]


def heart(frame):
    w, h = 200, 190
    vh = h * SQUEEZE
    s = HEART_BEAT[frame - 1]
    defs = radial("hf", [("0", "#ff9aa8"), ("0.5", "#ff3b5c"), ("1", "#b3102d")], cx="0.35", cy="0.3", r="0.8")
    glow = 0.25 + 0.45 * (s - 0.94) / 0.24
    defs += radial("glow", [("0", "#ff8fa6"), ("1", "#ffffff")], cx="0.5", cy="0.5", r="0.5")
    defs = defs.replace('<stop offset="1" stop-color="#ffffff"/>', '<stop offset="1" stop-color="#ffffff" stop-opacity="0"/>')
    art = (f'<circle cx="{w / 2}" cy="{vh / 2 + 4}" r="{74 * s:.1f}" fill="url(#glow)" opacity="{glow:.2f}"/>'
           f'<g transform="translate({w / 2} {vh / 2 + 8}) scale({s * 1.12:.3f})">'
           f'<path d="{HEART_PATH}" fill="url(#hf)" stroke="#ffffff" stroke-width="6"/>'
           f'<ellipse cx="-30" cy="-34" rx="10" ry="15" transform="rotate(35 -30 -34)" fill="#ffffff" opacity="0.6"/>'
           f'<g transform="translate(-6 12) scale(0.55)" fill="#ffffff">{note_glyph()}</g></g>')
    return svg(w, h, art, SQUEEZE, defs)


def emoji(frame):
    w, h = 150, 150
    vh = h * SQUEEZE
    cx, cy, r = w / 2, vh / 2, 54
    defs = radial("face", [("0", "#fff6a8"), ("0.6", "#ffd43b"), ("1", "#f0a500")], cx="0.4", cy="0.35", r="0.75")
    face = (f'<circle cx="{cx}" cy="{cy + 3}" r="{r}" fill="#c98200" opacity="0.5"/>'
            f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="url(#face)" stroke="#b87400" stroke-width="3"/>')
    ink = "#5a3410"
    ex, ey = 20, cy - 12
    eye_dot = lambda x: f'<ellipse cx="{x}" cy="{ey}" rx="6" ry="9" fill="{ink}"/>'
    smile = lambda depth, width=28: (f'<path d="M {cx - width} {cy + 12} Q {cx} {cy + 12 + depth} {cx + width} {cy + 12}" '
                                     f'fill="none" stroke="{ink}" stroke-width="5" stroke-linecap="round"/>')
    closed = lambda x: (f'<path d="M {x - 9} {ey + 2} Q {x} {ey - 10} {x + 9} {ey + 2}" fill="none" '
                        f'stroke="{ink}" stroke-width="5" stroke-linecap="round"/>')
    blush = (f'<ellipse cx="{cx - 34}" cy="{cy + 10}" rx="9" ry="6" fill="#ff6f8a" opacity="0.5"/>'
             f'<ellipse cx="{cx + 34}" cy="{cy + 10}" rx="9" ry="6" fill="#ff6f8a" opacity="0.5"/>')
    open_mouth = (f'<path d="M {cx - 26} {cy + 8} Q {cx} {cy + 50} {cx + 26} {cy + 8} Z" fill="#7a2a10"/>'
                  f'<path d="M {cx - 14} {cy + 26} Q {cx} {cy + 40} {cx + 14} {cy + 26} Q {cx} {cy + 20} {cx - 14} {cy + 26} Z" fill="#ff7a8a"/>')
    small_heart = lambda x: (f'<g transform="translate({x} {ey}) scale(0.2)"><path d="{HEART_PATH}" fill="#ff2f55"/></g>')
    faces = {
        1: eye_dot(cx - ex) + eye_dot(cx + ex) + smile(18) + blush,
        2: eye_dot(cx - ex) + eye_dot(cx + ex) + open_mouth,
        3: eye_dot(cx - ex) + closed(cx + ex) + smile(18) + blush,
        4: closed(cx - ex) + closed(cx + ex) + smile(16)
           + f'<path d="M {cx + 2} {cy + 22} q 10 18 20 0 z" fill="#ff5c7a" stroke="#b0304a" stroke-width="2"/>',
        5: eye_dot(cx - ex) + eye_dot(cx + ex) + f'<ellipse cx="{cx}" cy="{cy + 22}" rx="10" ry="13" fill="#7a2a10"/>',
        6: small_heart(cx - ex) + small_heart(cx + ex) + smile(20) + blush,
        7: closed(cx - ex) + closed(cx + ex) + open_mouth + blush,
        8: (f'<path d="M {cx - 44} {ey - 8} L {cx + 44} {ey - 8} L {cx + 40} {ey + 8} Q {cx + 22} {ey + 16} {cx + 6} {ey + 4} '
            f'L {cx - 6} {ey + 4} Q {cx - 22} {ey + 16} {cx - 40} {ey + 8} Z" fill="#2a2233"/>'
            f'<path d="M {cx - 34} {ey - 4} L {cx - 24} {ey - 4}" stroke="#ffffff" stroke-width="3" opacity="0.7"/>'
            + smile(14, 22)),
        9: closed(cx - ex) + eye_dot(cx + ex)
           + f'<path d="M {cx - 4} {cy + 16} q 10 6 0 12 q 10 6 0 12" fill="none" stroke="{ink}" stroke-width="4" stroke-linecap="round"/>'
           + blush + f'<g transform="translate({cx + 40} {cy + 24}) scale(0.22)"><path d="{HEART_PATH}" fill="#ff2f55"/></g>',
    }
    return svg(w, h, face + faces[frame], SQUEEZE, defs)


RUNNING_WORDS = ["tap", "pop", "play"]


def running_title(frame):
    """A ribbon with three words; the lit word moves along from frame to frame."""
    w, h = 380, 160
    vh = h * SQUEEZE
    lit = frame - 1
    defs = linear("rib", "#ff5f8f", "#e8325f") + shadow_filter("sh", 3, 2, 0.3)
    ribbon = (f'<path d="M 14 34 L 366 34 L 352 {vh / 2 + 6} L 366 {vh - 18} L 14 {vh - 18} L 28 {vh / 2 + 6} Z" '
              f'fill="url(#rib)" stroke="#a8123f" stroke-width="4" stroke-linejoin="round" filter="url(#sh)"/>')
    words = ""
    xs = [86, 190, 296]
    for i, word in enumerate(RUNNING_WORDS):
        on = i == lit
        size = 48 if on else 38
        fill = "#fff36b" if on else "#ffe3ec"
        dy = -6 if on else 0
        words += text(xs[i], vh / 2 + 8 + dy, word, size, fill, TITLE_FONT, "normal", "#a8123f", 6)
    dots = "".join(f'<circle cx="{x}" cy="{vh / 2 + 10}" r="5" fill="#ffffff" opacity="0.8"/>' for x in (138, 243))
    notes = ""
    for i, (x, y) in enumerate([(40, 26), (190, 16), (340, 28)]):
        bob = -8 if i == lit else 0
        notes += (f'<g transform="translate({x} {y + bob + 4}) scale(0.42)" fill="{BALLOON_COLOURS[(i * 3 + frame) % 7][1]}" '
                  f'stroke="#ffffff" stroke-width="4">{note_glyph()}</g>')
    return svg(w, h, ribbon + dots + words + notes, SQUEEZE, defs)


def lock():
    w, h = 200, 240
    vh = h * SQUEEZE
    defs = linear("gold", "#ffe27a", "#e0a400") + linear("steel", "#e8edf3", "#9aa5b3")
    art = (f'<path d="M 58 96 L 58 66 A 42 42 0 0 1 142 66 L 142 96" fill="none" stroke="#5a6270" stroke-width="26" '
           f'stroke-linecap="round"/>'
           f'<path d="M 58 96 L 58 66 A 42 42 0 0 1 142 66 L 142 96" fill="none" stroke="url(#steel)" stroke-width="16" '
           f'stroke-linecap="round"/>'
           f'<rect x="26" y="88" width="148" height="96" rx="22" fill="#8a5a00"/>'
           f'<rect x="26" y="84" width="148" height="96" rx="22" fill="url(#gold)" stroke="#8a5a00" stroke-width="5"/>'
           f'<circle cx="100" cy="122" r="14" fill="#5a3a00"/><rect x="94" y="126" width="12" height="30" rx="5" fill="#5a3a00"/>'
           f'<rect x="40" y="92" width="60" height="12" rx="6" fill="#ffffff" opacity="0.45"/>')
    return svg(w, h, art, SQUEEZE, defs)


def hand():
    """A cartoon glove pointing up and to the left, at the heart."""
    w, h = 170, 200
    vh = h * SQUEEZE
    glove = ("M 60 150 C 40 140 30 120 34 100 L 40 70 C 42 58 58 58 60 70 L 62 86 L 62 20 "
             "C 62 6 84 6 84 20 L 84 76 C 86 66 104 66 106 78 L 106 84 C 110 74 128 76 128 90 "
             "L 128 96 C 132 88 148 92 146 106 L 142 134 C 138 150 124 160 104 160 Z")
    art = (f'<g transform="rotate(-28 90 90) translate(0 -6)">'
           f'<path d="{glove}" fill="#3a2a4a" transform="translate(3 5)" opacity="0.35"/>'
           f'<path d="{glove}" fill="#ffffff" stroke="#3a2a4a" stroke-width="6" stroke-linejoin="round"/>'
           f'<path d="M 84 76 L 84 96 M 106 84 L 106 100 M 128 96 L 128 108" stroke="#3a2a4a" stroke-width="4" '
           f'stroke-linecap="round"/>'
           f'<rect x="58" y="148" width="52" height="18" rx="6" fill="#2a78ee" stroke="#3a2a4a" stroke-width="4"/></g>')
    return svg(w, h, art, SQUEEZE)


def sequence_indicator():
    """The frame behind the two colour samples of a sequence, first to second."""
    w, h = 320, 110
    defs = linear("fr", "#ffffff", "#e6edf6") + shadow_filter("sh", 3, 2, 0.3)
    art = (f'<rect x="6" y="6" width="{w - 12}" height="{h - 14}" rx="30" fill="url(#fr)" stroke="#2a78ee" '
           f'stroke-width="6" filter="url(#sh)"/>'
           f'<circle cx="92.5" cy="60" r="36" fill="#dfe6ef"/><circle cx="242.5" cy="60" r="36" fill="#dfe6ef"/>'
           f'<path d="M 150 60 L 178 60" stroke="{BROWN}" stroke-width="9" stroke-linecap="round"/>'
           f'<polygon points="174,46 192,60 174,74" fill="{BROWN}"/>')
    return svg(w, h, art, defs=defs)


def popup_board():
    """A sign hanging on two ropes from above the screen; the board drops into the middle."""
    w, h = 802, 1313
    sq = POPUP_SQUEEZE
    vh = h * sq
    cx = 348.8  # the board's middle, which the game's placement puts at the screen's centre
    bw = 620
    bx = cx - bw / 2
    top, bottom = 380, 752
    defs = (linear("board", "#fffaf0", "#ffe9c7") + linear("band", "#ff6f91", "#e8325f")
            + shadow_filter("sh", 6, 5, 0.35))
    ropes = ""
    for rx in (bx + 110, bx + bw - 110):
        ropes += (f'<line x1="{rx}" y1="0" x2="{rx}" y2="{top + 20}" stroke="#8a5a3a" stroke-width="9"/>'
                  f'<line x1="{rx}" y1="0" x2="{rx}" y2="{top + 20}" stroke="#c98f5f" stroke-width="4" '
                  f'stroke-dasharray="10 8"/>'
                  f'<circle cx="{rx}" cy="{top + 22}" r="11" fill="#8a5a3a"/>')
    board = (f'<rect x="{bx}" y="{top}" width="{bw}" height="{bottom - top}" rx="44" fill="url(#board)" '
             f'stroke="#e8325f" stroke-width="10" filter="url(#sh)"/>'
             f'<rect x="{bx + 60}" y="{top - 26}" width="{bw - 120}" height="76" rx="38" fill="url(#band)" '
             f'stroke="#a8123f" stroke-width="5"/>'
             + text(cx, top + 12, "Leaving?", 50, "#ffffff", TITLE_FONT, "normal", "#a8123f", 6)
             + text(cx, top + 118, "Do you really", 48, BROWN)
             + text(cx, top + 176, "want to quit?", 48, BROWN))
    balloons = ""
    for i, (x, y) in enumerate([(bx + 28, top + 10), (bx + bw - 28, top + 20)]):
        light, base, dark = BALLOON_COLOURS[(i * 3 + 1) % 7]
        balloons += (f'<ellipse cx="{x}" cy="{y - 40}" rx="30" ry="36" fill="{base}" stroke="{dark}" stroke-width="3"/>'
                     f'<ellipse cx="{x - 10}" cy="{y - 54}" rx="7" ry="11" fill="#ffffff" opacity="0.55"/>')
    return svg(w, h, ropes + board + balloons, sq, defs)


ROPE_HEIGHT = 2048
# How far the run-on rope reaches down over the board's own ropes, in the board's drawing
# units: what is left above is whole dashes of 18, so the dashes run on unbroken.
ROPE_OVERLAP = ROPE_HEIGHT * POPUP_SQUEEZE - 18 * 67


def popup_rope():
    """The exit board's rope running on above the board's top edge, up to the top of a screen
    taller than the play area."""
    w, h = 20, ROPE_HEIGHT
    vh = h * POPUP_SQUEEZE
    art = (f'<line x1="10" y1="0" x2="10" y2="{vh:.2f}" stroke="#8a5a3a" stroke-width="9"/>'
           f'<line x1="10" y1="0" x2="10" y2="{vh:.2f}" stroke="#c98f5f" stroke-width="4" stroke-dasharray="10 8"/>')
    return svg(w, h, art, POPUP_SQUEEZE)


def popup_button(label, colours):
    w, h = 260, 150
    return pill_button(w, h, POPUP_SQUEEZE, colours, label, 56)


ICON_SIZE = 256
# The sky at the top and bottom edge of the background: the colour around the game.
SKY = "#dfe8f2"


def icon():
    """The game's icon: three of its balloons tied together, square, readable down to 16 px."""
    # (colour, knot x, knot y, scale, turn): the red one in front, blue and yellow behind it
    bunch = [(5, 86, 152, 0.22, -18), (3, 170, 152, 0.22, 18), (1, 128, 172, 0.25, 0)]
    defs, strings, balloons = "", "", ""
    tie_x, tie_y = 128, 236
    for number, (colour, x, y, scale, turn) in enumerate(bunch):
        fill_id = f"fill{number}"
        d, art = balloon_art(BALLOON_COLOURS[colour - 1], fill_id, outline_width=9)
        defs += d
        strings += (f'<path d="M {x} {y} Q {(x + tie_x) / 2 + (x - tie_x) * 0.3:.1f} {(y + tie_y) / 2:.1f} '
                    f'{tie_x} {tie_y}" fill="none" stroke="{INK}" stroke-width="3" stroke-linecap="round"/>')
        # the knot's tip (285, 620) of the balloon's frame lands on (x, y)
        balloons += (f'<g transform="translate({x} {y}) rotate({turn}) scale({scale}) '
                     f'translate({-BODY_CX} {-BALLOON_H})">{art}</g>')
    bow = (f'<path d="M {tie_x} {tie_y} l -14 -8 l 0 14 Z M {tie_x} {tie_y} l 14 -8 l 0 14 Z" '
           f'fill="{BALLOON_COLOURS[6][1]}" stroke="{BALLOON_COLOURS[6][2]}" stroke-width="2" '
           f'stroke-linejoin="round"/>')
    # a note beside the bunch: every pop plays one
    note = (f'<g transform="translate(204 218) scale(0.8)" fill="{INK}">'
            + note_glyph() + "</g>")
    return svg(ICON_SIZE, ICON_SIZE, strings + balloons + bow + note, defs=defs)


def maskable_icon():
    """The icon for launchers that cut their own shape: the same drawing shrunk into the middle
    circle every mask keeps (80 % across), on a square of the sky colour to the edges."""
    inner = ICON_SIZE * 0.64
    at = (ICON_SIZE - inner) / 2
    drawing = icon().replace(f'width="{ICON_SIZE}" height="{ICON_SIZE}"',
                             f'x="{at:.2f}" y="{at:.2f}" width="{inner:.2f}" height="{inner:.2f}"', 1)
    return svg(ICON_SIZE, ICON_SIZE, f'<rect width="{ICON_SIZE}" height="{ICON_SIZE}" fill="{SKY}"/>' + drawing)


# ---------------------------------------------------------------------------------------
# settings, colour marks and statistics


def gear_path(cx, cy, outer, inner, teeth):
    """A cog wheel: square-ish teeth on a ring, as a closed path (fill-rule evenodd with a hole)."""
    import math
    pts = []
    for i in range(teeth * 2):
        a0 = math.pi * 2 * i / (teeth * 2)
        a1 = math.pi * 2 * (i + 1) / (teeth * 2)
        r = outer if i % 2 == 0 else inner
        for a in (a0 + 0.06, a1 - 0.06):
            pts.append(f"{cx + r * math.cos(a):.2f},{cy + r * math.sin(a):.2f}")
    return "M " + " L ".join(pts) + " Z"


def round_button(w, h, colours, icon):
    """A glossy round button in screen proportions with an icon drawn around its centre."""
    light, base, dark = colours
    vh = h * SQUEEZE
    cx, cy, r = w / 2, vh / 2 - 2, w / 2 - 8
    defs = radial("face", [("0", light), ("1", base)], cx="0.4", cy="0.3", r="0.8") + shadow_filter("sh", 3, 2, 0.35)
    art = (f'<circle cx="{cx}" cy="{cy + 4}" r="{r}" fill="{dark}"/>'
           f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="url(#face)" stroke="{dark}" stroke-width="4" filter="url(#sh)"/>'
           f'<ellipse cx="{cx - r * 0.3}" cy="{cy - r * 0.45}" rx="{r * 0.4}" ry="{r * 0.2}" fill="#ffffff" opacity="0.4"/>'
           + icon(cx, cy, r, dark))
    return svg(w, h, art, SQUEEZE, defs)


def settings_gear():
    def icon(cx, cy, r, dark):
        cog = gear_path(cx, cy, r * 0.66, r * 0.48, 8)
        return (f'<path d="{cog}" fill="#ffffff" stroke="{dark}" stroke-width="4" stroke-linejoin="round"/>'
                f'<circle cx="{cx}" cy="{cy}" r="{r * 0.2}" fill="{BLUE_BTN[1]}" stroke="{dark}" stroke-width="4"/>')
    return round_button(96, 120, BLUE_BTN, icon)


def close_button():
    def icon(cx, cy, r, dark):
        d = r * 0.36
        cross = f"M {cx - d} {cy - d} L {cx + d} {cy + d} M {cx + d} {cy - d} L {cx - d} {cy + d}"
        return (f'<path d="{cross}" stroke="{dark}" stroke-width="18" stroke-linecap="round"/>'
                f'<path d="{cross}" stroke="#ffffff" stroke-width="10" stroke-linecap="round"/>')
    return round_button(96, 120, RED_BTN, icon)


def arrow_button(direction):
    def icon(cx, cy, r, dark):
        return triangle(cx + 3 * direction, cy, r * 0.75, "#ffffff", dark, direction)
    return round_button(110, 138, ORANGE_BTN, icon)


def settings_board():
    """The settings panel's board: a cream card under a pink band that carries its title."""
    w, h = 620, 800
    vh = h * SQUEEZE
    defs = (linear("board", "#fffaf0", "#ffe9c7") + linear("band", "#ff6f91", "#e8325f")
            + shadow_filter("sh", 6, 5, 0.35))
    top = 46
    art = (f'<rect x="10" y="{top}" width="{w - 20}" height="{vh - top - 16}" rx="44" fill="url(#board)" '
           f'stroke="#e8325f" stroke-width="10" filter="url(#sh)"/>'
           f'<rect x="90" y="{top - 34}" width="{w - 180}" height="80" rx="40" fill="url(#band)" '
           f'stroke="#a8123f" stroke-width="5"/>'
           + text(w / 2, top + 6, "Settings", 52, "#ffffff", TITLE_FONT, "normal", "#a8123f", 6))
    for y in (250, 386):
        art += f'<line x1="60" y1="{y}" x2="{w - 60}" y2="{y}" stroke="#f0cfa6" stroke-width="4" stroke-linecap="round"/>'
    return svg(w, h, art, SQUEEZE, defs)


def switch(on):
    """A sliding switch: green with the knob on the right when on, grey with it on the left."""
    w, h = 150, 100
    vh = h * SQUEEZE
    track = ("#7be38a", "#2fb84a", "#16692a") if on else ("#e6eaf0", "#b9c0cc", "#7d8794")
    light, base, dark = track
    defs = linear("track", light, base) + shadow_filter("sh", 2, 1.5, 0.3)
    th = vh - 20
    knob_x = w - 10 - th / 2 if on else 10 + th / 2
    art = (f'<rect x="10" y="10" width="{w - 20}" height="{th}" rx="{th / 2}" fill="url(#track)" '
           f'stroke="{dark}" stroke-width="4"/>'
           f'<circle cx="{knob_x}" cy="{10 + th / 2}" r="{th / 2 - 5}" fill="#ffffff" stroke="{dark}" '
           f'stroke-width="4" filter="url(#sh)"/>')
    return svg(w, h, art, SQUEEZE, defs)


def stats_button():
    return pill_button(300, 130, SQUEEZE, PURPLE_BTN, "STATS", 54)


def songs_button():
    return pill_button(300, 130, SQUEEZE, BLUE_BTN, "SONGS", 54)


def add_song_button():
    return pill_button(360, 110, SQUEEZE, GREEN_BTN, "ADD A SONG", 40)


def song_row(chosen):
    """One row of the song list: white, or a warm yellow with a green rim for the one chosen."""
    w, h = 660, 100
    vh = h * SQUEEZE
    face = ("#fff6cf", "#ffe58a") if chosen else ("#ffffff", "#f3f6fa")
    rim = "#2fb84a" if chosen else "#c9d6e6"
    defs = linear("row", *face) + shadow_filter("sh", 2, 2, 0.2)
    art = (f'<rect x="6" y="5" width="{w - 12}" height="{vh - 12}" rx="22" fill="url(#row)" '
           f'stroke="{rim}" stroke-width="{6 if chosen else 4}" filter="url(#sh)"/>')
    return svg(w, h, art, SQUEEZE, defs)


def scroll_bar():
    """The song list's scroll bar: a thin dark stroke, stretched to the share of the list shown."""
    w, h = 10, 100
    vh = h * SQUEEZE
    art = f'<rect x="1" y="1" width="{w - 2}" height="{vh - 2}" rx="3" fill="#5a4632" fill-opacity="0.6"/>'
    return svg(w, h, art, SQUEEZE)


def choice_pill(chosen):
    """One choice of a row of choices (the instruments): the label is the game's own text."""
    w, h = 140, 90
    vh = h * SQUEEZE
    light, base, dark = GREEN_BTN if chosen else ("#ffffff", "#e6eaf0", "#9aa6b5")
    defs = linear("face", light, base) + shadow_filter("sh", 2, 1.5, 0.3)
    art = (f'<rect x="6" y="6" width="{w - 12}" height="{vh - 14}" rx="{(vh - 14) / 2}" fill="url(#face)" '
           f'stroke="{dark}" stroke-width="4" filter="url(#sh)"/>')
    return svg(w, h, art, SQUEEZE, defs)


def tick():
    """The mark of the song chosen."""
    w, h = 60, 60
    vh = h * SQUEEZE
    path = f"M 12 {vh * 0.52} L 25 {vh * 0.8} L 49 {vh * 0.18}"
    art = (f'<path d="{path}" fill="none" stroke="#16692a" stroke-width="14" stroke-linecap="round" stroke-linejoin="round"/>'
           f'<path d="{path}" fill="none" stroke="#7be38a" stroke-width="7" stroke-linecap="round" stroke-linejoin="round"/>')
    return svg(w, h, art, SQUEEZE)


def small_play_button():
    def icon(cx, cy, r, dark):
        return triangle(cx + 3, cy, r * 0.8, "#ffffff", dark, 1)
    return round_button(70, 88, GREEN_BTN, icon)


def small_remove_button():
    def icon(cx, cy, r, dark):
        d = r * 0.36
        cross = f"M {cx - d} {cy - d} L {cx + d} {cy + d} M {cx + d} {cy - d} L {cx - d} {cy + d}"
        return (f'<path d="{cross}" stroke="{dark}" stroke-width="12" stroke-linecap="round"/>'
                f'<path d="{cross}" stroke="#ffffff" stroke-width="6" stroke-linecap="round"/>')
    return round_button(70, 88, RED_BTN, icon)


def stat_card():
    """The card behind one mode's (or level's) figures and chart on the statistics screen."""
    w, h = 700, 200
    vh = h * SQUEEZE
    defs = linear("card", "#ffffff", "#f3f6fa") + shadow_filter("sh", 3, 2.5, 0.25)
    art = (f'<rect x="8" y="6" width="{w - 16}" height="{vh - 16}" rx="26" fill="url(#card)" '
           f'stroke="#c9d6e6" stroke-width="4" filter="url(#sh)"/>'
           f'<rect x="{w - 300}" y="22" width="270" height="{vh - 48}" rx="12" fill="#eef3f8"/>')
    return svg(w, h, art, SQUEEZE, defs)


def stat_bar():
    """One bar of a chart, 100 units tall at scale 1: the code scales it to the score."""
    w, h = 12, 100
    defs = linear("bar", BALLOON_COLOURS[4][0], BALLOON_COLOURS[4][1])
    art = f'<rect x="1" y="0" width="{w - 2}" height="{h}" rx="3" fill="url(#bar)"/>'
    return svg(w, h, art, defs=defs)


# The mark of each colour, 1 to 7: one shape each, so colours can be told apart without hue.
MARK_SHAPES = ["ring", "triangle", "star", "square", "diamond", "cross", "heart"]


def mark_shape(shape, c, r):
    import math
    if shape == "ring":
        o, i = r * 0.86, r * 0.42
        return (f'<path fill-rule="evenodd" d="M {c - o} {c} A {o} {o} 0 1 0 {c + o} {c} A {o} {o} 0 1 0 {c - o} {c} Z '
                f'M {c - i} {c} A {i} {i} 0 1 1 {c + i} {c} A {i} {i} 0 1 1 {c - i} {c} Z"/>')
    if shape == "square":
        s = r * 0.72
        return f'<rect x="{c - s}" y="{c - s}" width="{2 * s}" height="{2 * s}" rx="{r * 0.08}"/>'
    if shape == "diamond":
        return f'<polygon points="{c},{c - r} {c + r * 0.72},{c} {c},{c + r} {c - r * 0.72},{c}"/>'
    if shape == "triangle":
        return (f'<polygon points="{c},{c - r} {c + r * 0.95},{c + r * 0.72} '
                f'{c - r * 0.95},{c + r * 0.72}"/>')
    if shape == "cross":
        t = r * 0.34
        return (f'<path d="M {c - t} {c - r} H {c + t} V {c - t} H {c + r} V {c + t} H {c + t} V {c + r} '
                f'H {c - t} V {c + t} H {c - r} V {c - t} H {c - t} Z"/>')
    if shape == "star":
        pts = []
        for i in range(10):
            a = -math.pi / 2 + i * math.pi / 5
            rr = r if i % 2 == 0 else r * 0.45
            pts.append(f"{c + rr * math.cos(a):.2f},{c + 0.08 * r + rr * math.sin(a):.2f}")
        return f'<polygon points="{" ".join(pts)}"/>'
    if shape == "heart":
        return (f'<path d="M {c} {c + r * 0.9} C {c - r * 1.5} {c - r * 0.1}, {c - r * 0.6} {c - r * 1.1}, '
                f'{c} {c - r * 0.45} C {c + r * 0.6} {c - r * 1.1}, {c + r * 1.5} {c - r * 0.1}, {c} {c + r * 0.9} Z"/>')
    raise ValueError(shape)


def colour_mark(picture):
    """The mark a balloon of colour 1 to 7 carries: a white shape with a dark rim, which
    shows on the light colours as the white does on the dark ones."""
    w = h = 170
    shape = mark_shape(MARK_SHAPES[picture - 1], w / 2, 62)
    art = (f'<g fill="{INK}" opacity="0.3" transform="translate(0 6)">{shape}</g>'
           f'<g fill="#ffffff" stroke="{INK}" stroke-width="14" stroke-linejoin="round" '
           f'paint-order="stroke fill">{shape}</g>')
    return svg(w, h, art)


def pictures():
    """Every picture the game loads, by file name."""
    out = {
        "grey bg.png": background(),
        "red and black.png": side_strip(),
        "backdrop sky.png": backdrop_sky(),
        "backdrop notes.png": backdrop_notes(),
        "backdrop keys.png": backdrop_keys(),
        "vexa.png": studio_logo(),
        "logo namme.png": splash_title(),
        "main_play button.png": play_button(),
        "main_niche line.png": bottom_line(),
        "main_quenvo.png": title_word(),
        "SHARE.png": share_button(),
        "BACK.png": back_button(),
        "NEXT-2.png": next_button(),
        "replay buttons.png": replay_button(),
        "Exit_Popup.png": popup_board(),
        "popup rope.png": popup_rope(),
        "Exit_Popup_No.png": popup_button("NO", GREEN_BTN),
        "Exit_Popup_Yes.png": popup_button("YES", RED_BTN),
        "llock.png": lock(),
        "hand.png": hand(),
        "seqvans indicator.png": sequence_indicator(),
        "BLACK SHEDO.png": shade(),
        "icon.png": icon(),
        "settings gear.png": settings_gear(),
        "settings board.png": settings_board(),
        "close button.png": close_button(),
        "switch on.png": switch(True),
        "switch off.png": switch(False),
        "STATS.png": stats_button(),
        "SONGS.png": songs_button(),
        "ADD SONG.png": add_song_button(),
        "song row.png": song_row(False),
        "song row chosen.png": song_row(True),
        "song scroll bar.png": scroll_bar(),
        "choice.png": choice_pill(False),
        "choice chosen.png": choice_pill(True),
        "tick.png": tick(),
        "song play.png": small_play_button(),
        "song remove.png": small_remove_button(),
        "stat card.png": stat_card(),
        "stat bar.png": stat_bar(),
        "arrow left.png": arrow_button(-1),
        "arrow right.png": arrow_button(1),
    }
    for i in range(1, 10):
        out[f"main_heart{i}.png"] = heart(i)
        out[f"main_emoj{i}.png"] = emoji(i)
    for i in range(1, 4):
        out[f"main_zib{i}.png"] = running_title(i)
    for i in range(1, 3):
        out[f"more-appss{i}.png"] = more_apps(i)
    for i, colours in enumerate(BALLOON_COLOURS, start=1):
        out[f"baloon-{i}.png"] = balloon(colours)
    out["baloon-8.png"] = white_dot()
    for i in range(1, 8):
        out[f"mark-{i}.png"] = colour_mark(i)
    return out
