#!/usr/bin/python3
"""Pillow's reading of pictures, for the tests to hold ours against.

    pillow_judge.py read OUT FILE...  for the Nth FILE writes OUT/N.rgba (a line
                                      "WIDTH HEIGHT", then RGBA rows) or OUT/N.fail
                                      (Pillow's words)
    pillow_judge.py frames OUT FILE...  the same with every frame of an animation:
                                      a line "WIDTH HEIGHT DELAY,DELAY,...", then
                                      each frame's RGBA rows in turn
    pillow_judge.py make OUT          writes a PNG and a BMP of every kind Pillow
                                      writes, from one picture of many colours
"""
import os
import resource
import sys

from PIL import Image


def read(out, paths):
    for n, path in enumerate(paths):
        try:
            with Image.open(path) as picture:
                picture.load()
                if picture.mode == "I" or picture.mode.startswith("I;16"):
                    # Pillow's own conversion clips 16-bit greys at 255;
                    # their top bytes are the 8-bit levels.
                    picture = picture.point(lambda level: level / 256).convert("L")
                rgba = picture.convert("RGBA")
            with open(os.path.join(out, f"{n}.rgba"), "wb") as f:
                f.write(f"{rgba.width} {rgba.height}\n".encode() + rgba.tobytes())
        except Exception as error:  # every refusal is a verdict
            with open(os.path.join(out, f"{n}.fail"), "w") as f:
                f.write(f"{type(error).__name__}: {error}")


def frames(out, paths):
    for n, path in enumerate(paths):
        try:
            with Image.open(path) as picture:
                delays, rgba = [], b""
                for index in range(getattr(picture, "n_frames", 1)):
                    picture.seek(index)
                    picture.load()
                    delays.append(str(picture.info.get("duration", 0)))
                    rgba += picture.convert("RGBA").tobytes()
                header = f"{picture.width} {picture.height} {','.join(delays)}\n"
            with open(os.path.join(out, f"{n}.rgba"), "wb") as f:
                f.write(header.encode() + rgba)
        except Exception as error:  # every refusal is a verdict
            with open(os.path.join(out, f"{n}.fail"), "w") as f:
                f.write(f"{type(error).__name__}: {error}")


def make(out):
    width, height = 37, 23
    picture = Image.new("RGB", (width, height))
    picture.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256)
                     for y in range(height) for x in range(width)])
    alpha = Image.new("L", (width, height))
    alpha.putdata([(x * 255) // (width - 1) if y % 3 else 0
                   for y in range(height) for x in range(width)])
    rgba = picture.copy()
    rgba.putalpha(alpha)
    grey = picture.convert("L")
    grey16 = Image.new("I;16", (width, height))
    grey16.putdata([x * 1771 + y * 37 for y in range(height) for x in range(width)])
    kinds = {
        "1": picture.convert("1"),
        "L": grey,
        "LA": Image.merge("LA", (grey, alpha)),
        "P": picture.quantize(256),
        "P16": picture.quantize(16),
        "P4": picture.quantize(4),
        "RGB": picture,
        "RGBA": rgba,
    }
    for name, image in kinds.items():
        image.save(os.path.join(out, f"{name}.png"))
    kinds["P16"].save(os.path.join(out, "P16-4bit.png"), bits=4)
    kinds["P4"].save(os.path.join(out, "P4-2bit.png"), bits=2)
    kinds["P"].save(os.path.join(out, "P-clear.png"), transparency=5)
    grey.save(os.path.join(out, "L-clear.png"), transparency=128)
    picture.save(os.path.join(out, "RGB-clear.png"), transparency=(14, 22, 2))
    grey16.save(os.path.join(out, "I16.png"))
    for name in ("1", "L", "P", "P16", "RGB"):
        kinds[name].save(os.path.join(out, f"{name}.bmp"))


if __name__ == "__main__":
    # A mutant that claims a huge picture or frame count is refused with a
    # MemoryError, like any other verdict, rather than taking the machine.
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    if sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "frames":
        frames(sys.argv[2], sys.argv[3:])
    else:
        make(sys.argv[2])
