"""The Python module against the command line and the engine's promises: arrays in and out,
80-bit values, byte-identical exports, progress and cancel, errors and warnings, and the
interpreter lock released while the work runs."""

import os
import subprocess
import threading
import time
import warnings

import numpy as np
import pytest

import trastelvinor as tv

EXAMPLES = os.environ.get(
    "EXAMPLES_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
CLI = os.environ.get("TRASTELVINOR_CLI", "")
SCANS = [os.path.join(EXAMPLES, f"scan{k}.txt") for k in range(3)]
STEPS = dict(step_hz=0.05, step_v=0.05)


@pytest.fixture(scope="module")
def result():
    return tv.average(SCANS, xyzi=True, threads=2, **STEPS)


def run_cli(*args):
    if not CLI:
        pytest.skip("TRASTELVINOR_CLI is not set (run through ctest)")
    return subprocess.run([CLI, *args], capture_output=True, text=True, check=True)


# --- arrays in and out ---------------------------------------------------------------------


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.longdouble])
@pytest.mark.parametrize("columns", [3, 4])
def test_from_array_takes_every_float_type_and_shape(dtype, columns):
    a = np.array([[10, 0, 0, 7], [0, 10, 1, 9], [0, 0, 5, 3]], dtype=dtype)[:, :columns]
    scan = tv.Scan.from_array(a)
    p = scan.points
    assert p.dtype.names == ("X", "Y", "Z", "I", "D", "W", "Ze")
    assert p.dtype["X"] == np.longdouble and p.dtype["I"] == np.int32
    # The point on the vertical through the station has no direction: not used.
    assert len(scan) == 2 and scan.not_used == 1
    np.testing.assert_array_equal(p["X"], np.array([10, 0], dtype=np.longdouble))
    assert list(p["I"]) == ([7, 9] if columns == 4 else [0, 0])
    np.testing.assert_allclose(p["D"].astype(float), [10, np.sqrt(101)])
    np.testing.assert_allclose(p["W"].astype(float), [0, 100], atol=1e-12)  # gon, from the X axis


def test_from_array_refuses_wrong_shapes_and_types():
    with pytest.raises(ValueError, match=r"shape \(n, 3\) or \(n, 4\).*\(5, 2\)"):
        tv.Scan.from_array(np.zeros((5, 2)))
    with pytest.raises(ValueError, match=r"shape \(n, 3\) or \(n, 4\).*\(6,\)"):
        tv.Scan.from_array(np.zeros(6))
    with pytest.raises(TypeError, match="float array"):
        tv.Scan.from_array(np.array([["a", "b", "c"]]))
    with pytest.raises(ValueError, match="intensity must be an array of shape \\(2,\\)"):
        tv.Scan.from_array(np.ones((2, 3)), intensity=np.ones(3))
    with pytest.raises(ValueError, match="given twice"):
        tv.Scan.from_array(np.ones((2, 4)), intensity=np.ones(2))


def test_from_array_station_cells_and_intensity_rounding():
    a = np.array([[110.0, 200.0, 300.0], [100.0, 210.0, 300.5]])
    scan = tv.Scan.from_array(a, station=(100, 200, 300), intensity=[2.5, 3.5],
                              cells=[[0, 0], [0, 1]])
    p = scan.points
    # Kept relative to the station (as a LAS file read with a station), rounded half to even.
    np.testing.assert_array_equal(p["X"].astype(float), [10, 0])
    assert list(p["I"]) == [2, 4]
    assert scan.grid_steps is None or len(scan.grid_steps) == 2


def test_eighty_bit_values_survive_array_and_file():
    # 1 + 2**-60 is no double: float64 rounds it to 1.
    x = np.longdouble(1) + np.longdouble(2) ** -60
    assert np.float64(x) == 1.0 and x != 1
    scan = tv.Scan.from_array(np.array([[x, x, x]], dtype=np.longdouble))
    assert scan.points["X"][0] == x
    assert scan.points["Z"][0] == x


def test_file_values_keep_their_decimal_digits(tmp_path):
    # 20.0004 read by the engine is the 80-bit value nearest to it, not the double's.
    f = tmp_path / "one.txt"
    f.write_text("20.0004 9.5288 1.5953\n")
    p = tv.read_scan(f).points
    assert p["X"][0] == np.longdouble("20.0004")
    assert p["X"][0] != np.longdouble(20.0004)


def test_result_points_and_summary(result):
    p = result.points
    assert p.dtype.names == ("X", "Y", "Z", "sD", "sW", "sZe", "sX", "sY", "sZ", "sI", "I", "pnum")
    assert p.dtype["sD"] == np.longdouble
    reference = tv.read_scan(SCANS[0], xyzi=True)
    assert len(p) == len(reference)
    s = result.summary
    h = s["pnum_histogram"]
    assert len(h) == 4 and h.sum() == len(p) == s["points"]
    assert list(h) == [0] + [int((p["pnum"] == k).sum()) for k in (1, 2, 3)]
    assert abs(s["maximum"]["sD"] - p["sD"].max()) <= 1e-15 * p["sD"].max()
    assert s["maximum"]["pnum"] == p["pnum"].max()
    # The protocol holds the same histogram lines.
    for k in (1, 2, 3):
        assert f"\n{k}: {h[k]} " in result.protocol


def test_scans_from_arrays_average_like_their_files(result):
    scans = [tv.read_scan(f, xyzi=True) for f in SCANS]
    arrays = [tv.Scan.from_array(np.column_stack([s.points[c] for c in "XYZ"] +
                                                 [s.points["I"]]).astype(np.longdouble))
              for s in scans]
    again = tv.average(arrays, **STEPS)
    for name in result.points.dtype.names:
        np.testing.assert_array_equal(again.points[name], result.points[name])


# --- against the command line ----------------------------------------------------------------


@pytest.mark.parametrize("layout,ext,min_pnum", [(0, "txt", 0), (5, "txt", 2), ("ply", "ply", 0),
                                                 ("e57", "e57", 3)])
def test_export_is_byte_identical_to_the_command_line(result, tmp_path, layout, ext, min_pnum):
    ours = tmp_path / f"py.{ext}"
    theirs = tmp_path / f"cli.{ext}"
    result.export(ours, layout=layout, min_pnum=min_pnum)
    out = run_cli("average", "--xyzi", "--step-v", "0.05", "--step-hz", "0.05", "--quiet",
                  "--layout", str(layout), "--min-pnum", str(min_pnum), "-o", str(theirs),
                  *SCANS)
    assert ours.read_bytes() == theirs.read_bytes()
    assert result.protocol == out.stdout


def test_streamed_export_without_kept_points(result, tmp_path):
    streamed, kept = tmp_path / "streamed.txt", tmp_path / "kept.txt"
    r = tv.average(SCANS, xyzi=True, output=streamed, keep_points=False, **STEPS)
    result.export(kept)
    assert streamed.read_bytes() == kept.read_bytes()
    assert r.protocol == result.protocol
    with pytest.raises(ValueError, match="not kept"):
        r.points
    with pytest.raises(ValueError, match="not kept"):
        r.map_array()
    with pytest.raises(ValueError, match="would replace it"):
        tv.average(SCANS, xyzi=True, output=SCANS[2], **STEPS)
    with pytest.raises(ValueError, match="needs an output"):
        tv.average(SCANS, xyzi=True, keep_points=False, **STEPS)


def test_a_run_within_a_memory_limit_is_done_in_sectors_with_the_same_export(result, tmp_path):
    kept, limited = tmp_path / "kept.e57", tmp_path / "limited.e57"
    result.export(kept)
    work = tmp_path / "work"
    work.mkdir()
    r = tv.average(SCANS, xyzi=True, output=limited, keep_points=False, memory="1M",
                   work_dir=work, **STEPS)
    assert limited.read_bytes() == kept.read_bytes()
    assert r.protocol == result.protocol
    assert not any(work.iterdir())
    with pytest.raises(ValueError, match="done in sectors"):
        tv.average(SCANS, xyzi=True, memory=1000, **STEPS)
    with pytest.raises(ValueError, match="memory must be a size"):
        tv.average(SCANS, xyzi=True, memory="lots", **STEPS)


def test_map_png_matches_the_command_line_and_the_array(result, tmp_path):
    ours, theirs = tmp_path / "py.png", tmp_path / "cli.png"
    result.map(ours, value="sD")
    run_cli("average", "--xyzi", "--step-v", "0.05", "--step-hz", "0.05", "--quiet",
            "-o", str(tmp_path / "x.txt"), "--map", str(theirs), "--map-value", "sD", *SCANS)
    assert ours.read_bytes() == theirs.read_bytes()
    m = result.map_array("pnum")
    assert m.ndim == 2 and m.dtype == np.float32
    filled = m[~np.isnan(m)]
    assert 0 < filled.size < m.size
    # Every cell shows the smallest pnum of its points: a pnum the result holds.
    assert set(np.unique(filled)) <= set(np.unique(result.points["pnum"]).astype(np.float32))


def test_angle_steps_match_the_command_line():
    found = tv.angle_steps(SCANS, xyzi=True, points=10)
    out = run_cli("angle-steps", "--xyzi", "--points", "10", "--quiet", *SCANS)
    assert out.stdout.startswith(found.report)
    step_v, step_hz = found.steps
    assert isinstance(step_v, np.longdouble) and 0 < step_v < 1 and 0 < step_hz < 1


# --- errors and warnings ---------------------------------------------------------------------


def test_read_errors_are_os_errors_with_path_and_reason(tmp_path):
    missing = tmp_path / "none.txt"
    with pytest.raises(tv.ScanReadError) as e:
        tv.read_scan(missing)
    assert isinstance(e.value, OSError)
    assert e.value.path == str(missing) and e.value.reason == "no such file"
    with pytest.raises(tv.ScanReadError) as e:
        tv.average([SCANS[0], str(missing)], **STEPS)
    assert e.value.path == str(missing)
    bad = tmp_path / "bad.e57"
    bad.write_bytes(b"ASTM-E57" + b"\0" * 40)
    with pytest.raises(tv.ScanReadError) as e:
        tv.read_scan(bad)
    assert e.value.path == str(bad) and e.value.reason


def test_export_errors_name_the_file(result, tmp_path):
    target = tmp_path / "no-such-folder" / "out.txt"
    with pytest.raises(tv.FileError) as e:
        result.export(target)
    assert isinstance(e.value, OSError) and e.value.path == str(target) and e.value.reason
    with pytest.raises(ValueError, match="would replace it"):
        result.export(SCANS[1])


def test_settings_are_checked():
    with pytest.raises(ValueError, match="step_v must be greater than 0"):
        tv.average(SCANS, step_hz=0.05, step_v=0)
    with pytest.raises(ValueError, match="threads"):
        tv.average(SCANS, threads=0, **STEPS)
    with pytest.raises(TypeError, match="all paths or all Scan"):
        tv.average([SCANS[0], tv.read_scan(SCANS[1], xyzi=True)], **STEPS)


def test_warnings_go_through_the_warnings_module(tmp_path):
    f = tmp_path / "odd.txt"
    f.write_text("x y z\n20.0004 9.5288 1.5953\n20,0021 9.5296 1.5780\n--1.5 2 3\n"
                 "4e10 1 1\n")
    with pytest.warns(tv.ScanWarning, match="odd.txt") as caught:
        scan = tv.read_scan(f)
    kinds = {w[0] for w in scan.warnings}
    assert {"letters", "malformed_numbers"} <= kinds
    assert "unknown" not in kinds
    assert all(w[2] >= 1 for w in scan.warnings)
    assert len(caught) == len(scan.warnings)
    with warnings.catch_warnings():
        warnings.simplefilter("error", tv.ScanWarning)
        with pytest.raises(tv.ScanWarning):
            tv.read_scan(f)


def test_few_partners_warns():
    with pytest.warns(tv.ScanWarning, match="partner"):
        tv.average(SCANS, xyzi=True, step_hz=0.00001, step_v=0.00001)


# --- progress, cancel and the interpreter lock ------------------------------------------------


def big_scans(n=300_000):
    # A regular grid of directions seen three times with a little noise.
    rng = np.random.default_rng(1)
    k = np.arange(n)
    w = (k % 1000) * 0.001
    ze = 0.7 + (k // 1000) * 0.001
    d = 20 + np.sin(k * 0.01)
    xyz = np.column_stack([d * np.sin(ze) * np.cos(w), d * np.sin(ze) * np.sin(w), d * np.cos(ze)])
    return [tv.Scan.from_array(xyz + rng.normal(0, 0.001, xyz.shape)) for _ in range(3)]


@pytest.fixture(scope="module")
def big():
    return big_scans()


def test_progress_is_called_and_the_lock_is_released(big):
    calls = []
    ticks = [0]
    stop = threading.Event()

    def other():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.001)

    t = threading.Thread(target=other)
    t.start()
    try:
        r = tv.average(big, step_hz=0.0637, step_v=0.0637, threads=1,
                       progress=lambda f, s: calls.append((f, s)))
    finally:
        stop.set()
        t.join()
    assert len(r.points) == len(big[0])
    # The other thread ran while the work did (the run takes far longer than a tick).
    assert ticks[0] > 20
    assert calls and any(s == "Averaging" for _, s in calls)
    fractions = [f for f, s in calls if s == "Averaging" and f is not None]
    assert all(0 <= f <= 1 for f in fractions)


def test_a_raising_callback_cancels_and_leaves_the_export(big, tmp_path):
    class Stop(Exception):
        pass

    def progress(fraction, status):
        if status == "Averaging":
            raise Stop()

    started = time.monotonic()
    with pytest.raises(Stop):
        tv.average(big, step_hz=0.0637, step_v=0.0637, threads=1, progress=progress)
    assert time.monotonic() - started < 30

    r = tv.average(SCANS, xyzi=True, **STEPS)
    target = tmp_path / "out.txt"
    target.write_text("earlier\n")

    def stop_export(fraction, status):
        raise Stop()

    # The export is small: it may end before the first poll; either way the file is whole.
    try:
        r.export(target, progress=stop_export)
    except Stop:
        assert target.read_text() == "earlier\n"
    else:
        assert target.read_text() != "earlier\n"


def test_keyboard_interrupt_cancels(big):
    import _thread

    # Ctrl-C as Python sees it, sent while the run is under way (a timer could fire after a
    # fast machine has finished the run already).
    def ctrl_c(fraction, status):
        if status == "Averaging":
            _thread.interrupt_main()

    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        tv.average(big, step_hz=0.0637, step_v=0.0637, threads=1, progress=ctrl_c)
    assert time.monotonic() - started < 30
    # The module works on after it.
    assert len(tv.average(SCANS, xyzi=True, **STEPS).points) > 0
