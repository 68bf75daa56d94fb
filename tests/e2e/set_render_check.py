#!/usr/bin/env python3
"""`tilvane-cli set render` against the tiles pasted by GDAL and numpy.

Three overlapping GeoTIFFs of random pixels (two at 0.5, one at 1.0 ground units a
pixel, off the others' grid) are tiled into a set. Each tile and level file gets a world
file from its record, as a GIS user would write them; from then on every position comes
from GDAL reading those world files. The expected mosaic is made here: for each output
pixel, the topmost tile whose extent holds the pixel's centre gives the pixel of its
level file under that centre (the level's last pixel reaching to the tile's edge), the
level being the coarsest whose pixels are no larger than the output's; a missing file
is drawn as the render's hatching, no tile as black. Renders at the tiles' pixel size,
at coarse levels and past the coarsest, over a part of the set, and with a tile and a
level file gone, must equal it pixel for pixel, with their corners where the tiles'
world files put the set.

Usage: set_render_check.py TILVANE_CLI. Exits 77 (skipped) without numpy or GDAL's
Python bindings.
"""
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from osgeo import gdal, osr
except ImportError as error:
    print(f"skipped: {error} (install python3-numpy and python3-gdal)")
    sys.exit(77)

gdal.UseExceptions()
CLI = os.path.abspath(sys.argv[1])
EPSG = 32617
HATCH_INK = (0xDC, 0x28, 0x28)
HATCH_PAPER = (0xC8, 0xC8, 0xC8)


def run(args, expect=0):
    done = subprocess.run([CLI] + args, capture_output=True, text=True)
    if done.returncode != expect:
        sys.exit(f"FAIL: tilvane-cli {' '.join(args)} exited {done.returncode}, not {expect}:\n{done.stderr}")
    return done


def make_image(path, width, height, left, top, pixel_size, seed):
    pixels = np.random.default_rng(seed).integers(0, 256, (height, width, 3), dtype=np.uint8)
    dataset = gdal.GetDriverByName("GTiff").Create(path, width, height, 3, gdal.GDT_Byte)
    dataset.SetGeoTransform((left, pixel_size, 0, top, 0, -pixel_size))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(EPSG)
    dataset.SetProjection(srs.ExportToWkt())
    for band in range(3):
        dataset.GetRasterBand(band + 1).WriteArray(pixels[:, :, band])
    dataset = None


def read_rgb(path):
    dataset = gdal.Open(path)
    return np.dstack([dataset.GetRasterBand(b + 1).ReadAsArray() for b in range(3)])


def corners(path):
    """Upper-left and lower-right corners, as gdalinfo -json gives them."""
    info = gdal.Info(path, format="json")["cornerCoordinates"]
    return info["upperLeft"], info["lowerRight"]


def read_set(path):
    """The tiles of a set file, in its order: (tile path, [level paths], pixel size,
    corners by its world file)."""
    lines = open(path).read().splitlines()
    images = int(lines[0])
    count = int(lines[images + 1])
    tiles = []
    for line in lines[images + 2:images + 2 + count]:
        name, folder, x, y, size, width, height = line.split(",")[:7]
        x, y, size, width, height = float(x), float(y), float(size), int(width), int(height)
        tile = os.path.join(folder, name)
        stem, extension = os.path.splitext(tile)
        levels = []
        for k, suffix in enumerate("BCDEF", start=1):
            if width >> k == 0 or height >> k == 0:
                break
            levels.append(f"{stem}_{suffix}{extension}")
        # World files: the centre of the upper-left pixel of the tile and of each level.
        left, top = x - size / 2, y + size / 2
        for k, file in enumerate([tile] + levels):
            step = size * 2 ** k
            with open(os.path.splitext(file)[0] + ".tfw", "w") as world:
                world.write(f"{step!r}\n0\n0\n{-step!r}\n{left + step / 2!r}\n{top - step / 2!r}\n")
        tiles.append((tile, levels, size, corners(tile)))
    return tiles


def expected_mosaic(tiles, out_path, missing):
    dataset = gdal.Open(out_path)
    origin_x, size_x, _, origin_y, _, size_y = dataset.GetGeoTransform()
    width, height = dataset.RasterXSize, dataset.RasterYSize
    centre_x = origin_x + (np.arange(width) + 0.5) * size_x
    centre_y = origin_y + (np.arange(height) + 0.5) * size_y
    out = np.zeros((height, width, 3), dtype=np.uint8)
    ys, xs = np.mgrid[0:height, 0:width]
    hatch = np.where((((xs + ys) % 8) < 2)[:, :, None], HATCH_INK, HATCH_PAPER).astype(np.uint8)
    for tile, levels, size, ((left, top), (right, bottom)) in tiles:
        columns = np.nonzero((centre_x >= left) & (centre_x < right))[0]
        rows = np.nonzero((centre_y <= top) & (centre_y > bottom))[0]
        if columns.size == 0 or rows.size == 0:
            continue
        level = 0
        while level < len(levels) and size * 2 ** (level + 1) <= size_x * (1 + 1e-9):
            level += 1
        file = tile if level == 0 else levels[level - 1]
        if file in missing:
            out[np.ix_(rows, columns)] = hatch[np.ix_(rows, columns)]
            continue
        pixels = read_rgb(file)
        level_x, level_size, _, level_y, _, _ = gdal.Open(file).GetGeoTransform()
        u = np.clip(np.floor((centre_x[columns] - level_x) / level_size).astype(int), 0, pixels.shape[1] - 1)
        v = np.clip(np.floor((level_y - centre_y[rows]) / level_size).astype(int), 0, pixels.shape[0] - 1)
        out[np.ix_(rows, columns)] = pixels[np.ix_(v, u)]
    return out


failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def render_and_compare(name, set_path, tiles, out, args=(), missing=()):
    done = run(["set", "render", set_path, out] + list(args))
    got = read_rgb(out)
    want = expected_mosaic(tiles, out, set(missing))
    if got.shape != want.shape:
        check(name, False, f"size {got.shape} against {want.shape}")
        return done
    differ = np.argwhere((got != want).any(axis=2))
    check(name, differ.size == 0,
          f"{len(differ)} pixels differ, the first at (x, y) {tuple(differ[0][::-1]) if differ.size else ''}")
    return done


with tempfile.TemporaryDirectory() as scratch:
    os.chdir(scratch)
    make_image("a.tif", 250, 180, 1000.0, 5000.0, 0.5, 1)
    make_image("b.tif", 200, 150, 1060.5, 4960.0, 0.5, 2)
    make_image("c.tif", 60, 50, 1100.3, 4990.0, 1.0, 3)
    set_path = os.path.join(scratch, "s", "set.idb")
    run(["tile", "--set", set_path, "--max", "100", "--format", "tif", "a.tif", "b.tif", "c.tif"])
    tiles = read_set(set_path)

    # At the tiles' own pixel size, every tile pasted; the corners those of the tiles.
    render_and_compare("whole set", set_path, tiles, "whole.tif")
    lefts, rights = zip(*[c for _, _, _, c in tiles])
    (left, top), (right, bottom) = corners("whole.tif")
    check("corners", (left, top) == (min(p[0] for p in lefts), max(p[1] for p in lefts)), f"{(left, top)}")
    check("corners", right >= max(p[0] for p in rights) and right - 0.5 < max(p[0] for p in rights), f"{right}")
    check("corners", bottom == min(p[1] for p in rights), f"{bottom}")
    world = [float(v) for v in open("whole.tfw").read().split()]
    check("world file", world[4:] == [left + 0.25, top - 0.25], f"{world}")
    srs = osr.SpatialReference(wkt=gdal.Open("whole.tif").GetProjection())
    check("GeoTIFF system", srs.GetAuthorityCode(None) == str(EPSG), srs.GetAuthorityCode(None))
    prj = osr.SpatialReference(wkt=open("whole.prj").read())
    check(".prj", prj.IsSame(srs) == 1, open("whole.prj").read()[:80])

    # Coarse levels (_B at 1.0 for the 0.5 tiles, _C at 2.0, _F and past it at 20), and a
    # part of the set off its grid, widened to whole pixels.
    for pixel_size in ("1", "2", "16", "20"):
        render_and_compare(f"pixel size {pixel_size}", set_path, tiles, f"p{pixel_size}.tif",
                           ["--pixel-size", pixel_size])
    render_and_compare("part", set_path, tiles, "part.tif", ["--extent", "1010.3,4900.1,1100.2,4990.7"])
    (left, top), (right, bottom) = corners("part.tif")
    check("part corners", (left, top, right, bottom) == (1010.0, 5000.0 - 9.0, 1100.5, 4900.0),
          f"{(left, top, right, bottom)}")
    check("part pixels", np.array_equal(read_rgb("part.tif"),
                                        read_rgb("whole.tif")[18:200, 20:201]), "not the whole render's")

    # A tile of the image on top and a level file gone: drawn hatched, and counted as
    # the set check counts them.
    gone = [os.path.join(scratch, "s", "br1c1.tif"), os.path.join(scratch, "s", "ar1c1_C.tif")]
    for path in gone:
        os.remove(path)
    report = json.loads(run(["set", "check", "--json", set_path], expect=1).stdout)
    missing = sum(p["kind"] in ("missing-tile", "missing-level") for p in report["problems"])
    for name, args in (("missing tile", []), ("missing level", ["--pixel-size", "2"])):
        done = render_and_compare(name, set_path, tiles, "gone.tif", args, gone)
        check(name + " count", f"warning: {missing} tile or level files of the set are missing" in done.stderr,
              done.stderr)

if failures:
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
print("set render: ok")
