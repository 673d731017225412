#!/usr/bin/env python3
"""Times `average` and the export from Python, as the command line runs them:

    PYTHONPATH=build/python /usr/bin/time -v python3 bench/python/bench_average.py \\
        --step-hz 0.05 --step-v 0.05 -o out.txt sim0.txt sim1.txt sim2.txt
    /usr/bin/time -v build/trastelvinor-cli average --xyzi --quiet --timings \\
        --step-hz 0.05 --step-v 0.05 -o out.txt sim0.txt sim1.txt sim2.txt

Prints the wall time of average (load, grids, run) and of the export, and the peak
resident memory of the process."""
import argparse
import resource
import sys
import time

import trastelvinor as tv

parser = argparse.ArgumentParser()
parser.add_argument("--step-hz", default="0.005")
parser.add_argument("--step-v", default="0.005")
parser.add_argument("--threads", type=int, default=None)
parser.add_argument("--stream", action="store_true",
                    help="write the export as the run goes and keep no points, as the command line")
parser.add_argument("--points", action="store_true", help="also time Result.points (one copy)")
parser.add_argument("-o", "--output", required=True)
parser.add_argument("scans", nargs="+")
args = parser.parse_args()

def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime, u.ru_stime


c0 = cpu()
start = time.perf_counter()
if args.stream:
    result = tv.average(args.scans, xyzi=True, step_hz=args.step_hz, step_v=args.step_v,
                        threads=args.threads, output=args.output, keep_points=False)
else:
    result = tv.average(args.scans, xyzi=True, step_hz=args.step_hz, step_v=args.step_v,
                        threads=args.threads)
averaged = time.perf_counter()
c1 = cpu()
if not args.stream:
    result.export(args.output)
exported = time.perf_counter()
c2 = cpu()


def stage(name, wall, a, b):
    print(f"{name}: {wall:.3f} s (cpu user {b[0] - a[0]:.3f} s, sys {b[1] - a[1]:.3f} s)",
          file=sys.stderr)


stage("average", averaged - start, c0, c1)
stage("export", exported - averaged, c1, c2)
stage("average and export", exported - start, c0, c2)
if args.points and not args.stream:
    t = time.perf_counter()
    points = result.points
    print(f"points ({len(points)} x {points.dtype.itemsize} B): {time.perf_counter() - t:.3f} s",
          file=sys.stderr)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"peak resident memory: {peak:.0f} MiB", file=sys.stderr)
