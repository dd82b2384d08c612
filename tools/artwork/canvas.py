"""Drawing helpers shared by every picture: cairo surfaces, numpy post-processing (blurred
shadows and glows, fine grain) and deterministic PNG output."""

import io
import math

import cairo
import numpy as np
from PIL import Image


def rgb(hex_colour):
    """'#rrggbb' -> (r, g, b) in 0..1."""
    h = hex_colour.lstrip("#")
    return tuple(int(h[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def surface(width, height):
    return cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)


def context(surf):
    ctx = cairo.Context(surf)
    ctx.set_antialias(cairo.ANTIALIAS_BEST)
    return ctx


def to_array(surf):
    """Premultiplied RGBA float array (h, w, 4) in 0..1 from a cairo ARGB32 surface."""
    surf.flush()
    h, w, stride = surf.get_height(), surf.get_width(), surf.get_stride()
    raw = np.ndarray((h, stride // 4, 4), np.uint8, surf.get_data())[:, :w, :]
    return raw[:, :, [2, 1, 0, 3]].astype(np.float64) / 255.0


def from_array(arr):
    """cairo ARGB32 surface from a premultiplied RGBA float array."""
    h, w = arr.shape[:2]
    surf = surface(w, h)
    stride = surf.get_stride()
    data = np.ndarray((h, stride // 4, 4), np.uint8, surf.get_data())
    q = np.clip(np.rint(arr * 255.0), 0, 255).astype(np.uint8)
    data[:, :w, :] = q[:, :, [2, 1, 0, 3]]
    surf.mark_dirty()
    return surf


def shifted(channel, dx, dy, fill=0.0):
    """The array moved by whole pixels (dx right, dy down); uncovered pixels get `fill`."""
    dx, dy = int(round(dx)), int(round(dy))
    h, w = channel.shape
    out = np.full_like(channel, fill)
    out[max(dy, 0):h + min(dy, 0), max(dx, 0):w + min(dx, 0)] = \
        channel[max(-dy, 0):h + min(-dy, 0), max(-dx, 0):w + min(-dx, 0)]
    return out


def gaussian_blur(channel, sigma, fill=0.0):
    """Separable Gaussian blur of a 2-D float array; outside the array counts as `fill`."""
    if sigma <= 0:
        return channel.copy()
    radius = int(math.ceil(sigma * 3))
    xs = np.arange(-radius, radius + 1, dtype=np.float64)
    kernel = np.exp(-0.5 * (xs / sigma) ** 2)
    kernel /= kernel.sum()
    padded = np.pad(channel.astype(np.float64), radius, constant_values=fill)
    rows = np.apply_along_axis(lambda r: np.convolve(r, kernel, mode="valid"), 1, padded)
    both = np.apply_along_axis(lambda c: np.convolve(c, kernel, mode="valid"), 0, rows)
    return both


def coloured_layer(alpha, colour, opacity=1.0):
    """Premultiplied RGBA array of one colour with the given coverage."""
    a = np.clip(alpha * opacity, 0.0, 1.0)
    out = np.empty(alpha.shape + (4,), np.float64)
    for i in range(3):
        out[..., i] = colour[i] * a
    out[..., 3] = a
    return out


def shadow_of(surf, sigma, dx, dy, opacity, colour=(0.0, 0.0, 0.0)):
    """A soft shadow (surface) of everything drawn on surf, moved by (dx, dy)."""
    alpha = shifted(to_array(surf)[..., 3], dx, dy)
    return from_array(coloured_layer(gaussian_blur(alpha, sigma), colour, opacity))


def inner_shadow_of(surf, sigma, dx, dy, opacity, colour=(0.0, 0.0, 0.0)):
    """The shadow that the surroundings of the shape drawn on surf cast into it, as through a
    window whose upper-left edge stands in front of the light. Limited to the shape."""
    inside = to_array(surf)[..., 3]
    outside = shifted(1.0 - inside, dx, dy, fill=1.0)
    shade = gaussian_blur(outside, sigma, fill=1.0) * inside
    return from_array(coloured_layer(shade, colour, opacity))


def glow_of(surf, sigma, colour, opacity):
    return shadow_of(surf, sigma, 0, 0, opacity, colour)


def paint_surface(ctx, surf, x=0.0, y=0.0, alpha=1.0):
    ctx.save()
    ctx.set_source_surface(surf, x, y)
    ctx.paint_with_alpha(alpha)
    ctx.restore()


def grain(height, width, seed, amplitude):
    """Fixed pseudo-random grain in -amplitude..amplitude (a seeded generator: same every run)."""
    rng = np.random.default_rng(seed)
    return (rng.random((height, width)) * 2.0 - 1.0) * amplitude


def to_rgba_image(surf):
    surf.flush()
    return Image.frombuffer("RGBA", (surf.get_width(), surf.get_height()), bytes(surf.get_data()),
                            "raw", "BGRa", surf.get_stride(), 1).copy()


def to_rgb_image(surf):
    return to_rgba_image(surf).convert("RGB")


def stack_vertically(images):
    w = images[0].width
    h = sum(im.height for im in images)
    out = Image.new(images[0].mode, (w, h))
    y = 0
    for im in images:
        if im.width != w:
            raise ValueError("frames of unequal width")
        out.paste(im, (0, y))
        y += im.height
    return out


# zlib strategies tried for every image; the smallest result is kept. The choice depends only
# on the pixels, so the output is the same on every run.
_STRATEGIES = (0, 1, 3)  # Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE


def png_bytes(image, **options):
    """Smallest PNG encoding of the image among a fixed set of settings. Pillow writes no time
    stamp, text or gamma chunk, so identical pixels give identical files."""
    best = None
    for strategy in _STRATEGIES:
        buffer = io.BytesIO()
        image.save(buffer, "PNG", optimize=True, compress_level=9, compress_type=strategy, **options)
        data = buffer.getvalue()
        if best is None or len(data) < len(best):
            best = data
    return best


def circle(ctx, cx, cy, r):
    ctx.new_sub_path()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)


def rounded_rect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def polar(cx, cy, r, degrees_from_top):
    """Point at a clock-like angle: 0 = 12 o'clock, positive clockwise."""
    a = math.radians(degrees_from_top)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def cairo_angle(degrees_from_top):
    """cairo's arc angle (0 = 3 o'clock, clockwise in screen space) for a clock-like angle."""
    return math.radians(degrees_from_top - 90.0)
