"""The knob film strips: the large black pointer knob and the three small ring knobs.

Light falls on the whole panel from the upper left, so highlights and shadows of a round knob
stay where they are while it turns: only the fluting, the pointer and the lit ring move from
frame to frame."""

import numpy as np

import canvas as cv

LIGHT_ANGLE_DEG = -50.0  # clock angle the light comes from (upper left)

# Pointer sweep of the large knob: frame 0 at about 7 o'clock, frame 29 at 12, frame 58 at 5.
SWEEP_START_DEG = -135.0
SWEEP_END_DEG = 135.0
LARGE_KNOB_LAST_POSITION_FRAME = 58  # frame 59 repeats it

LARGE_FRAME = (208, 213)   # px, equals the large knobs' bounds
LARGE_FRAMES = 60
SMALL_FRAME = 64           # px, square
TRIM_FRAMES = 130
TRIM_CENTRE_STEPS = 64     # frames 1..64 grow towards the low end, 65..128 towards the high end
RING_FRAMES = 60

TICK_COLOUR = cv.rgb("#1c1b1a")
POINTER_COLOUR = cv.rgb("#f6ead0")
POINTER_GLOW = cv.rgb("#ffc978")
RING_LIGHT = cv.rgb("#ffd88a")
RING_LIGHT_CORE = cv.rgb("#fff4dc")
RING_GLOW = cv.rgb("#ffb347")
RING_TRACK = cv.rgb("#606166")
INDEX_COLOUR = cv.rgb("#e8e2d4")


def large_knob_angle(frame):
    f = min(frame, LARGE_KNOB_LAST_POSITION_FRAME)
    return SWEEP_START_DEG + (SWEEP_END_DEG - SWEEP_START_DEG) * f / LARGE_KNOB_LAST_POSITION_FRAME


def _polar_grid(width, height, cx, cy):
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64)
    dx, dy = xs + 0.5 - cx, ys + 0.5 - cy
    r = np.hypot(dx, dy)
    clock = np.degrees(np.arctan2(dx, -dy))  # 0 at 12 o'clock, clockwise positive
    return r, clock


def _facing_light(clock_deg):
    return np.cos(np.radians(clock_deg - LIGHT_ANGLE_DEG))


def _knob_body(width, height, cx, cy, skirt_r, top_r, rotation_deg, flutes, scale=1.0):
    """Premultiplied RGBA of a black knob seen from the front: fluted skirt, chamfer, top face."""
    r, clock = _polar_grid(width, height, cx, cy)
    facing = _facing_light(clock)
    lit = np.clip(facing, 0, 1)

    # Skirt: dull black plastic, a broad sheen on the lit side, flutes that turn with the knob.
    flute = 0.5 + 0.5 * np.cos(np.radians((clock - rotation_deg) * flutes))
    skirt = 0.045 + 0.09 * lit ** 1.5 + (0.035 + 0.06 * lit) * flute + 0.30 * lit ** 12
    skirt -= 0.025 * np.clip(-facing, 0, 1)

    # Chamfer between skirt and top face catches the light on one side.
    chamfer_w = 3.5 * scale
    chamfer = 0.08 + 0.42 * lit ** 2.2 - 0.05 * np.clip(-facing, 0, 1)

    # Top face: gently domed, soft highlight towards the light.
    hx, hy = cv.polar(0, 0, top_r * 0.45, LIGHT_ANGLE_DEG)
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64)
    d = np.hypot(xs + 0.5 - (cx + hx), ys + 0.5 - (cy + hy))
    top = 0.055 + 0.13 * np.exp(-(d / (top_r * 0.7)) ** 2) + 0.02 * (1 - r / top_r)

    # Top face, chamfer and skirt, blended over one pixel at their borders.
    t1 = np.clip(r - top_r + 0.5, 0, 1)
    t2 = np.clip(r - (top_r + chamfer_w) + 0.5, 0, 1)
    value = top * (1 - t1) + t1 * (chamfer * (1 - t2) + skirt * t2)
    # Dark contact line at the outer edge.
    edge = np.clip((r - (skirt_r - 1.5 * scale)) / (1.5 * scale), 0, 1)
    value = value * (1 - 0.6 * edge)

    coverage = np.clip(skirt_r - r + 0.5, 0, 1)
    tint = (1.0, 0.985, 0.96)
    out = np.empty((height, width, 4), np.float64)
    for i in range(3):
        out[..., i] = np.clip(value * tint[i], 0, 1) * coverage
    out[..., 3] = coverage
    return out


def _over(dst, src):
    """Premultiplied src over dst."""
    return src + dst * (1 - src[..., 3:4])


def _large_ticks(width, height, cx, cy):
    surf = cv.surface(width, height)
    ctx = cv.context(surf)
    ctx.set_source_rgb(*TICK_COLOUR)
    ctx.set_line_cap(cv.cairo.LINE_CAP_ROUND)
    majors = 10
    for i in range(majors * 2 + 1):
        a = SWEEP_START_DEG + (SWEEP_END_DEG - SWEEP_START_DEG) * i / (majors * 2)
        major = i % 2 == 0
        r0, r1 = (82.0, 95.0) if major else (84.0, 90.0)
        ctx.set_line_width(3.0 if major else 1.6)
        ctx.move_to(*cv.polar(cx, cy, r0, a))
        ctx.line_to(*cv.polar(cx, cy, r1, a))
        ctx.stroke()
    return surf


def large_knob_frames():
    width, height = LARGE_FRAME
    cx, cy = width / 2, height / 2
    skirt_r, top_r = 70.0, 53.0

    ticks = cv.to_array(_large_ticks(width, height, cx, cy))
    disc = cv.surface(width, height)
    c = cv.context(disc)
    cv.circle(c, cx, cy, skirt_r)
    c.fill()
    soft = cv.to_array(cv.shadow_of(disc, 7.5, 6, 10, 0.62))
    contact = cv.to_array(cv.shadow_of(disc, 2.0, 1, 2, 0.5))
    base = _over(_over(ticks, soft), contact)

    frames = []
    for f in range(LARGE_FRAMES):
        angle = large_knob_angle(f)
        body = _knob_body(width, height, cx, cy, skirt_r, top_r, angle, 36)
        layer = cv.from_array(_over(base, body))
        ctx = cv.context(layer)

        # Lit pointer on the top face, with a faint glow of its own light.
        pointer = cv.surface(width, height)
        p = cv.context(pointer)
        p.set_line_cap(cv.cairo.LINE_CAP_ROUND)
        p.set_line_width(5.0)
        p.set_source_rgb(*POINTER_COLOUR)
        p.move_to(*cv.polar(cx, cy, 17.0, angle))
        p.line_to(*cv.polar(cx, cy, top_r - 5.0, angle))
        p.stroke()
        cv.paint_surface(ctx, cv.glow_of(pointer, 3.0, POINTER_GLOW, 0.55))
        cv.paint_surface(ctx, pointer)

        # Notch in the skirt in line with the pointer.
        ctx.set_line_cap(cv.cairo.LINE_CAP_BUTT)
        ctx.set_line_width(2.2)
        ctx.set_source_rgba(0.75, 0.72, 0.66, 0.55)
        ctx.move_to(*cv.polar(cx, cy, top_r + 5.0, angle))
        ctx.line_to(*cv.polar(cx, cy, skirt_r - 2.5, angle))
        ctx.stroke()
        frames.append(cv.to_rgba_image(layer))
    return frames


def _small_base(size):
    """Track ring, shadow and cap of a small ring knob, shared by every frame."""
    cx = cy = size / 2
    cap_r, ring_r, ring_w = 14.5, 23.5, 4.6
    surf = cv.surface(size, size)
    ctx = cv.context(surf)
    ctx.set_line_cap(cv.cairo.LINE_CAP_ROUND)
    # Groove the ring runs in, then the unlit track.
    ctx.set_source_rgba(0, 0, 0, 0.8)
    ctx.set_line_width(ring_w + 2.4)
    ctx.arc(cx, cy, ring_r, cv.cairo_angle(SWEEP_START_DEG), cv.cairo_angle(SWEEP_END_DEG))
    ctx.stroke()
    ctx.set_source_rgb(*RING_TRACK)
    ctx.set_line_width(ring_w)
    ctx.arc(cx, cy, ring_r, cv.cairo_angle(SWEEP_START_DEG), cv.cairo_angle(SWEEP_END_DEG))
    ctx.stroke()

    disc = cv.surface(size, size)
    d = cv.context(disc)
    cv.circle(d, cx, cy, cap_r)
    d.fill()
    base = _over(cv.to_array(surf), cv.to_array(cv.shadow_of(disc, 2.0, 1.5, 2.5, 0.8)))
    body = _knob_body(size, size, cx, cy, cap_r, cap_r - 4.5, 0.0, 24, scale=0.5)
    return cv.from_array(_over(base, body)), (cx, cy, ring_r, ring_w)


def _ring_frame(base, geometry, arcs, index_deg):
    """One small-knob frame: the shared base, an index line on the cap at index_deg, and lit
    arcs (start, end clock angles) on the ring."""
    cx, cy, ring_r, ring_w = geometry
    size = base.get_width()
    out = cv.surface(size, size)
    ctx = cv.context(out)
    cv.paint_surface(ctx, base)
    ctx.set_line_cap(cv.cairo.LINE_CAP_ROUND)
    ctx.set_line_width(2.4)
    ctx.set_source_rgb(*INDEX_COLOUR)
    ctx.move_to(*cv.polar(cx, cy, 4.5, index_deg))
    ctx.line_to(*cv.polar(cx, cy, 10.5, index_deg))
    ctx.stroke()
    if arcs:
        light = _arc_layer(size, geometry, arcs, ring_w, RING_LIGHT)
        cv.paint_surface(ctx, cv.glow_of(light, 2.2, RING_GLOW, 0.9))
        cv.paint_surface(ctx, light)
        cv.paint_surface(ctx, _arc_layer(size, geometry, arcs, ring_w * 0.4, RING_LIGHT_CORE), alpha=0.8)
    return cv.to_rgba_image(out)


def _arc_layer(size, geometry, arcs, line_width, colour):
    cx, cy, ring_r, _ = geometry
    surf = cv.surface(size, size)
    ctx = cv.context(surf)
    ctx.set_line_cap(cv.cairo.LINE_CAP_ROUND)
    ctx.set_line_width(line_width)
    ctx.set_source_rgb(*colour)
    for a0, a1 in arcs:
        ctx.new_sub_path()
        ctx.arc(cx, cy, ring_r, cv.cairo_angle(min(a0, a1)), cv.cairo_angle(max(a0, a1)))
        ctx.stroke()
    return surf


def trim_frames():
    """Bipolar ring: frame 0 unlit; 1..64 lit from the top towards the low end; 65..128 from the
    top towards the high end; 129 repeats 128."""
    base, geometry = _small_base(SMALL_FRAME)
    frames = []
    for f in range(TRIM_FRAMES):
        if f == 0:
            end = 0.0
        elif f <= TRIM_CENTRE_STEPS:
            end = SWEEP_START_DEG * f / TRIM_CENTRE_STEPS
        else:
            end = SWEEP_END_DEG * min(f - TRIM_CENTRE_STEPS, TRIM_CENTRE_STEPS) / TRIM_CENTRE_STEPS
        frames.append(_ring_frame(base, geometry, [(0.0, end)] if f else [], end))
    return frames


def _sweep_point(fraction):
    return SWEEP_START_DEG + (SWEEP_END_DEG - SWEEP_START_DEG) * fraction


def lowpass_frames():
    """Ring that empties as the value rises: fully lit at frame 0, a sliver left at frame 59,
    the light held at the high end."""
    base, geometry = _small_base(SMALL_FRAME)
    return [_ring_frame(base, geometry, [(_sweep_point(f / RING_FRAMES), SWEEP_END_DEG)],
                        _sweep_point(f / RING_FRAMES))
            for f in range(RING_FRAMES)]


def ring_frames():
    """Ring that fills clockwise: unlit at frame 0, nearly full at frame 59."""
    base, geometry = _small_base(SMALL_FRAME)
    return [_ring_frame(base, geometry, [(SWEEP_START_DEG, _sweep_point(f / RING_FRAMES))] if f else [],
                        _sweep_point(f / RING_FRAMES))
            for f in range(RING_FRAMES)]
