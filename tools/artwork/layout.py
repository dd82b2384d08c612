"""Reads the control placements from Source/editor/PanelLayout.h, the table the editor lays
itself out from, so the artwork leaves its free places exactly where the controls go."""

import re
from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Placement:
    member: str
    component_name: str
    x: int
    y: int
    width: int
    height: int

    @property
    def centre(self):
        return self.x + self.width / 2, self.y + self.height / 2

    @property
    def right(self):
        return self.x + self.width

    @property
    def bottom(self):
        return self.y + self.height


_ROW = re.compile(r'\{\s*"(\w+)"\s*,\s*"([^"]*)"\s*,\s*(-?\d+)\s*,\s*(-?\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\}')
_TABLE = re.compile(r"std::array<\s*Placement\s*,\s*(\d+)\s*>\s*components\s*\{\s*\{(.*?)\}\s*\}\s*;", re.S)
_CONSTANT = r"inline\s+constexpr\s+int\s+{}\s*=\s*(\d+)\s*;"

EXPECTED_MEMBERS = (
    "driveSlider", "outputSlider", "inTrimSlider", "outTrimSlider", "dryMixSlider",
    "lowPassSlider", "highPassSlider", "presetBox", "saveButton", "deleteButton",
    "previousButton", "nextButton", "meter", "biasSwitch", "againSwitch", "ultraSwitch",
    "powerSwitch", "powerLamp",
)


class PanelLayout:
    def __init__(self, header_path):
        text = Path(header_path).read_text(encoding="utf-8")
        text = re.sub(r"//[^\n]*", "", text)
        self.design_width = self._constant(text, "designWidth", header_path)
        self.design_height = self._constant(text, "designHeight", header_path)

        table = _TABLE.search(text)
        if table is None:
            raise ValueError(f"{header_path}: no components table found")
        rows = [Placement(m, n, int(x), int(y), int(w), int(h))
                for m, n, x, y, w, h in _ROW.findall(table.group(2))]
        if len(rows) != int(table.group(1)):
            raise ValueError(f"{header_path}: table declares {table.group(1)} rows, parsed {len(rows)}")
        missing = set(EXPECTED_MEMBERS) - {r.member for r in rows}
        if missing:
            raise ValueError(f"{header_path}: no placement for {', '.join(sorted(missing))}")
        self.rows = rows
        self._by_member = {r.member: r for r in rows}

    @staticmethod
    def _constant(text, name, path):
        match = re.search(_CONSTANT.format(name), text)
        if match is None:
            raise ValueError(f"{path}: constant {name} not found")
        return int(match.group(1))

    def __getitem__(self, member):
        return self._by_member[member]
