"""The campaign workflow run by Snakemake on this machine: the example campaign's outputs
against direct `trastelvinor-cli average` runs, resuming, and configs it refuses.
TRASTELVINOR_CLI names the program under test."""
import csv
import os
import re
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SNAKEFILE = os.path.join(ROOT, "workflow", "Snakefile")
EXAMPLE = os.path.join(ROOT, "workflow", "config", "example.yaml")
CLI = os.environ.get("TRASTELVINOR_CLI", os.path.join(ROOT, "build", "trastelvinor-cli"))
EX = os.path.join(ROOT, "examples")
EP = os.path.join(EX, "epochs")
SETTINGS = ["--xyzi", "--step-v", "0.05", "--step-hz", "0.05"]

# The example config's runs as one would type them: settings, export, the map values and
# the scans, the reference first (a window's middle epoch).
DIRECT_RUNS = {
    "examples": (SETTINGS, "txt", ["pnum", "sD"], [f"{EX}/scan{i}.txt" for i in (0, 1, 2)]),
    "examples-ref1": (
        SETTINGS + ["--max-dist-corr", "0.01"],
        "ply",
        ["sD"],
        [f"{EX}/scan{i}.txt" for i in (1, 0, 2)],
    ),
}
for ref in (2, 3, 4, 5):
    DIRECT_RUNS[f"window-2026-06-01T{ref + 5:02d}"] = (
        SETTINGS,
        "txt",
        ["sD"],
        [f"{EP}/epoch{i}.txt" for i in (ref, ref - 1, ref + 1)],
    )


def snakemake(workdir, *args, config=EXAMPLE, check=True):
    env = dict(os.environ, TRASTELVINOR_CLI=CLI, MPLBACKEND="Agg")
    result = subprocess.run(
        ["snakemake", "--snakefile", SNAKEFILE, "--configfile", config, "--cores", "2", *args],
        cwd=workdir,
        env=env,
        capture_output=True,
        text=True,
    )
    if check and result.returncode != 0:
        pytest.fail(f"snakemake failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


def jobs_run(result):
    """The jobs of an invocation by rule, from Snakemake's job table."""
    text = result.stdout + result.stderr
    if "Nothing to be done" in text:
        return {}
    table = text.split("Job stats:", 1)[1].split("\n\n", 1)[0]
    counts = {}
    for line in table.splitlines()[3:]:
        words = line.split()
        if len(words) == 4 and words[0] != "total":
            counts[words[0]] = int(words[1])
    return counts


@pytest.fixture(scope="module")
def campaign(tmp_path_factory):
    if shutil.which("snakemake") is None:
        pytest.fail("snakemake is missing (scripts/setup installs it)")
    if not os.access(CLI, os.X_OK):
        pytest.fail(f"{CLI}: the program is not built")
    workdir = tmp_path_factory.mktemp("campaign")
    snakemake(workdir)
    return workdir


@pytest.fixture(scope="module")
def direct(tmp_path_factory):
    """Every run of the example campaign done by a direct call of the program."""
    out = tmp_path_factory.mktemp("direct")
    for name, (settings, ext, maps, scans) in DIRECT_RUNS.items():
        folder = out / name
        folder.mkdir()
        for i, value in enumerate(maps):
            export = folder / (f"points.{ext}" if i == 0 else f"scratch-{value}.{ext}")
            map_file = folder / ("map.png" if i == 0 else f"map-{value}.png")
            args = [CLI, "average", "--quiet", *settings, "-o", str(export), "--map", str(map_file)]
            args += ["--map-value", value, *scans]
            result = subprocess.run(args, capture_output=True)
            assert result.returncode == 0, result.stderr.decode()
            if i == 0:
                (folder / "protocol.txt").write_bytes(result.stdout)
            else:
                export.unlink()
    return out


def test_every_output_of_the_example_campaign_equals_a_direct_run(campaign, direct):
    runs = campaign / "results" / "runs"
    assert sorted(os.listdir(runs)) == sorted(DIRECT_RUNS)
    for name in DIRECT_RUNS:
        expected = sorted(os.listdir(direct / name))
        assert sorted(os.listdir(runs / name)) == expected, name
        for file in expected:
            assert (runs / name / file).read_bytes() == (direct / name / file).read_bytes(), f"{name}/{file}"
    # Of a run in sector jobs only its sector count stays (a rerun reads it): the job
    # folder with the shards and the results is gone.
    work = campaign / "results" / "work"
    left = sorted(str(p.relative_to(work)) for p in work.rglob("*") if p.is_file()) if work.exists() else []
    assert left == ["examples/sectors.txt"], f"scratch files were left behind: {left}"


def test_the_summary_holds_each_runs_protocol_numbers(campaign, direct):
    with open(campaign / "results" / "summary.csv", newline="") as f:
        rows = {row["run"]: row for row in csv.DictReader(f)}
    assert list(rows) == list(DIRECT_RUNS)
    for name, row in rows.items():
        protocol = (direct / name / "protocol.txt").read_text()
        counts = [int(n) for n in re.findall(r"point count\s*:\s*(\d+)", protocol)]
        assert (int(row["scans"]), int(row["reference_points"]), int(row["points"])) == (
            len(counts),
            counts[0],
            sum(counts),
        ), name
        for n, count, share in re.findall(r"^(\d+): (\d+) ([\d.]+)%$", protocol, re.M):
            assert (row[f"pnum_{n}"], row[f"share_pnum_{n}"]) == (count, share), name
        average = re.search(r"^Average (.*)$", protocol, re.M).group(1).split()
        assert [row[f"{q}_average"] for q in ("sX", "sY", "sZ", "sD", "sW", "sZe", "pnum")] == average
    window = rows["window-2026-06-01T08"]
    assert (window["epochs"], window["reference_epoch"], window["reference"]) == (
        "2026-06-01T07 2026-06-01T08 2026-06-01T09",
        "2026-06-01T08",
        "epoch3.txt",
    )


def test_the_page_shows_the_plots_and_every_map(campaign):
    page = (campaign / "results" / "index.html").read_text()
    images = re.findall(r'<img[^>]* src="([^"]+)"', page)
    assert "plots/pnum-share.png" in images and "plots/mean-sD.png" in images
    assert "runs/examples/map-sD.png" in images and "runs/window-2026-06-01T10/map.png" in images
    for image in images:
        with open(campaign / "results" / image, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n", image


def test_a_second_invocation_does_nothing_and_a_deleted_output_reruns_only_its_job(campaign):
    assert jobs_run(snakemake(campaign)) == {}
    results = campaign / "results"
    before = {p: p.stat().st_mtime_ns for p in results.rglob("*") if p.is_file()}
    (results / "runs" / "examples" / "map-sD.png").unlink()
    assert jobs_run(snakemake(campaign)) == {"map": 1, "all": 1}
    after = {p: p.stat().st_mtime_ns for p in results.rglob("*") if p.is_file()}
    changed = sorted(str(p.relative_to(results)) for p in after if before.get(p) != after[p])
    assert [c for c in changed if not c.startswith("logs/")] == ["runs/examples/map-sD.png"]
    assert jobs_run(snakemake(campaign)) == {}


def write_config(path, text):
    path.write_text(text.replace("EP", EP))
    return str(path)


EPOCHS = "".join(f"    - EP/epoch{i}.txt\n" for i in range(1, 7))


@pytest.mark.parametrize(
    "window, reference, expected_first_window",
    [
        (3, "middle", ["epoch2", "epoch1", "epoch3"]),
        (4, "middle", ["epoch2", "epoch1", "epoch3", "epoch4"]),  # the earlier middle
        (4, "first", ["epoch1", "epoch2", "epoch3", "epoch4"]),
    ],
)
def test_windows_take_their_reference_first(tmp_path, window, reference, expected_first_window):
    config = write_config(
        tmp_path / "c.yaml",
        f"settings: {{xyzi: true}}\nepochs:\n  window: {window}\n  step: 2\n"
        f"  reference: {reference}\n  scans:\n{EPOCHS}",
    )
    result = snakemake(tmp_path, "-n", "--printshellcmds", config=config)
    commands = [l for l in result.stdout.splitlines() if " average " in l and "--map-value pnum" in l]
    scans = [re.findall(r"epoch(\d)\.txt", c) for c in commands]
    assert len(scans) == len(range(0, 6 - window + 1, 2))
    first = min(scans, key=lambda s: sorted(s))
    assert ["epoch" + s for s in first] == expected_first_window


@pytest.mark.parametrize(
    "text, message",
    [
        ("epochs:\n  window: 7\n  scans:\n" + EPOCHS, "needs at least 7 epochs"),
        ("epochs:\n  window: 3\n  reference: last\n  scans:\n" + EPOCHS, "'last' is not one of"),
        ("runs:\n  - {name: a, scans: [EP/epoch1.txt]}\n", "is too short"),
        ("runs:\n  - {name: a, scans: [EP/epoch1.txt, EP/epoch2.txt]}\n"
         "  - {name: a, scans: [EP/epoch3.txt, EP/epoch4.txt]}\n", "two runs are named a"),
        ("runs:\n  - {name: a, scans: [EP/epoch1.txt, EP/epoch2.txt], outputs: {export: ply, layout: 3}}\n",
         "a layout is for text exports only"),
        ("runs:\n  - {name: a, scans: [EP/epoch1.txt, EP/nowhere.txt]}\n", "nowhere.txt"),
    ],
)
def test_a_faulty_config_is_refused_with_its_reason(tmp_path, text, message):
    result = snakemake(tmp_path, "-n", config=write_config(tmp_path / "c.yaml", text), check=False)
    assert result.returncode != 0
    assert message in result.stdout + result.stderr


def test_with_sector_jobs_on_a_run_with_a_split_is_planned(tmp_path):
    text = open(EXAMPLE).read().replace("sector_jobs: false", "sector_jobs: true")
    config = tmp_path / "c.yaml"
    config.write_text(text.replace("../../examples", EX))
    counts = jobs_run(snakemake(tmp_path, "-n", config=str(config)))
    assert counts["plan"] == 1 and counts["average_text"] == 4 and counts["average_ply"] == 1
    assert "merge_text" in counts


def test_a_failed_run_leaves_nothing_and_a_rerun_does_only_what_is_missing(tmp_path):
    broken = tmp_path / "broken.txt"
    broken.write_text("not a scan\n")
    config = write_config(
        tmp_path / "c.yaml",
        "settings: {xyzi: true, strict: true, step_v: '0.05', step_hz: '0.05'}\nruns:\n"
        "  - {name: good, scans: [EP/epoch1.txt, EP/epoch2.txt]}\n"
        f"  - {{name: bad, scans: [EP/epoch3.txt, {broken}]}}\n",
    )
    first = snakemake(tmp_path, "--keep-going", config=config, check=False)
    assert first.returncode != 0
    results = tmp_path / "results"
    assert sorted(os.listdir(results / "runs" / "good")) == ["map.png", "points.txt", "protocol.txt"]
    bad = results / "runs" / "bad"
    assert not bad.exists() or os.listdir(bad) == [], "a failed run left files behind"
    assert "broken.txt" in (results / "logs" / "bad" / "average.log").read_text()
    good = {p: p.stat().st_mtime_ns for p in (results / "runs" / "good").iterdir()}
    shutil.copy(os.path.join(EP, "epoch4.txt"), broken)
    second = snakemake(tmp_path, config=config)
    assert jobs_run(second) == {"average_text": 1, "summary": 1, "plots": 1, "page": 1, "all": 1}
    assert {p: p.stat().st_mtime_ns for p in good} == good, "the good run was done again"
    assert sorted(os.listdir(bad)) == ["map.png", "points.txt", "protocol.txt"]
