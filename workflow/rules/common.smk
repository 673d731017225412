# The campaign's runs, resolved from the config: every run named, its scans (reference
# first) as absolute paths, its settings and outputs with the campaign's defaults applied.
import math
import os
import re

from snakemake.utils import validate

validate(config, os.path.join(workflow.basedir, "config.schema.yaml"))

# Relative scan paths are read from the campaign config's folder, so that a config and
# its scans move together.
CONFIG_DIR = (
    os.path.dirname(workflow.overwrite_configfiles[0])
    if workflow.overwrite_configfiles
    else os.getcwd()
)
R = config["results"].rstrip("/") or "."
# The program: TRASTELVINOR_CLI (scripts/run passes the one it built), else the one on
# the PATH. It stays out of every job's params, so a new build does not rerun the campaign.
CLI = os.environ.get("TRASTELVINOR_CLI") or "trastelvinor-cli"
EXPORT_EXTENSIONS = {"text": "txt", "ply": "ply", "e57": "e57"}


def split_scan_name(name):
    """A scan name as path and '#K' suffix (FILE#K picks one scan of a file holding several;
    a file whose name really ends in #K is taken as it is)."""
    match = re.fullmatch(r"(.+)(#[0-9]+)", name)
    if match and not os.path.exists(os.path.join(CONFIG_DIR, name)):
        return match.group(1), match.group(2)
    return name, ""


def scan_file(name):
    """The file a scan is read from (what Snakemake watches)."""
    return os.path.normpath(os.path.join(CONFIG_DIR, split_scan_name(name)[0]))


def scan_path(name):
    """A scan as the command line takes it: an absolute path, with its '#K'."""
    return scan_file(name) + split_scan_name(name)[1]


def number_text(value):
    # YAML numbers arrive as Python numbers; their shortest text is what the user wrote
    # in all but odd cases (a string keeps every digit).
    return value if isinstance(value, str) else repr(value)


def merged(defaults, own):
    result = dict(defaults or {})
    result.update(own or {})
    return result


def make_run(name, scans, source, extra):
    settings = merged(config.get("settings"), source.get("settings"))
    outputs = merged(config.get("outputs"), source.get("outputs"))
    outputs.setdefault("export", "text")
    outputs.setdefault("maps", ["pnum"])
    own = source.get("outputs") or {}
    if own.get("export", outputs["export"]) != "text" and "layout" in own:
        raise ValueError(f"run {name}: a layout is for text exports only (export: {outputs['export']})")
    if outputs["export"] != "text":
        outputs.pop("layout", None)  # the campaign's default text layout
    run = {
        "name": name,
        "scans": [scan_path(s) for s in scans],
        "files": [scan_file(s) for s in scans],
        "settings": settings,
        "outputs": outputs,
        "split": source.get("split") if config["sector_jobs"] else None,
        "epochs": "",
        "reference_epoch": "",
    }
    run.update(extra)
    return run


def epoch_windows():
    epochs = config.get("epochs")
    if not epochs:
        return []
    entries = []
    for item in epochs["scans"]:
        scan = item if isinstance(item, str) else item["scan"]
        default_name = re.sub(r"[^A-Za-z0-9_.+-]", "_", os.path.splitext(os.path.basename(scan))[0])
        name = default_name if isinstance(item, str) else item.get("name", default_name)
        entries.append((name, scan))
    names = [n for n, _ in entries]
    if len(set(names)) != len(names):
        raise ValueError("epochs: two epochs have one name; give each a name of its own")
    k, step = epochs["window"], epochs.get("step", 1)
    if k > len(entries):
        raise ValueError(f"epochs: a window of {k} epochs needs at least {k} epochs ({len(entries)} given)")
    offset = (k - 1) // 2 if epochs.get("reference", "middle") == "middle" else 0
    runs = []
    for start in range(0, len(entries) - k + 1, step):
        window = entries[start : start + k]
        reference = window[offset]
        ordered = [reference] + window[:offset] + window[offset + 1 :]
        runs.append(
            make_run(
                epochs.get("prefix", "window-") + reference[0],
                [scan for _, scan in ordered],
                epochs,
                {"epochs": " ".join(n for n, _ in window), "reference_epoch": reference[0]},
            )
        )
    return runs


def all_runs():
    runs = [make_run(r["name"], r["scans"], r, {}) for r in config.get("runs", [])]
    runs += epoch_windows()
    seen = set()
    for run in runs:
        if run["name"] in seen:
            raise ValueError(f"two runs are named {run['name']}")
        seen.add(run["name"])
    if not runs:
        raise ValueError("the config names no run (runs or epochs)")
    return {run["name"]: run for run in runs}


RUNS = all_runs()
SECTOR_RUNS = [name for name, run in RUNS.items() if run["split"]]


def average_options(run):
    """The options of `average` (and of `plan`) that set how the run is done."""
    s, o = run["settings"], run["outputs"]
    args = []
    if s.get("xyzi"):
        args.append("--xyzi")
    if "format" in s:
        args += ["--format", s["format"]]
    if "station" in s:
        args += ["--station"] + [number_text(v) for v in s["station"]]
    for key in ("step_v", "step_hz", "max_dist_diff", "max_dist_corr"):
        if key in s:
            args += ["--" + key.replace("_", "-"), number_text(s[key])]
    if "decimal_separator" in s:
        args += ["--decimal-separator", s["decimal_separator"]]
    if s.get("strict"):
        args.append("--strict")
    if s.get("apply_pose"):
        args.append("--apply-pose")
    if "min_pnum" in s:
        args += ["--min-pnum", str(s["min_pnum"])]
    if o["export"] == "text":
        args += ["--layout", str(o.get("layout", 0))]
    return args


def map_options(run, value):
    args = ["--map-value", value]
    if "map_range" in run["outputs"]:
        args += ["--map-range"] + [number_text(v) for v in run["outputs"]["map_range"]]
    return args


def run_dir(name):
    return f"{R}/runs/{name}"


def export_path(name):
    return f"{run_dir(name)}/points.{EXPORT_EXTENSIONS[RUNS[name]['outputs']['export']]}"


def map_paths(name):
    maps = RUNS[name]["outputs"]["maps"]
    return [f"{run_dir(name)}/map.png"] + [f"{run_dir(name)}/map-{v}.png" for v in maps[1:]]


def run_outputs(name):
    return [export_path(name), f"{run_dir(name)}/protocol.txt"] + map_paths(name)


def quoted(args):
    import shlex

    return " ".join(shlex.quote(a) for a in args)


def regex_of(names):
    # A wildcard constraint that matches exactly these names (never, when there are none).
    return "|".join(re.escape(n) for n in names) if names else "(?!x)x"


def run_memory_mb(wc, input):
    """The memory of one run's job (SLURM's --mem): the config's mem_mb, else an estimate
    from the scans' sizes (every point held in memory with its results, a few times the
    bytes of a text scan), at least 1000 MB."""
    if "mem_mb" in config:
        return config["mem_mb"]
    size = sum(os.path.getsize(f) for f in input if os.path.exists(f))
    return max(1000, math.ceil(8 * size / 2**20) + 500)


def kind_of(name):
    return RUNS[name]["outputs"]["export"]


def runs_of_kind(kind, split):
    return [n for n, run in RUNS.items() if kind_of(n) == kind and bool(run["split"]) == split]


def run_command_args(name):
    """Everything a direct `average` call of this run gets but the file names."""
    run = RUNS[name]
    return average_options(run) + map_options(run, run["outputs"]["maps"][0])


def split_memory_mb(wc, input):
    """The plan and the merge ask for the memory of one sector job when the split names it
    (a size in bytes, K, M, G or T of 1024), else for the campaign's default."""
    size = RUNS[wc.run]["split"].get("job_memory")
    if not size:
        return run_memory_mb(wc, input) if "mem_mb" in config else 1000
    units = {"K": 2**10, "M": 2**20, "G": 2**30, "T": 2**40}
    number, unit = (size[:-1], size[-1]) if size[-1] in units else (size, "")
    return max(1000, math.ceil(float(number) * units.get(unit, 1) / 2**20))


def split_options(name):
    split = RUNS[name]["split"]
    if "job_memory" in split:
        return ["--job-memory", split["job_memory"]]
    return ["--sectors", str(split["sectors"])]


def sector_count(name):
    sectors = checkpoints.plan.get(run=name).output.sectors
    with open(sectors) as f:
        words = f.read().split()
    if len(words) != 2 or words[0] != "sectors" or not words[1].isdigit():
        raise ValueError(f"{sectors}: not a line 'sectors N'")
    return int(words[1])


def sector_markers(name):
    return [f"{R}/work/{name}/done/sector-{k}" for k in range(1, sector_count(name) + 1)]


def sector_memory_mb(wc, input):
    # The plan names the memory one sector job needs at most: SLURM gets that.
    plan_file = os.path.join(str(input.plan), "plan")
    if os.path.exists(plan_file):
        with open(plan_file) as f:
            for line in f:
                words = line.split()
                if len(words) == 2 and words[0] == "job-memory" and words[1].isdigit():
                    return max(1, math.ceil(int(words[1]) / 2**20))
    return 1000


def run_meta(name):
    run = RUNS[name]
    return {"name": name, "epochs": run["epochs"], "reference_epoch": run["reference_epoch"]}
