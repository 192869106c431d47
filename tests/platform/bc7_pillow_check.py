#!/usr/bin/env python3
"""Decodes a BC7 texture with Pillow's BCn decoder and compares it with our decoder's pixels.

Usage: bc7_pillow_check.py BLOCKS WIDTH HEIGHT OURS SOURCE
BLOCKS is the texture (blocks row by row), OURS our decoder's RGBA image, SOURCE the encoded
RGBA image. Every pixel must match ours, and every block whose source alpha is all 255 must
decode with alpha 255. Exits 1 on any difference, and when Pillow is missing.
"""
import sys

try:
    from PIL import Image
except ImportError:
    print("Pillow is missing (Debian python3-pil)")
    sys.exit(1)


def main():
    blocks_path, width, height, ours_path, source_path = sys.argv[1:6]
    width, height = int(width), int(height)
    blocks = open(blocks_path, "rb").read()
    ours = open(ours_path, "rb").read()
    source = open(source_path, "rb").read()
    theirs = Image.frombytes("RGBA", (width, height), blocks, "bcn", (7, "BC7")).tobytes()
    if len(theirs) != len(ours) or len(source) != len(ours):
        print("sizes differ: pillow %d, ours %d, source %d" % (len(theirs), len(ours), len(source)))
        return 1
    failures = 0
    for by in range(height // 4):
        for bx in range(width // 4):
            opaque = True
            for y in range(4):
                row = ((by * 4 + y) * width + bx * 4) * 4
                if theirs[row:row + 16] != ours[row:row + 16]:
                    if failures < 10:
                        print("block (%d, %d) row %d: pillow %s, ours %s" % (bx, by, y, theirs[row:row + 16].hex(), ours[row:row + 16].hex()))
                    failures += 1
                opaque = opaque and all(source[row + 4 * x + 3] == 255 for x in range(4))
            if opaque:
                for y in range(4):
                    row = ((by * 4 + y) * width + bx * 4) * 4
                    if any(theirs[row + 4 * x + 3] != 255 for x in range(4)):
                        if failures < 10:
                            print("opaque block (%d, %d) decodes with alpha below 255" % (bx, by))
                        failures += 1
    if failures:
        print("%d differences" % failures)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
