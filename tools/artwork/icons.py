"""The preset button icons: outlines drawn once as coverage masks, then stored as palette PNGs
whose entries are one colour at evenly spaced opacities (the upper half dim grey, the lower
half white)."""

import math

import numpy as np
from PIL import Image

import canvas as cv

SIZE = 60          # px, each half is SIZE x SIZE
STROKE = 4.0       # px; the icons are shown at 46 px and smaller
DIM = cv.rgb("#8a8d92")
BRIGHT = cv.rgb("#ffffff")


def _save(ctx):
    x0, y0, s = 12.0, 12.0, 36.0
    cut = 8.0
    ctx.move_to(x0 + 4, y0)
    ctx.line_to(x0 + s - cut, y0)
    ctx.line_to(x0 + s, y0 + cut)
    ctx.line_to(x0 + s, y0 + s - 4)
    ctx.arc(x0 + s - 4, y0 + s - 4, 4, 0, math.pi / 2)
    ctx.line_to(x0 + 4, y0 + s)
    ctx.arc(x0 + 4, y0 + s - 4, 4, math.pi / 2, math.pi)
    ctx.line_to(x0, y0 + 4)
    ctx.arc(x0 + 4, y0 + 4, 4, math.pi, 3 * math.pi / 2)
    ctx.close_path()
    ctx.stroke()
    # Metal shutter with its window, and the label area.
    ctx.rectangle(x0 + 9, y0, 15, 11)
    ctx.stroke()
    ctx.rectangle(x0 + 17.5, y0 + 3.5, 3, 4)
    ctx.fill()
    cv.rounded_rect(ctx, x0 + 7, y0 + 20, s - 14, 16, 2)
    ctx.stroke()


def _delete(ctx):
    ctx.move_to(13, 19)
    ctx.line_to(47, 19)
    ctx.stroke()
    ctx.move_to(24, 19)
    ctx.line_to(24, 13)
    ctx.line_to(36, 13)
    ctx.line_to(36, 19)
    ctx.stroke()
    ctx.move_to(17, 23)
    ctx.line_to(19.5, 48)
    ctx.line_to(40.5, 48)
    ctx.line_to(43, 23)
    ctx.stroke()
    for x in (25.0, 30.0, 35.0):
        ctx.move_to(x, 27)
        ctx.line_to(x, 43)
    ctx.set_line_width(STROKE * 0.75)
    ctx.stroke()


def _chevron(ctx, pointing_left):
    tip, back = (21.0, 38.0) if pointing_left else (39.0, 22.0)
    ctx.set_line_width(STROKE * 1.25)
    ctx.move_to(back, 14)
    ctx.line_to(tip, 30)
    ctx.line_to(back, 46)
    ctx.stroke()


def _coverage(draw):
    surf = cv.surface(SIZE, SIZE)
    ctx = cv.context(surf)
    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(STROKE)
    ctx.set_line_cap(cv.cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cv.cairo.LINE_JOIN_ROUND)
    draw(ctx)
    return cv.to_array(surf)[..., 3]


def _palette_icon(draw, bits):
    """Both halves as one palette image: index 0 transparent, then `levels` opacities of the
    dim colour, then `levels` of the bright one."""
    colours = 1 << bits
    levels = (colours - 1) // 2
    alpha = _coverage(draw)
    level = np.rint(alpha * levels).astype(np.int32)  # 0..levels
    upper = np.where(level > 0, level, 0)
    lower = np.where(level > 0, level + levels, 0)
    indices = np.vstack([upper, lower]).astype(np.uint8)

    palette, transparency = [0, 0, 0], [0]
    for colour in (DIM, BRIGHT):
        for k in range(1, levels + 1):
            palette += [int(round(c * 255)) for c in colour]
            transparency.append(int(round(255 * k / levels)))
    while len(transparency) < colours:  # unused entry of an even-sized palette
        palette += [0, 0, 0]
        transparency.append(0)

    image = Image.fromarray(indices, "P")
    image.putpalette(palette)
    return image, bytes(transparency)


def save_icon():
    return _palette_icon(_save, 8)


def delete_icon():
    return _palette_icon(_delete, 8)


def previous_icon():
    return _palette_icon(lambda c: _chevron(c, True), 4)


def next_icon():
    return _palette_icon(lambda c: _chevron(c, False), 4)
