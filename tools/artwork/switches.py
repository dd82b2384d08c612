"""Two-state pictures: the bat-handle toggle switch, the A-gain and ultra keys, the power lamp.
Each returns (upper, lower) halves; the upper half is shown while the control's state is on."""

import math

import canvas as cv

TOGGLE_FRAME = (91, 148)
AGAIN_FRAME = (96, 99)
ULTRA_FRAME = (58, 55)
LAMP_FRAME = (91, 85)

# The toggle keeps the top and bottom of its bounds clear: the panel prints ON / OFF and
# SINGLE / DOUBLE there.
TOGGLE_LEVER_LENGTH = 40.0  # px from the pivot to the tip

CHROME_LIGHT = cv.rgb("#f4f5f6")
CHROME_MID = cv.rgb("#9ea3a8")
CHROME_DARK = cv.rgb("#3c4044")


def _chrome_linear(x0, y0, x1, y1):
    g = cv.cairo.LinearGradient(x0, y0, x1, y1)
    g.add_color_stop_rgb(0.0, *CHROME_LIGHT)
    g.add_color_stop_rgb(0.45, *CHROME_MID)
    g.add_color_stop_rgb(0.55, *cv.mix(CHROME_MID, CHROME_DARK, 0.4))
    g.add_color_stop_rgb(1.0, *CHROME_DARK)
    return g


def _hexagon(ctx, cx, cy, r, rotation_deg=0.0):
    for i in range(6):
        a = math.radians(rotation_deg + 60 * i)
        p = (cx + r * math.cos(a), cy + r * math.sin(a))
        (ctx.move_to if i == 0 else ctx.line_to)(*p)
    ctx.close_path()


def _toggle(lever_up):
    w, h = TOGGLE_FRAME
    cx, cy = w / 2, h / 2
    out = cv.surface(w, h)
    ctx = cv.context(out)

    # Washer and hex nut, with their shadow on the panel.
    mount = cv.surface(w, h)
    m = cv.context(mount)
    cv.circle(m, cx, cy, 21.0)
    m.fill()
    cv.paint_surface(ctx, cv.shadow_of(mount, 3.5, 3, 5, 0.55))

    cv.circle(ctx, cx, cy, 21.0)
    ctx.set_source(_chrome_linear(cx - 21, cy - 21, cx + 21, cy + 21))
    ctx.fill()
    cv.circle(ctx, cx, cy, 21.0)
    ctx.set_source_rgba(0, 0, 0, 0.5)
    ctx.set_line_width(1.0)
    ctx.stroke()
    # Knurled washer edge.
    ctx.set_line_width(1.0)
    for i in range(48):
        a = 360.0 * i / 48
        ctx.move_to(*cv.polar(cx, cy, 18.2, a))
        ctx.line_to(*cv.polar(cx, cy, 20.5, a))
    ctx.set_source_rgba(0, 0, 0, 0.22)
    ctx.stroke()

    _hexagon(ctx, cx, cy, 15.5, 0.0)
    ctx.set_source(_chrome_linear(cx - 12, cy - 14, cx + 12, cy + 14))
    ctx.fill_preserve()
    ctx.set_source_rgba(0, 0, 0, 0.45)
    ctx.set_line_width(1.0)
    ctx.stroke()
    # Facet shading of the nut: three lit faces, three in shade.
    for i in range(6):
        a0, a1 = math.radians(60 * i), math.radians(60 * i + 60)
        ctx.move_to(cx, cy)
        ctx.line_to(cx + 15.5 * math.cos(a0), cy + 15.5 * math.sin(a0))
        ctx.line_to(cx + 15.5 * math.cos(a1), cy + 15.5 * math.sin(a1))
        ctx.close_path()
        mid = math.degrees((a0 + a1) / 2)
        shade = math.cos(math.radians(mid - 225))  # lit towards the upper left
        if shade > 0:
            ctx.set_source_rgba(1, 1, 1, 0.25 * shade)
        else:
            ctx.set_source_rgba(0, 0, 0, -0.3 * shade)
        ctx.fill()
    # Threaded bushing the lever comes out of.
    cv.circle(ctx, cx, cy, 9.0)
    bush = cv.cairo.RadialGradient(cx - 3, cy - 3, 1, cx, cy, 9)
    bush.add_color_stop_rgb(0.0, 0.92, 0.93, 0.94)
    bush.add_color_stop_rgb(1.0, 0.30, 0.32, 0.34)
    ctx.set_source(bush)
    ctx.fill()
    cv.circle(ctx, cx, cy, 5.0)
    ctx.set_source_rgb(0.08, 0.08, 0.09)
    ctx.fill()

    # Bat handle: tapered, rounded tip, pointing up or down from the pivot.
    direction = -1.0 if lever_up else 1.0
    tip_y = cy + direction * TOGGLE_LEVER_LENGTH
    lever = cv.surface(w, h)
    lv = cv.context(lever)
    base_half, tip_half = 4.2, 6.8
    lv.move_to(cx - base_half, cy)
    lv.line_to(cx - tip_half, tip_y)
    if lever_up:
        lv.arc(cx, tip_y, tip_half, math.pi, 2 * math.pi)
    else:
        lv.arc_negative(cx, tip_y, tip_half, math.pi, 0)
    lv.line_to(cx + base_half, cy)
    lv.close_path()
    lv.set_source(_lever_gradient(cx, tip_half))
    lv.fill_preserve()
    lv.set_source_rgba(0, 0, 0, 0.35)
    lv.set_line_width(0.8)
    lv.stroke()
    # The rounded end faces the viewer more and catches more light.
    cv.circle(lv, cx - 1.5, tip_y - direction * 0.5, tip_half * 0.55)
    end = cv.cairo.RadialGradient(cx - 2.5, tip_y - 1.5, 0.5, cx - 1.5, tip_y, tip_half * 0.6)
    end.add_color_stop_rgba(0.0, 1, 1, 1, 0.9)
    end.add_color_stop_rgba(1.0, 1, 1, 1, 0.0)
    lv.set_source(end)
    lv.fill()

    cv.paint_surface(ctx, cv.shadow_of(lever, 2.5, 5, 7 if lever_up else 9, 0.5))
    cv.paint_surface(ctx, lever)
    return cv.to_rgba_image(out)


def _lever_gradient(cx, half):
    g = cv.cairo.LinearGradient(cx - half, 0, cx + half, 0)
    g.add_color_stop_rgb(0.0, 0.40, 0.42, 0.45)
    g.add_color_stop_rgb(0.30, 0.98, 0.98, 0.99)
    g.add_color_stop_rgb(0.55, 0.70, 0.72, 0.75)
    g.add_color_stop_rgb(1.0, 0.22, 0.24, 0.26)
    return g


def toggle_states():
    """Upper half lever down, lower half lever up."""
    return _toggle(lever_up=False), _toggle(lever_up=True)


def _key(frame, cap_size, corner, bezel_margin, cap_colour, lit, legend_face=None, legend=None):
    w, h = frame
    cx, cy = w / 2, h / 2
    out = cv.surface(w, h)
    ctx = cv.context(out)
    bw, bh = cap_size[0] + 2 * bezel_margin, cap_size[1] + 2 * bezel_margin
    bx, by = cx - bw / 2, cy - bh / 2

    bezel = cv.surface(w, h)
    b = cv.context(bezel)
    cv.rounded_rect(b, bx, by, bw, bh, corner + bezel_margin * 0.6)
    b.fill()
    cv.paint_surface(ctx, cv.shadow_of(bezel, 2.5, 2, 3, 0.55))
    # Black bezel with a lit upper edge.
    cv.rounded_rect(ctx, bx, by, bw, bh, corner + bezel_margin * 0.6)
    g = cv.cairo.LinearGradient(0, by, 0, by + bh)
    g.add_color_stop_rgb(0.0, 0.30, 0.30, 0.31)
    g.add_color_stop_rgb(0.12, 0.13, 0.13, 0.14)
    g.add_color_stop_rgb(1.0, 0.05, 0.05, 0.05)
    ctx.set_source(g)
    ctx.fill()

    kx, ky = cx - cap_size[0] / 2, cy - cap_size[1] / 2
    if lit:
        glow = cv.surface(w, h)
        gl = cv.context(glow)
        cv.rounded_rect(gl, kx, ky, cap_size[0], cap_size[1], corner)
        gl.set_source_rgb(*cap_colour)
        gl.fill()
        cv.paint_surface(ctx, cv.glow_of(glow, bezel_margin * 1.1, cap_colour, 1.0))
        cv.paint_surface(ctx, cv.glow_of(glow, bezel_margin * 0.5, cap_colour, 0.6))
    # Well the cap sits in.
    cv.rounded_rect(ctx, kx - 1.5, ky - 1.5, cap_size[0] + 3, cap_size[1] + 3, corner + 1)
    ctx.set_source_rgb(0.02, 0.02, 0.02)
    ctx.fill()

    # Translucent cap: brighter in the middle when lit from behind, a top sheen either way.
    cv.rounded_rect(ctx, kx, ky, cap_size[0], cap_size[1], corner)
    centre = cv.mix(cap_colour, (1, 1, 1), 0.45 if lit else 0.12)
    edge = cv.mix(cap_colour, (0, 0, 0), 0.10 if lit else 0.35)
    rg = cv.cairo.RadialGradient(cx, cy, 0, cx, cy, max(cap_size) * 0.72)
    rg.add_color_stop_rgb(0.0, *centre)
    rg.add_color_stop_rgb(1.0, *edge)
    ctx.set_source(rg)
    ctx.fill()
    cv.rounded_rect(ctx, kx + 1, ky + 1, cap_size[0] - 2, cap_size[1] * 0.45, corner - 1)
    sheen = cv.cairo.LinearGradient(0, ky, 0, ky + cap_size[1] * 0.45)
    sheen.add_color_stop_rgba(0.0, 1, 1, 1, 0.35 if lit else 0.22)
    sheen.add_color_stop_rgba(1.0, 1, 1, 1, 0.0)
    ctx.set_source(sheen)
    ctx.fill()
    cv.rounded_rect(ctx, kx, ky, cap_size[0], cap_size[1], corner)
    ctx.set_source_rgba(0, 0, 0, 0.45)
    ctx.set_line_width(1.0)
    ctx.stroke()

    if legend:
        ink = cv.mix(cap_colour, (0, 0, 0), 0.72) if lit else (0.20, 0.21, 0.22)
        em = legend_face.em_for_cap_height(cap_size[1] * 0.46)
        legend_face.add_text_path(ctx, legend, cx, cy + cap_size[1] * 0.23, em)
        ctx.set_source_rgb(*ink)
        ctx.fill()
    return cv.to_rgba_image(out)


AGAIN_GREY = cv.rgb("#8e9296")
AGAIN_CYAN = cv.rgb("#22e3ff")
ULTRA_DARK = cv.rgb("#2b2c30")
ULTRA_MAGENTA = cv.rgb("#f01ee0")


def again_states(face):
    """Upper half unlit grey, lower half lit cyan; both with the letter A."""
    return (_key(AGAIN_FRAME, (62, 62), 7.0, 9.0, AGAIN_GREY, False, face, "A"),
            _key(AGAIN_FRAME, (62, 62), 7.0, 9.0, AGAIN_CYAN, True, face, "A"))


def ultra_states():
    """Upper half dark, lower half lit magenta."""
    return (_key(ULTRA_FRAME, (34, 32), 4.0, 5.5, ULTRA_DARK, False),
            _key(ULTRA_FRAME, (34, 32), 4.0, 5.5, ULTRA_MAGENTA, True))


LAMP_GREY = cv.rgb("#8a8583")
LAMP_RED = cv.rgb("#ff2a14")


def _lamp(lit):
    w, h = LAMP_FRAME
    cx, cy = w / 2, h / 2
    outer, inner = 27.0, 18.5
    out = cv.surface(w, h)
    ctx = cv.context(out)

    ring = cv.surface(w, h)
    r = cv.context(ring)
    cv.circle(r, cx, cy, outer)
    r.fill()
    cv.paint_surface(ctx, cv.shadow_of(ring, 3.5, 3, 5, 0.55))

    if lit:
        halo = cv.surface(w, h)
        hc = cv.context(halo)
        cv.circle(hc, cx, cy, outer + 2)
        hc.set_source_rgb(*LAMP_RED)
        hc.fill()
        cv.paint_surface(ctx, cv.glow_of(halo, 6.0, LAMP_RED, 0.55))

    # Chrome bezel: a domed ring lit from the upper left, with a knurled edge.
    cv.circle(ctx, cx, cy, outer)
    ctx.set_source(_chrome_linear(cx - outer, cy - outer, cx + outer, cy + outer))
    ctx.fill()
    ctx.set_line_width(1.0)
    for i in range(60):
        a = 360.0 * i / 60
        ctx.move_to(*cv.polar(cx, cy, outer - 3.2, a))
        ctx.line_to(*cv.polar(cx, cy, outer - 0.6, a))
    ctx.set_source_rgba(0, 0, 0, 0.25)
    ctx.stroke()
    cv.circle(ctx, cx, cy, outer - 3.6)
    ctx.set_source(_chrome_linear(cx + outer, cy + outer, cx - outer, cy - outer))
    ctx.fill()
    cv.circle(ctx, cx, cy, outer)
    ctx.set_source_rgba(0, 0, 0, 0.5)
    ctx.stroke()

    # Faceted jewel.
    base = LAMP_RED if lit else LAMP_GREY
    cv.circle(ctx, cx, cy, inner + 1.2)
    ctx.set_source_rgb(0.05, 0.03, 0.03)
    ctx.fill()
    cv.circle(ctx, cx, cy, inner)
    jg = cv.cairo.RadialGradient(cx, cy, 0, cx, cy, inner)
    if lit:
        jg.add_color_stop_rgb(0.0, 1.0, 0.93, 0.80)
        jg.add_color_stop_rgb(0.35, 1.0, 0.45, 0.25)
        jg.add_color_stop_rgb(1.0, *cv.mix(base, (0, 0, 0), 0.25))
    else:
        jg.add_color_stop_rgb(0.0, *cv.mix(base, (1, 1, 1), 0.15))
        jg.add_color_stop_rgb(1.0, *cv.mix(base, (0, 0, 0), 0.55))
    ctx.set_source(jg)
    ctx.fill()
    facets = 10
    for i in range(facets):
        a0 = 360.0 * i / facets
        a1 = 360.0 * (i + 1) / facets
        ctx.move_to(*cv.polar(cx, cy, inner * 0.42, a0))
        ctx.line_to(*cv.polar(cx, cy, inner, a0))
        ctx.line_to(*cv.polar(cx, cy, inner, a1))
        ctx.line_to(*cv.polar(cx, cy, inner * 0.42, a1))
        ctx.close_path()
        shade = math.cos(math.radians((a0 + a1) / 2 + 50))
        if shade > 0:
            ctx.set_source_rgba(1, 1, 1, (0.22 if lit else 0.18) * shade)
        else:
            ctx.set_source_rgba(0, 0, 0, (0.10 if lit else 0.22) * -shade)
        ctx.fill()
    # Centre table facet.
    for i in range(facets):
        a = 360.0 * (i + 0.5) / facets
        (ctx.move_to if i == 0 else ctx.line_to)(*cv.polar(cx, cy, inner * 0.42, a - 18))
    ctx.close_path()
    ctx.set_source_rgba(1, 1, 1, 0.10 if lit else 0.08)
    ctx.fill()
    # Specular highlight.
    cv.circle(ctx, cx - 6.5, cy - 7.5, 4.2)
    hl = cv.cairo.RadialGradient(cx - 6.5, cy - 7.5, 0, cx - 6.5, cy - 7.5, 4.2)
    hl.add_color_stop_rgba(0.0, 1, 1, 1, 0.95)
    hl.add_color_stop_rgba(1.0, 1, 1, 1, 0.0)
    ctx.set_source(hl)
    ctx.fill()
    return cv.to_rgba_image(out)


def lamp_states():
    """Upper half unlit grey, lower half lit red."""
    return _lamp(False), _lamp(True)
