"""The panel background (1674 x 735, RGB): dark top bar with the preset field and the small
knobs' legends, and the framed, lit front panel with every label. Controls are drawn by the
editor on top, so the places where they sit stay empty apart from what belongs to the panel
(scales, the meter's bezel)."""

import math

import numpy as np

import canvas as cv
import knobs

TOP_BAR_BOTTOM = 112        # px
TRIM_STRIP_HEIGHT = 6       # px, chrome strip between top bar and case
FRONT = (16, 126, 1642, 595)  # x, y, w, h of the enamel front panel
FRONT_CORNER = 6.0

ENAMEL_LIT = cv.rgb("#dedacf")
ENAMEL = cv.rgb("#c9c4b7")
ENAMEL_SHADE = cv.rgb("#a29c8f")
INK = cv.rgb("#1e1c1a")
TOP_BAR_TOP = cv.rgb("#27272b")
TOP_BAR_BOTTOM_COLOUR = cv.rgb("#141416")
TOP_INK = cv.rgb("#cfcbc2")
CASE = cv.rgb("#121213")
PRESET_FIELD = cv.rgb("#0b0b0c")

SCALE_RADIUS = 108.0        # px from a large knob's centre to its numerals
DRIVE_NUMERALS = ("0", "2", "4", "6", "8", "10")
OUTPUT_NUMERALS = ("-12", "-6", "0", "+6", "+12")


def _engraved(ctx, face, text, x, baseline, em, align="centre", tracking=0.0, ink=INK):
    """Text engraved into the enamel: a light lower lip under dark ink."""
    ctx.save()
    face.add_text_path(ctx, text, x, baseline + 1.1, em, align, tracking)
    ctx.set_source_rgba(1, 1, 1, 0.5)
    ctx.fill()
    face.add_text_path(ctx, text, x, baseline, em, align, tracking)
    ctx.set_source_rgb(*ink)
    ctx.fill()
    ctx.restore()


def _printed_dark(ctx, face, text, x, baseline, em, align="centre", tracking=0.0):
    """Light legend printed on the dark top bar."""
    ctx.save()
    face.add_text_path(ctx, text, x, baseline + 1.0, em, align, tracking)
    ctx.set_source_rgba(0, 0, 0, 0.8)
    ctx.fill()
    face.add_text_path(ctx, text, x, baseline, em, align, tracking)
    ctx.set_source_rgb(*TOP_INK)
    ctx.fill()
    ctx.restore()


def _screw(ctx, cx, cy, r, slot_deg):
    ctx.save()
    cv.circle(ctx, cx + 1.0, cy + 1.5, r + 0.5)
    ctx.set_source_rgba(0, 0, 0, 0.35)
    ctx.fill()
    cv.circle(ctx, cx, cy, r)
    g = cv.cairo.RadialGradient(cx - r * 0.4, cy - r * 0.4, r * 0.1, cx, cy, r)
    g.add_color_stop_rgb(0.0, 0.93, 0.93, 0.92)
    g.add_color_stop_rgb(0.7, 0.62, 0.62, 0.61)
    g.add_color_stop_rgb(1.0, 0.36, 0.36, 0.36)
    ctx.set_source(g)
    ctx.fill()
    cv.circle(ctx, cx, cy, r)
    ctx.set_source_rgba(0, 0, 0, 0.45)
    ctx.set_line_width(0.8)
    ctx.stroke()
    if slot_deg is None:  # a rivet
        ctx.restore()
        return
    a = math.radians(slot_deg)
    dx, dy = math.cos(a) * r * 0.78, math.sin(a) * r * 0.78
    ctx.set_line_cap(cv.cairo.LINE_CAP_BUTT)
    ctx.set_line_width(r * 0.28)
    ctx.move_to(cx - dx, cy - dy)
    ctx.line_to(cx + dx, cy + dy)
    ctx.set_source_rgba(0.08, 0.08, 0.08, 0.9)
    ctx.stroke()
    ctx.set_line_width(0.8)
    ctx.move_to(cx - dx + 0.8, cy - dy + 1.2)
    ctx.line_to(cx + dx + 0.8, cy + dy + 1.2)
    ctx.set_source_rgba(1, 1, 1, 0.35)
    ctx.stroke()
    ctx.restore()


def _top_bar(ctx, face, layout):
    w = layout.design_width
    g = cv.cairo.LinearGradient(0, 0, 0, TOP_BAR_BOTTOM)
    g.add_color_stop_rgb(0.0, *TOP_BAR_TOP)
    g.add_color_stop_rgb(1.0, *TOP_BAR_BOTTOM_COLOUR)
    ctx.rectangle(0, 0, w, TOP_BAR_BOTTOM)
    ctx.set_source(g)
    ctx.fill()
    ctx.rectangle(0, 0, w, 1.5)
    ctx.set_source_rgba(1, 1, 1, 0.10)
    ctx.fill()

    # Chrome strip under the bar.
    y0 = TOP_BAR_BOTTOM
    strip = cv.cairo.LinearGradient(0, y0, 0, y0 + TRIM_STRIP_HEIGHT)
    strip.add_color_stop_rgb(0.0, 0.80, 0.80, 0.79)
    strip.add_color_stop_rgb(0.4, 0.55, 0.55, 0.54)
    strip.add_color_stop_rgb(1.0, 0.22, 0.22, 0.22)
    ctx.rectangle(0, y0, w, TRIM_STRIP_HEIGHT)
    ctx.set_source(strip)
    ctx.fill()

    for x in (26, w - 26):
        _screw(ctx, x, 56, 7.0, 35.0 if x < w / 2 else 120.0)

    # Preset field: a recessed dark window; the preset box draws its text on it.
    box = layout["presetBox"]
    cv.rounded_rect(ctx, box.x - 1, box.y - 1, box.width + 2, box.height + 3, 12)
    ctx.set_source_rgba(1, 1, 1, 0.09)
    ctx.fill()
    cv.rounded_rect(ctx, box.x, box.y, box.width, box.height, 11)
    ctx.set_source_rgb(*PRESET_FIELD)
    ctx.fill()
    inner = cv.cairo.LinearGradient(0, box.y, 0, box.y + 14)
    inner.add_color_stop_rgba(0.0, 0, 0, 0, 0.9)
    inner.add_color_stop_rgba(1.0, 0, 0, 0, 0.0)
    cv.rounded_rect(ctx, box.x, box.y, box.width, box.height, 11)
    ctx.set_source(inner)
    ctx.fill()
    em = 21.0
    _printed_dark(ctx, face, "PRESETS", box.x - 16, box.y + box.height / 2 + 7.4, em, "right", 1.0)

    # Filter legends beside the two small filter knobs.
    hp, lp = layout["highPassSlider"], layout["lowPassSlider"]
    cy = hp.y + hp.height / 2
    ctx.save()
    ctx.set_line_width(3.2)
    ctx.set_line_cap(cv.cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cv.cairo.LINE_JOIN_ROUND)
    for shadow in (True, False):
        if shadow:
            ctx.set_source_rgba(0, 0, 0, 0.8)
            ctx.translate(0, 1.0)
        else:
            ctx.set_source_rgb(*TOP_INK)
            ctx.translate(0, -1.0)
        x1 = hp.x - 10
        x0 = x1 - 44
        ctx.move_to(x0, cy + 13)
        ctx.curve_to(x0 + 10, cy - 2, x0 + 16, cy - 10, x0 + 28, cy - 10)
        ctx.line_to(x1, cy - 10)
        ctx.stroke()
        x0 = lp.right + 10
        x1 = x0 + 44
        ctx.move_to(x0, cy - 10)
        ctx.line_to(x1 - 28, cy - 10)
        ctx.curve_to(x1 - 16, cy - 10, x1 - 10, cy - 2, x1, cy + 13)
        ctx.stroke()
    ctx.restore()

    for member, letter in (("inTrimSlider", "I"), ("outTrimSlider", "O"), ("dryMixSlider", "M")):
        k = layout[member]
        _printed_dark(ctx, face, letter, k.x + k.width / 2, k.bottom + 24, 20.0)


def _front_panel(ctx, face, layout, width, height):
    x, y, w, h = FRONT
    # Shadow of the panel in the case.
    shape = cv.surface(width, height)
    s = cv.context(shape)
    cv.rounded_rect(s, x, y, w, h, FRONT_CORNER)
    s.fill()
    cv.paint_surface(ctx, cv.shadow_of(shape, 5.0, 0, 4, 0.8))

    # Enamel, lit from above by a broad soft light.
    enamel = cv.surface(width, height)
    e = cv.context(enamel)
    cv.rounded_rect(e, x, y, w, h, FRONT_CORNER)
    light = cv.cairo.RadialGradient(width * 0.5, y - 250, 100, width * 0.5, y - 250, 1250)
    light.add_color_stop_rgb(0.0, *ENAMEL_LIT)
    light.add_color_stop_rgb(0.45, *ENAMEL)
    light.add_color_stop_rgb(1.0, *ENAMEL_SHADE)
    e.set_source(light)
    e.fill()
    arr = cv.to_array(enamel)
    speckle = cv.grain(height, width, 1674735, 1.6 / 255.0)
    for i in range(3):
        arr[..., i] = np.clip(arr[..., i] + speckle * arr[..., 3], 0, arr[..., 3])
    cv.paint_surface(ctx, cv.from_array(arr))

    # Folded edge: lit along the top, in shade along the bottom.
    ctx.save()
    ctx.set_line_width(1.5)
    cv.rounded_rect(ctx, x + 0.75, y + 0.75, w - 1.5, h - 1.5, FRONT_CORNER)
    edge = cv.cairo.LinearGradient(0, y, 0, y + h)
    edge.add_color_stop_rgba(0.0, 1, 1, 1, 0.8)
    edge.add_color_stop_rgba(0.5, 1, 1, 1, 0.15)
    edge.add_color_stop_rgba(1.0, 0, 0, 0, 0.35)
    ctx.set_source(edge)
    ctx.stroke()
    ctx.restore()

    for sx in (x + 24, x + w - 24):
        for sy in (y + 24, y + h - 24):
            _screw(ctx, sx, sy, 9.0, 25.0 + (sx * 7 + sy * 3) % 140)

    meter = layout["meter"]
    _engraved(ctx, face, "VELMORA", meter.x + meter.width / 2, 196, 46.0, tracking=10.0)
    _engraved(ctx, face, "LEVELLING AMPLIFIER", meter.x + meter.width / 2, 224, 13.0, tracking=4.0)

    _large_knob_scale(ctx, face, layout["driveSlider"], DRIVE_NUMERALS, "INPUT")
    _large_knob_scale(ctx, face, layout["outputSlider"], OUTPUT_NUMERALS, "OUTPUT")

    _meter_bezel(ctx, layout["meter"])

    bias = layout["biasSwitch"]
    bx = bias.x + bias.width / 2
    _engraved(ctx, face, "RECOVERY", bx, bias.y - 45, 16.0)
    _engraved(ctx, face, "TIME", bx, bias.y - 24, 16.0)
    _toggle_legends(ctx, face, bias, "SINGLE", "DOUBLE")

    power = layout["powerSwitch"]
    _toggle_legends(ctx, face, power, "ON", "OFF")
    lamp = layout["powerLamp"]
    _engraved(ctx, face, "POWER", lamp.x + lamp.width / 2, lamp.y + 5, 18.0)

    key = layout["againSwitch"]
    _side_label(ctx, face, key, "AGain")
    key = layout["ultraSwitch"]
    _side_label(ctx, face, key, "ultra-x")

    _maker_badge(ctx, face, x + w - 64, y + h - 24)

    for hx in (x + HANDLE_INSET, x + w - HANDLE_INSET):
        _handle(ctx, width, height, hx, y + 110, y + h - 110)


HANDLE_INSET = 62  # px from the front panel's side edges to a handle's centre line


def _handle(ctx, width, height, cx, top, bottom):
    """Chrome carrying handle standing off the panel: a round bar between two screwed blocks."""
    bar_half, block_w, block_h = 9.0, 34.0, 42.0
    shape = cv.surface(width, height)
    s = cv.context(shape)
    cv.rounded_rect(s, cx - block_w / 2, top - block_h / 2, block_w, block_h, 6)
    cv.rounded_rect(s, cx - block_w / 2, bottom - block_h / 2, block_w, block_h, 6)
    s.rectangle(cx - bar_half, top, 2 * bar_half, bottom - top)
    s.fill()
    cv.paint_surface(ctx, cv.shadow_of(shape, 6.0, 8, 12, 0.5))
    cv.paint_surface(ctx, cv.shadow_of(shape, 2.0, 2, 3, 0.35))

    ctx.save()
    bar = cv.cairo.LinearGradient(cx - bar_half, 0, cx + bar_half, 0)
    bar.add_color_stop_rgb(0.0, 0.30, 0.30, 0.31)
    bar.add_color_stop_rgb(0.28, 0.97, 0.97, 0.97)
    bar.add_color_stop_rgb(0.45, 0.78, 0.78, 0.79)
    bar.add_color_stop_rgb(0.8, 0.42, 0.42, 0.43)
    bar.add_color_stop_rgb(1.0, 0.20, 0.20, 0.21)
    ctx.rectangle(cx - bar_half, top, 2 * bar_half, bottom - top)
    ctx.set_source(bar)
    ctx.fill()
    for cy in (top, bottom):
        bx, by = cx - block_w / 2, cy - block_h / 2
        cv.rounded_rect(ctx, bx, by, block_w, block_h, 6)
        g = cv.cairo.LinearGradient(bx, by, bx + block_w, by + block_h)
        g.add_color_stop_rgb(0.0, 0.92, 0.92, 0.91)
        g.add_color_stop_rgb(0.5, 0.64, 0.64, 0.63)
        g.add_color_stop_rgb(1.0, 0.36, 0.36, 0.36)
        ctx.set_source(g)
        ctx.fill()
        cv.rounded_rect(ctx, bx + 0.5, by + 0.5, block_w - 1, block_h - 1, 5.5)
        ctx.set_source_rgba(0, 0, 0, 0.4)
        ctx.set_line_width(1.0)
        ctx.stroke()
        _screw(ctx, cx, cy + (10 if cy == top else -10), 5.5, 60.0)
    ctx.restore()


def _maker_badge(ctx, face, right, centre_y):
    """Small riveted metal badge with the maker's name, right-aligned at `right`."""
    bw, bh = 156.0, 28.0
    bx, by = right - bw, centre_y - bh / 2
    ctx.save()
    cv.rounded_rect(ctx, bx + 1, by + 2, bw, bh, 3)
    ctx.set_source_rgba(0, 0, 0, 0.3)
    ctx.fill()
    cv.rounded_rect(ctx, bx, by, bw, bh, 3)
    g = cv.cairo.LinearGradient(bx, by, bx, by + bh)
    g.add_color_stop_rgb(0.0, 0.86, 0.84, 0.80)
    g.add_color_stop_rgb(0.5, 0.70, 0.68, 0.64)
    g.add_color_stop_rgb(1.0, 0.58, 0.56, 0.53)
    ctx.set_source(g)
    ctx.fill()
    cv.rounded_rect(ctx, bx + 0.5, by + 0.5, bw - 1, bh - 1, 2.5)
    ctx.set_source_rgba(0, 0, 0, 0.35)
    ctx.set_line_width(1.0)
    ctx.stroke()
    em = 14.0
    half_cap = face.cap_height_units / face.units_per_em * em / 2
    _engraved(ctx, face, "ORVALEN", bx + bw / 2, centre_y + half_cap, em, tracking=3.0)
    for rx in (bx + 9, bx + bw - 9):
        _screw(ctx, rx, centre_y, 3.2, None)
    ctx.restore()


def _side_label(ctx, face, control, text):
    em = 19.0
    has_caps = any(c.isupper() for c in text)
    centre_offset = (face.cap_height_units if has_caps else 1000) / face.units_per_em * em / 2
    _engraved(ctx, face, text, control.right + 12, control.y + control.height / 2 + centre_offset,
              em, "left")


def _toggle_legends(ctx, face, switch, above, below):
    cx = switch.x + switch.width / 2
    _engraved(ctx, face, above, cx, switch.y + 18, 15.0)
    _engraved(ctx, face, below, cx, switch.bottom - 4, 15.0)


def _large_knob_scale(ctx, face, knob, numerals, label):
    cx, cy = knob.centre
    n = len(numerals)
    em = 15.0
    half_cap = face.cap_height_units / face.units_per_em * em / 2
    for i, text in enumerate(numerals):
        a = knobs.SWEEP_START_DEG + (knobs.SWEEP_END_DEG - knobs.SWEEP_START_DEG) * i / (n - 1)
        px, py = cv.polar(cx, cy, SCALE_RADIUS, a)
        _engraved(ctx, face, text, px, py + half_cap, em)
    _engraved(ctx, face, label, cx, knob.bottom + 40, 30.0, tracking=3.0)


def _meter_bezel(ctx, meter):
    m = 15.0
    x, y, w, h = meter.x - m, meter.y - m, meter.width + 2 * m, meter.height + 2 * m
    ctx.save()
    cv.rounded_rect(ctx, x + 1.5, y + 3, w, h, 20)
    ctx.set_source_rgba(0, 0, 0, 0.35)
    ctx.fill()
    cv.rounded_rect(ctx, x, y, w, h, 20)
    g = cv.cairo.LinearGradient(x, y, x + w * 0.3, y + h)
    g.add_color_stop_rgb(0.0, 0.30, 0.30, 0.31)
    g.add_color_stop_rgb(0.5, 0.12, 0.12, 0.13)
    g.add_color_stop_rgb(1.0, 0.06, 0.06, 0.06)
    ctx.set_source(g)
    ctx.fill()
    cv.rounded_rect(ctx, x + 0.5, y + 0.5, w - 1, h - 1, 19.5)
    ctx.set_line_width(1.0)
    ctx.set_source_rgba(1, 1, 1, 0.22)
    ctx.stroke()
    # The window itself; the meter strip covers it except at its rounded corners.
    cv.rounded_rect(ctx, meter.x - 2, meter.y - 2, meter.width + 4, meter.height + 4, 13)
    ctx.set_source_rgb(0.02, 0.02, 0.02)
    ctx.fill()
    for sx, sy in ((x + 8, y + 8), (x + w - 8, y + 8), (x + 8, y + h - 8), (x + w - 8, y + h - 8)):
        _screw(ctx, sx, sy, 4.0, 45.0)
    ctx.restore()


def panel_image(face, layout):
    width, height = layout.design_width, layout.design_height
    surf = cv.surface(width, height)
    ctx = cv.context(surf)
    ctx.set_source_rgb(*CASE)
    ctx.paint()
    _front_panel(ctx, face, layout, width, height)
    _top_bar(ctx, face, layout)
    return cv.to_rgb_image(surf)
