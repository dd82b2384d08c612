"""The compression meter strip: a backlit needle meter, 60 frames of 288 x 284."""

import math

import canvas as cv

FRAME = (288, 284)  # px, equals the meter's bounds
FRAMES = 60
PIVOT = (144.0, 268.0)       # px, below the frame, hidden under the pivot cover
SCALE_RADIUS = 176.0         # px, radius of the scale arc
NEEDLE_REACH = 191.0         # px from the pivot
SWEEP_DEG = 35.0             # the scale runs from -35 (40) to +35 (0) degrees
MARKS = (40, 30, 20, 10, 0)  # left to right

FACE_CENTRE = cv.rgb("#fff3d2")
FACE_EDGE = cv.rgb("#caa764")
INK = cv.rgb("#2a2118")
NEEDLE = cv.rgb("#17120e")
CORNER_RADIUS = 12.0


def needle_angle(frame):
    """Frame 0 at the far left (40), frame 59 at rest on 0 at the right."""
    return -SWEEP_DEG + 2 * SWEEP_DEG * frame / (FRAMES - 1)


def _mark_angle(index):
    return -SWEEP_DEG + 2 * SWEEP_DEG * index / (len(MARKS) - 1)


def _face(face):
    w, h = FRAME
    surf = cv.surface(w, h)
    ctx = cv.context(surf)
    cv.rounded_rect(ctx, 0, 0, w, h, CORNER_RADIUS)
    ctx.clip()

    # Lamp light from behind the scale, warmest in the middle.
    glow = cv.cairo.RadialGradient(w / 2, 140, 10, w / 2, 140, 230)
    glow.add_color_stop_rgb(0.0, *FACE_CENTRE)
    glow.add_color_stop_rgb(0.55, *cv.mix(FACE_CENTRE, FACE_EDGE, 0.45))
    glow.add_color_stop_rgb(1.0, *FACE_EDGE)
    ctx.set_source(glow)
    ctx.paint()

    cx, cy = PIVOT
    ctx.set_source_rgb(*INK)
    # Scale arc: a fine outer line and a heavier inner band.
    ctx.set_line_width(1.6)
    ctx.arc(cx, cy, SCALE_RADIUS, cv.cairo_angle(-SWEEP_DEG - 1.5), cv.cairo_angle(SWEEP_DEG + 1.5))
    ctx.stroke()
    ctx.set_line_width(4.0)
    ctx.arc(cx, cy, SCALE_RADIUS - 6.0, cv.cairo_angle(_mark_angle(3)), cv.cairo_angle(SWEEP_DEG + 1.5))
    ctx.stroke()

    ctx.set_line_cap(cv.cairo.LINE_CAP_BUTT)
    steps = (len(MARKS) - 1) * 5
    for i in range(steps + 1):
        a = -SWEEP_DEG + 2 * SWEEP_DEG * i / steps
        major = i % 5 == 0
        ctx.set_line_width(2.6 if major else 1.3)
        r1 = SCALE_RADIUS + (15.0 if major else 8.0)
        ctx.move_to(*cv.polar(cx, cy, SCALE_RADIUS, a))
        ctx.line_to(*cv.polar(cx, cy, r1, a))
        ctx.stroke()

    for i, mark in enumerate(MARKS):
        x, y = cv.polar(cx, cy, SCALE_RADIUS + 29.0, _mark_angle(i))
        ctx.save()
        ctx.translate(x, y)
        ctx.rotate(math.radians(_mark_angle(i)))
        face.add_text_path(ctx, str(mark), 0, 6.5, 19.0)
        ctx.fill()
        ctx.restore()

    face.add_text_path(ctx, "COMPRESSION", w / 2, 176.0, 17.0)
    ctx.fill()
    return surf


def _cover_and_glass():
    """Pivot cover at the bottom, the bezel's inner shadow and the glass reflection."""
    w, h = FRAME
    surf = cv.surface(w, h)
    ctx = cv.context(surf)
    cv.rounded_rect(ctx, 0, 0, w, h, CORNER_RADIUS)
    ctx.clip()

    cover = cv.surface(w, h)
    c = cv.context(cover)
    c.move_to(0, h)
    c.line_to(0, 254)
    c.curve_to(60, 232, 228, 232, w, 254)
    c.line_to(w, h)
    c.close_path()
    grad = cv.cairo.LinearGradient(0, 232, 0, h)
    grad.add_color_stop_rgb(0.0, 0.16, 0.15, 0.14)
    grad.add_color_stop_rgb(1.0, 0.05, 0.05, 0.05)
    c.set_source(grad)
    c.fill_preserve()
    c.set_source_rgba(1, 1, 1, 0.18)
    c.set_line_width(1.2)
    c.stroke()
    cv.paint_surface(ctx, cv.shadow_of(cover, 3.0, 0, -2, 0.45))
    cv.paint_surface(ctx, cover)

    # The bezel's shadow on the face, deepest under its upper edge.
    window = cv.surface(w, h)
    f = cv.context(window)
    cv.rounded_rect(f, 0, 0, w, h, CORNER_RADIUS)
    f.fill()
    cv.paint_surface(ctx, cv.inner_shadow_of(window, 5.0, 2, 4, 0.6))

    # Glass: a broad soft reflection across the upper left.
    ctx.move_to(0, 0)
    ctx.line_to(w * 0.62, 0)
    ctx.curve_to(w * 0.40, h * 0.22, w * 0.22, h * 0.42, 0, h * 0.55)
    ctx.close_path()
    sheen = cv.cairo.LinearGradient(0, 0, w * 0.35, h * 0.35)
    sheen.add_color_stop_rgba(0.0, 1, 1, 1, 0.22)
    sheen.add_color_stop_rgba(1.0, 1, 1, 1, 0.03)
    ctx.set_source(sheen)
    ctx.fill()
    return surf


def meter_frames(face):
    w, h = FRAME
    cx, cy = PIVOT
    dial = _face(face)
    top = _cover_and_glass()
    frames = []
    for frame in range(FRAMES):
        a = needle_angle(frame)
        needle = cv.surface(w, h)
        n = cv.context(needle)
        tip = cv.polar(cx, cy, NEEDLE_REACH, a)
        side = math.radians(a)
        nx, ny = math.cos(side), math.sin(side)  # across the needle
        base = cv.polar(cx, cy, 28.0, a)
        n.move_to(base[0] - nx * 1.7, base[1] - ny * 1.7)
        n.line_to(tip[0] - nx * 0.55, tip[1] - ny * 0.55)
        n.line_to(tip[0] + nx * 0.55, tip[1] + ny * 0.55)
        n.line_to(base[0] + nx * 1.7, base[1] + ny * 1.7)
        n.close_path()
        n.set_source_rgb(*NEEDLE)
        n.fill()

        out = cv.surface(w, h)
        ctx = cv.context(out)
        cv.paint_surface(ctx, dial)
        cv.paint_surface(ctx, cv.shadow_of(needle, 1.6, 4, 5, 0.32))
        cv.paint_surface(ctx, needle)
        cv.paint_surface(ctx, top)
        frames.append(cv.to_rgba_image(out))
    return frames
