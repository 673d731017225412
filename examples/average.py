#!/usr/bin/env python3
"""Averages the three example scans with the Python module and shows the map of the run and
the pnum histogram with matplotlib; without a display the picture goes to average.png.

    PYTHONPATH=build/python python3 examples/average.py [--out DIR]
"""
import argparse
import os
import sys

import numpy as np

import trastelvinor as tv

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--out", default=".", help="folder of averaged.txt and average.png")
args = parser.parse_args()

import matplotlib  # noqa: E402

headless = not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY")
if headless:
    matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

scans = [os.path.join(here, f"scan{k}.txt") for k in range(3)]


def show_progress(fraction, status):
    text = status if fraction is None else f"{status} {fraction:4.0%}"
    print(f"\r{text:<40}", end="", file=sys.stderr, flush=True)


# The example scans hold X Y Z I and were measured in steps of 0.05 gon.
result = tv.average(scans, xyzi=True, step_hz=0.05, step_v=0.05, progress=show_progress)
print(file=sys.stderr)
print(result.protocol, end="")
result.export(os.path.join(args.out, "averaged.txt"))

points = result.points  # X Y Z sD ... as np.longdouble, I and pnum as int32
print(f"{len(points)} points, median sD {np.median(points['sD'].astype(float)) * 1000:.2f} mm")

value = "sD"
cells = result.map_array(value)  # rows: zenith angle down, columns: direction across
w0, ze0, dw, dze = result.map_frame(value)
extent = [w0, w0 + dw * cells.shape[1], ze0 + dze * cells.shape[0], ze0]
histogram = result.summary["pnum_histogram"]

figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4.5))
picture = left.imshow(cells * 1000, extent=extent, aspect="auto", cmap="viridis",
                      vmin=np.nanpercentile(cells, 1) * 1000, vmax=np.nanpercentile(cells, 99) * 1000)
left.set_xlabel("W [gon]")
left.set_ylabel("Ze [gon]")
left.set_title(f"{value} of the averaged points")
figure.colorbar(picture, ax=left, label=f"{value} [mm]")
counts = histogram[1:]
right.bar(np.arange(1, len(histogram)), counts)
right.set_xticks(np.arange(1, len(histogram)))
right.set_xlabel("pnum (points averaged)")
right.set_ylabel("reference points")
right.set_title("pnum histogram")
figure.tight_layout()
if headless:
    target = os.path.join(args.out, "average.png")
    figure.savefig(target, dpi=100)
    print(f"no display: the picture is in {target}")
else:
    plt.show()
