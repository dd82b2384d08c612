"""The panel typeface: conversion of the Debian OpenType (CFF) face to TrueType outlines, and
text drawn from its glyph outlines straight into cairo paths, so the panel labels use exactly
the face that the plug-in embeds."""

import io

from fontTools.pens.basePen import BasePen
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

SOURCE_FACE = "/usr/share/fonts/opentype/league-mono/LeagueMono-ExtendedSemiBold.otf"
SOURCE_PACKAGE = "fonts-league-mono"  # Debian package that installs SOURCE_FACE

# Largest deviation of a quadratic outline from the cubic original, in font units (2000 per em).
MAX_CURVE_ERROR_UNITS = 1.0


def convert_to_truetype(otf_path=SOURCE_FACE):
    """Returns the bytes of a TrueType (sfnt 1.0, glyf outlines) copy of a CFF OpenType face.

    Names, metrics, cmap and layout tables are kept; only the outlines change from cubic to
    quadratic curves (with contours reversed to TrueType's winding). The head table's dates are
    kept as they are, so the result depends on the source file only."""
    try:
        font = TTFont(otf_path, recalcTimestamp=False)
    except FileNotFoundError:
        raise ValueError(f"{otf_path} not found: install the Debian package {SOURCE_PACKAGE}") from None
    if font.sfntVersion != "OTTO" or "CFF " not in font:
        raise ValueError(f"{otf_path}: not a CFF-flavoured OpenType font")

    glyph_order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    quadratic = {}
    for name in glyph_order:
        tt_pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(tt_pen, MAX_CURVE_ERROR_UNITS, reverse_direction=True))
        quadratic[name] = tt_pen.glyph()

    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = glyph_order
    glyf.glyphs = quadratic
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    glyf.compile(font)

    # TrueType keeps the left side bearing equal to xMin.
    hmtx = font["hmtx"]
    for name, glyph in glyf.glyphs.items():
        if hasattr(glyph, "xMin"):
            hmtx[name] = (hmtx[name][0], glyph.xMin)

    maxp = font["maxp"] = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    maxp.maxTwilightPoints = 0
    maxp.maxStorage = 0
    maxp.maxFunctionDefs = 0
    maxp.maxInstructionDefs = 0
    maxp.maxStackElements = 0
    maxp.maxSizeOfInstructions = 0
    maxp.maxComponentElements = max(
        (len(g.components) for g in glyf.glyphs.values() if g.isComposite()), default=0)

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = glyph_order

    font["head"].glyphDataFormat = 0
    font.sfntVersion = "\x00\x01\x00\x00"

    out = io.BytesIO()
    font.save(out, reorderTables=True)
    return out.getvalue()


class _CairoPen(BasePen):
    """Feeds glyph outlines (font units, y up) into a cairo path at a given origin and scale."""

    def __init__(self, glyph_set, ctx, x, y, scale):
        super().__init__(glyph_set)
        self.ctx, self.x, self.y, self.scale = ctx, x, y, scale

    def _map(self, p):
        return self.x + p[0] * self.scale, self.y - p[1] * self.scale

    def _moveTo(self, p):
        self.ctx.move_to(*self._map(p))

    def _lineTo(self, p):
        self.ctx.line_to(*self._map(p))

    def _curveToOne(self, p1, p2, p3):
        self.ctx.curve_to(*self._map(p1), *self._map(p2), *self._map(p3))

    def _closePath(self):
        self.ctx.close_path()


class PanelFace:
    """Text layout and outlines from the embedded TrueType face (monospaced, so no kerning)."""

    def __init__(self, ttf_bytes):
        self.font = TTFont(io.BytesIO(ttf_bytes))
        self.glyph_set = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.units_per_em = self.font["head"].unitsPerEm
        self.cap_height_units = self.font["OS/2"].sCapHeight
        self.hmtx = self.font["hmtx"]

    def em_for_cap_height(self, cap_px):
        return cap_px * self.units_per_em / self.cap_height_units

    def text_width(self, text, em_px, tracking_px=0.0):
        scale = em_px / self.units_per_em
        total = sum(self.hmtx[self.cmap[ord(c)]][0] for c in text) * scale
        return total + tracking_px * max(len(text) - 1, 0)

    def ink_extent(self, text, em_px, tracking_px=0.0):
        """Left and right ink edges of the laid-out text, relative to the pen start."""
        scale = em_px / self.units_per_em
        glyf = self.font["glyf"]
        pen_x, left, right = 0.0, None, None
        for c in text:
            name = self.cmap[ord(c)]
            g = glyf[name]
            if g.numberOfContours != 0:
                lo, hi = pen_x + g.xMin * scale, pen_x + g.xMax * scale
                left = lo if left is None else min(left, lo)
                right = hi if right is None else max(right, hi)
            pen_x += self.hmtx[name][0] * scale + tracking_px
        return (left or 0.0), (right or 0.0)

    def add_text_path(self, ctx, text, x, baseline, em_px, align="centre", tracking_px=0.0):
        """Appends the outlines of one line of text to ctx's path. The anchor x is the ink's
        left edge, centre or right edge, so optically centred labels sit where they are told."""
        left, right = self.ink_extent(text, em_px, tracking_px)
        if align == "centre":
            start = x - (left + right) / 2
        elif align == "right":
            start = x - right
        else:
            start = x - left
        scale = em_px / self.units_per_em
        pen_x = start
        for c in text:
            name = self.cmap[ord(c)]
            self.glyph_set[name].draw(_CairoPen(self.glyph_set, ctx, pen_x, baseline, scale))
            pen_x += self.hmtx[name][0] * scale + tracking_px

