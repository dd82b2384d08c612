#!/usr/bin/python3
"""Draws the plug-in's artwork and converts its typeface.

    /usr/bin/python3 tools/artwork/generate.py            writes the files into the repository
    /usr/bin/python3 tools/artwork/generate.py --check    regenerates into a temporary folder and
                                                          compares with the committed files
    /usr/bin/python3 tools/artwork/generate.py --out DIR  writes the same tree under DIR

Outputs (paths relative to the repository root): the fourteen PNG images in Resources/images/,
the TrueType face Resources/fonts/panel-typeface.ttf, and the preview docs/panel.png (the panel
with every control at its default value, at the default window size). The control positions
come from Source/editor/PanelLayout.h. Every output depends only on the inputs, so the same
command reproduces the committed files byte for byte."""

import argparse
import filecmp
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))

try:
    from fontTools.ttLib import TTLibError
    from PIL import Image

    import canvas as cv
    import icons
    import knobs
    import meter
    import panel
    import switches
    import typeface
    from layout import PanelLayout
except ImportError as error:  # pragma: no cover - reported to the user
    print(f"generate.py: missing dependency ({error}); run scripts/install-deps.sh", file=sys.stderr)
    sys.exit(2)

LAYOUT_HEADER = REPO / "Source/editor/PanelLayout.h"
FONT_PATH = "Resources/fonts/panel-typeface.ttf"
PREVIEW_PATH = "docs/panel.png"
PREVIEW_SIZE = (920, 404)  # px, the editor's default window

# file -> (frame size, frames or halves, PNG colour mode, bits)
INVENTORY = {
    "Resources/images/panel.png": ((1674, 735), 1, "RGB", 8),
    "Resources/images/knob-large.png": ((208, 213), 60, "RGBA", 8),
    "Resources/images/knob-trim.png": ((64, 64), 130, "RGBA", 8),
    "Resources/images/knob-lowpass.png": ((64, 64), 60, "RGBA", 8),
    "Resources/images/knob-ring.png": ((64, 64), 60, "RGBA", 8),
    "Resources/images/meter.png": ((288, 284), 60, "RGBA", 8),
    "Resources/images/switch-toggle.png": ((91, 148), 2, "RGBA", 8),
    "Resources/images/key-again.png": ((96, 99), 2, "RGBA", 8),
    "Resources/images/key-ultra.png": ((58, 55), 2, "RGBA", 8),
    "Resources/images/lamp-power.png": ((91, 85), 2, "RGBA", 8),
    "Resources/images/icon-save.png": ((60, 60), 2, "P", 8),
    "Resources/images/icon-delete.png": ((60, 60), 2, "P", 8),
    "Resources/images/icon-previous.png": ((60, 60), 2, "P", 4),
    "Resources/images/icon-next.png": ((60, 60), 2, "P", 4),
}


def _halves(pair):
    return cv.stack_vertically(list(pair))


def draw_all():
    """Returns {relative path: bytes} for every output."""
    font_bytes = typeface.convert_to_truetype()
    face = typeface.PanelFace(font_bytes)
    layout = PanelLayout(LAYOUT_HEADER)

    pictures = {
        "Resources/images/panel.png": [panel.panel_image(face, layout)],
        "Resources/images/knob-large.png": knobs.large_knob_frames(),
        "Resources/images/knob-trim.png": knobs.trim_frames(),
        "Resources/images/knob-lowpass.png": knobs.lowpass_frames(),
        "Resources/images/knob-ring.png": knobs.ring_frames(),
        "Resources/images/meter.png": meter.meter_frames(face),
        "Resources/images/switch-toggle.png": list(switches.toggle_states()),
        "Resources/images/key-again.png": list(switches.again_states(face)),
        "Resources/images/key-ultra.png": list(switches.ultra_states()),
        "Resources/images/lamp-power.png": list(switches.lamp_states()),
    }
    palette_icons = {
        "Resources/images/icon-save.png": icons.save_icon(),
        "Resources/images/icon-delete.png": icons.delete_icon(),
        "Resources/images/icon-previous.png": icons.previous_icon(),
        "Resources/images/icon-next.png": icons.next_icon(),
    }

    outputs = {FONT_PATH: font_bytes}
    strips = {}
    for path, frames in pictures.items():
        (fw, fh), count, mode, _ = INVENTORY[path]
        if len(frames) != count or any(f.size != (fw, fh) for f in frames):
            raise RuntimeError(f"{path}: drew {len(frames)} frames of {frames[0].size}, "
                               f"expected {count} of {fw}x{fh}")
        image = cv.stack_vertically(frames) if count > 1 else frames[0]
        if image.mode != mode:
            image = image.convert(mode)
        strips[path] = frames
        outputs[path] = cv.png_bytes(image)
    for path, (image, transparency) in palette_icons.items():
        (fw, fh), count, mode, bits = INVENTORY[path]
        if image.size != (fw, fh * count) or image.mode != mode:
            raise RuntimeError(f"{path}: drew {image.mode} {image.size}")
        outputs[path] = cv.png_bytes(image, bits=bits, transparency=transparency)
        image.info["transparency"] = transparency
        strips[path] = image

    outputs[PREVIEW_PATH] = cv.png_bytes(preview(face, layout, strips))
    return outputs


def _upper(frames):
    return frames[0]


def _lower(frames):
    return frames[1]


def _icon_half(image, upper=True):
    rgba = image.convert("RGBA")
    h = rgba.height // 2
    return rgba.crop((0, 0 if upper else h, rgba.width, h if upper else 2 * h))


def _place(canvas, picture, bounds, height=None):
    size = (bounds.width, height if height is not None else bounds.height)
    if picture.size != size:
        picture = picture.resize(size, Image.LANCZOS)
    canvas.alpha_composite(picture, (bounds.x, bounds.y))


def preview(face, layout, strips):
    """The panel as the editor shows it with every parameter at its default, at 920 x 404."""
    return compose_defaults(face, layout, strips).convert("RGB").resize(PREVIEW_SIZE, Image.LANCZOS)


def compose_defaults(face, layout, strips):
    """The panel at design size with every control drawn at its default value."""
    canvas = strips["Resources/images/panel.png"][0].convert("RGBA")
    large = strips["Resources/images/knob-large.png"]
    trim = strips["Resources/images/knob-trim.png"]
    ring = strips["Resources/images/knob-ring.png"]
    lowpass = strips["Resources/images/knob-lowpass.png"]
    toggle = strips["Resources/images/switch-toggle.png"]

    # Frames the knob looks pick at the defaults: drive at its minimum, output and the trims
    # at their centres, mix and low-pass at their maximum, high-pass at its minimum.
    _place(canvas, large[0], layout["driveSlider"])
    _place(canvas, large[29], layout["outputSlider"])
    _place(canvas, trim[0], layout["inTrimSlider"])
    _place(canvas, trim[0], layout["outTrimSlider"])
    _place(canvas, ring[58], layout["dryMixSlider"])
    _place(canvas, lowpass[58], layout["lowPassSlider"])
    _place(canvas, ring[0], layout["highPassSlider"])

    # The preset box: its name in the embedded face at 25 px and the combo box arrow.
    box = layout["presetBox"]
    text_layer = cv.surface(canvas.width, canvas.height)
    ctx = cv.context(text_layer)
    hhea = face.font["hhea"]
    line_units = hhea.ascent - hhea.descent
    em = 25.0 * face.units_per_em / line_units
    baseline = box.y + 2 + (box.height - 4 - 25.0) / 2 + 25.0 * hhea.ascent / line_units
    face.add_text_path(ctx, "Default", box.x + 6, baseline, em, "left")
    ctx.set_source_rgb(1, 1, 1)
    ctx.fill()
    ax, acy = box.right - 30, box.y + box.height / 2
    ctx.move_to(ax + 3, acy - 2)
    ctx.line_to(ax + 10, acy + 3)
    ctx.line_to(ax + 17, acy - 2)
    ctx.set_line_width(2.0)
    ctx.set_source_rgba(1, 1, 1, 0.9)
    ctx.stroke()
    canvas.alpha_composite(cv.to_rgba_image(text_layer))

    for member, path in (("saveButton", "icon-save"), ("deleteButton", "icon-delete"),
                         ("previousButton", "icon-previous"), ("nextButton", "icon-next")):
        b = layout[member]
        _place(canvas, _icon_half(strips[f"Resources/images/{path}.png"]), b, b.height // 2)

    _place(canvas, meter_rest_frame(strips["Resources/images/meter.png"]), layout["meter"])
    _place(canvas, _lower(toggle), layout["biasSwitch"])          # Bias off: lever up
    _place(canvas, _lower(strips["Resources/images/key-again.png"]), layout["againSwitch"])  # off: lit
    _place(canvas, _upper(strips["Resources/images/key-ultra.png"]), layout["ultraSwitch"])  # on: dark
    _place(canvas, _lower(toggle), layout["powerSwitch"])         # power off: lever up at ON
    _place(canvas, _lower(strips["Resources/images/lamp-power.png"]), layout["powerLamp"])   # lit
    return canvas


def meter_rest_frame(frames):
    return frames[-1]


def write(outputs, root):
    for relative, data in outputs.items():
        target = root / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="regenerate into a temporary folder and compare with the repository")
    parser.add_argument("--out", type=Path, help="write the outputs under this folder instead")
    args = parser.parse_args()

    try:
        outputs = draw_all()
    except (OSError, ValueError, RuntimeError, KeyError, TTLibError) as error:
        print(f"generate.py: {error}", file=sys.stderr)
        return 1

    if args.check:
        try:
            scratch = Path(tempfile.mkdtemp(prefix="velmora-artwork-"))
            try:
                write(outputs, scratch)
                differing = [p for p in sorted(outputs)
                             if not (REPO / p).is_file()
                             or not filecmp.cmp(scratch / p, REPO / p, shallow=False)]
            finally:
                shutil.rmtree(scratch)
        except OSError as error:
            print(f"generate.py: {error}", file=sys.stderr)
            return 1
        if differing:
            print("generate.py: not the generator's output: " + ", ".join(differing), file=sys.stderr)
            return 1
        print(f"generate.py: all {len(outputs)} files match")
        return 0

    root = args.out if args.out else REPO
    try:
        write(outputs, root)
    except OSError as error:
        print(f"generate.py: {error}", file=sys.stderr)
        return 1
    for p in sorted(outputs):
        print(f"{p}: {len(outputs[p])} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
