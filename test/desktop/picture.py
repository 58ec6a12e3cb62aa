#!/usr/bin/python3
"""What a person sees in a screenshot of the X screen (a picture that ImageMagick reads), around a box
that screen.py gives.

Usage: picture.py ring NOW BEFORE X Y WIDTH HEIGHT
            the keyboard focus ring shows around the box in NOW: on each of its four sides, at five
            places away from the rounded corners, a line as wide as the style draws the ring (2
            pixels, times the QT_SCALE_FACTOR of the environment) runs along the side, a little
            inside or anywhere outside it, in one colour all round, standing out from the pixel
            just outside it at a contrast of at least 3:1; and it was not there in BEFORE (the
            screen before the focus came), so that a frame the control always has is no ring. A
            label's link shows it around the link alone: around what changed within the box
       picture.py colour FILE X Y WIDTH HEIGHT
            the box holds pixels of saturated colour (at least 20), as a colour emoji has
Each fails with a line that says what it found."""

import os
import subprocess
import sys

SCALE = float(os.environ.get("QT_SCALE_FACTOR") or 1)
RING_WIDTH = round(2 * SCALE)
# How far inside the box's edge the ring may start (the settings window's account buttons draw it
# inset), and how far outside: a check box's accessible box is its indicator and text, while the
# ring goes round the whole widget.
INSIDE, OUTSIDE = round(16 * SCALE), round(320 * SCALE)


class Picture:
    def __init__(self, path):
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
        fields = data.split(maxsplit=4)
        if fields[0] != b"P6":
            raise ValueError(f"{path} is not a colour picture")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = fields[4][-(self.width * self.height * 3) :]

    def at(self, x, y):
        x, y = min(max(x, 0), self.width - 1), min(max(y, 0), self.height - 1)
        offset = (y * self.width + x) * 3
        return tuple(self.pixels[offset : offset + 3])


def luminance(colour):
    def linear(channel):
        channel /= 255
        return channel / 12.92 if channel <= 0.04045 else ((channel + 0.055) / 1.055) ** 2.4

    red, green, blue = (linear(channel) for channel in colour)
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast(first, second):
    lighter, darker = sorted((luminance(first), luminance(second)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


def sides(x, y, width, height):
    """For each side, its name and, at five places along it, the pixel of its edge and the step
    that goes inward."""
    places = [0.3, 0.4, 0.5, 0.6, 0.7]
    return [
        ("top", [((x + round(width * t), y), (0, 1)) for t in places]),
        ("bottom", [((x + round(width * t), y + height - 1), (0, -1)) for t in places]),
        ("left", [((x, y + round(height * t)), (1, 0)) for t in places]),
        ("right", [((x + width - 1, y + round(height * t)), (-1, 0)) for t in places]),
    ]


def ring_offsets(now, before, edge, inward):
    """The offsets from the edge (inward positive) where a ring could start at this place: pixels
    as wide as the ring, of one colour, standing out from the pixel just outside at 3:1 or more,
    that were not there before. Each comes with the ring's colour."""
    (ex, ey), (dx, dy) = edge, inward
    offsets = {}
    for start in range(INSIDE, -OUTSIDE - 1, -1):
        outside = now.at(ex + dx * (start - 1), ey + dy * (start - 1))
        ring = [now.at(ex + dx * (start + i), ey + dy * (start + i)) for i in range(RING_WIDTH)]
        was = [before.at(ex + dx * (start + i), ey + dy * (start + i)) for i in range(RING_WIDTH)]
        if (
            all(contrast(pixel, outside) >= 3 for pixel in ring)
            and all(contrast(pixel, ring[0]) < 1.5 for pixel in ring)
            and any(contrast(pixel, old) >= 1.5 for pixel, old in zip(ring, was))
        ):
            offsets[start] = ring[0]
    return offsets


def side_ring(now, before, samples):
    """The ring's offset and colour along one side: at every place, within a pixel of each other."""
    found = [ring_offsets(now, before, edge, inward) for edge, inward in samples]
    for offset in sorted(found[0], key=abs):
        if all(any(abs(other - offset) <= 1 for other in offsets) for offsets in found[1:]):
            return offset, found[0][offset]
    return None


def changed_box(now, before, x, y, width, height):
    """The box of the pixels within the box that differ from BEFORE, or None."""
    columns, rows = [], []
    for row in range(y, y + height):
        for column in range(x, x + width):
            if contrast(now.at(column, row), before.at(column, row)) >= 1.5:
                columns.append(column)
                rows.append(row)
    if not columns:
        return None
    return min(columns), min(rows), max(columns) - min(columns) + 1, max(rows) - min(rows) + 1


def ring(now_path, before_path, x, y, width, height):
    now, before = Picture(now_path), Picture(before_path)
    problem = ring_problem(now, before, x, y, width, height)
    # A label's focused link shows the focus around the link alone.
    inner = changed_box(now, before, x, y, width, height) if problem else None
    if inner and inner != (x, y, width, height):
        problem = problem if ring_problem(now, before, *inner) else None
    if problem:
        print(problem)
        return 1
    return 0


def ring_problem(now, before, x, y, width, height):
    rings, missing = [], []
    for side, samples in sides(x, y, width, height):
        found = side_ring(now, before, samples)
        if found is None:
            missing.append(side)
        else:
            rings.append((side, *found))
    if missing:
        return f"no new ring along the {' and '.join(missing)} of the box; found {rings}"
    if any(contrast(colour, rings[0][2]) >= 1.5 for _, _, colour in rings):
        return f"the lines along the sides differ in colour: {rings}"
    return None


def colour(path, x, y, width, height):
    picture = Picture(path)
    saturated = 0
    for row in range(y, y + height):
        for column in range(x, x + width):
            pixel = picture.at(column, row)
            brightest, darkest = max(pixel), min(pixel)
            saturated += brightest >= 96 and brightest - darkest >= 0.5 * brightest
    if saturated < 20:
        print(f"{saturated} pixels of saturated colour in {width}x{height}+{x}+{y}")
        return 1
    return 0


def main(arguments):
    if len(arguments) == 7 and arguments[0] == "ring":
        return ring(arguments[1], arguments[2], *map(int, arguments[3:]))
    if len(arguments) == 6 and arguments[0] == "colour":
        return colour(arguments[1], *map(int, arguments[2:]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
