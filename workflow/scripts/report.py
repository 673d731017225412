"""The campaign's summary: the protocols read into one CSV table, plots over the runs and
one HTML page that shows them with the maps. Used by the workflow's rules; runs with
Debian's python3 and matplotlib."""
import csv
import html
import os
import re

ACCURACY_ROWS = ("max", "min", "average", "harmean")


class ProtocolError(ValueError):
    pass


def parse_protocol(text, path="protocol"):
    """The numbers of a run's protocol: the loaded files' point counts, the accuracy lines
    (as printed) and the pnum histogram. Read by position, not by caption, so that every
    language of the program's texts reads alike."""
    lines = text.splitlines()
    numbered = [re.fullmatch(r"\s+\S[^:]*:\s*([0-9]+)\s*", line) for line in lines]
    first = next((i for i, m in enumerate(numbered) if m), None)
    if first is None:
        raise ProtocolError(f"{path}: no count of loaded files")
    count = int(numbered[first].group(1))
    files = []
    i = first + 1
    while len(files) < count:
        while i < len(lines) and not lines[i].strip():
            i += 1
        if i + 2 >= len(lines) or not numbered[i + 1] or not numbered[i + 2]:
            raise ProtocolError(f"{path}: the loaded files end before {count} files")
        files.append(
            {
                "name": lines[i].strip(),
                "points": int(numbered[i + 1].group(1)),
                "not_used": int(numbered[i + 2].group(1)),
            }
        )
        i += 3
    header = next((j for j in range(i, len(lines)) if lines[j].split()[:1] == ["sX/m"]), None)
    if header is None or header + len(ACCURACY_ROWS) >= len(lines):
        raise ProtocolError(f"{path}: no accuracy table")
    quantities = [word.split("/")[0] for word in lines[header].split()]
    accuracy = {}
    for row, line in zip(ACCURACY_ROWS, lines[header + 1 : header + 1 + len(ACCURACY_ROWS)]):
        values = line.split()[1:]
        if len(values) != len(quantities):
            raise ProtocolError(f"{path}: an accuracy line without {len(quantities)} numbers: {line!r}")
        for quantity, value in zip(quantities, values):
            accuracy[f"{quantity}_{row}"] = value
    histogram = {}
    for line in lines[header + 1 + len(ACCURACY_ROWS) :]:
        m = re.fullmatch(r"([0-9]+): ([0-9]+) ([0-9.,]+)%", line.strip())
        if m:
            histogram[int(m.group(1))] = (int(m.group(2)), m.group(3))
    if not histogram:
        raise ProtocolError(f"{path}: no pnum histogram")
    return {"files": files, "accuracy": accuracy, "histogram": histogram, "quantities": quantities}


def summary_columns(max_pnum, quantities):
    columns = ["run", "epochs", "reference_epoch", "reference", "scans", "reference_points",
               "points", "not_used", "averaged"]
    columns += [f"pnum_{n}" for n in range(1, max_pnum + 1)]
    columns += [f"share_pnum_{n}" for n in range(1, max_pnum + 1)]
    columns += [f"{q}_{row}" for q in quantities for row in ACCURACY_ROWS]
    return columns


def write_summary(runs, protocols, out_path):
    """One row per run. `runs` are dicts with name, epochs and reference_epoch, in the
    order of `protocols` (their protocol files)."""
    rows, max_pnum, quantities = [], 1, []
    for run, path in zip(runs, protocols):
        with open(path, encoding="utf-8") as f:
            parsed = parse_protocol(f.read(), path)
        quantities = quantities or parsed["quantities"]
        max_pnum = max(max_pnum, len(parsed["files"]), max(parsed["histogram"]))
        files = parsed["files"]
        row = {
            "run": run["name"],
            "epochs": run["epochs"],
            "reference_epoch": run["reference_epoch"],
            "reference": files[0]["name"],
            "scans": len(files),
            "reference_points": files[0]["points"],
            "points": sum(f["points"] for f in files),
            "not_used": sum(f["not_used"] for f in files),
            "averaged": sum(count for count, _ in parsed["histogram"].values()),
        }
        for n, (count, share) in parsed["histogram"].items():
            row[f"pnum_{n}"] = count
            row[f"share_pnum_{n}"] = share
        for n in range(1, len(files) + 1):
            row.setdefault(f"pnum_{n}", 0)
            row.setdefault(f"share_pnum_{n}", "0.000")
        row.update(parsed["accuracy"])
        rows.append(row)
    tmp = out_path + ".part"
    with open(tmp, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=summary_columns(max_pnum, quantities), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    os.replace(tmp, out_path)


def read_summary(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def run_label(row):
    return row["reference_epoch"] or row["run"]


def write_plots(summary_path, pnum_plot, sd_plot):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import MaxNLocator

    rows = read_summary(summary_path)
    labels = [run_label(r) for r in rows]
    x = list(range(len(rows)))
    width = max(6.0, min(16.0, 0.45 * len(rows)))

    def finish(fig, ax, ylabel, path):
        ax.set_ylabel(ylabel)
        ax.set_xlabel("run (reference epoch)" if any(r["reference_epoch"] for r in rows) else "run")
        ax.set_xticks(x)
        ax.set_xticklabels(labels, rotation=60, ha="right", fontsize=8)
        if len(rows) > 40:
            ax.xaxis.set_major_locator(MaxNLocator(40, integer=True))
        ax.grid(axis="y", alpha=0.3)
        fig.tight_layout()
        fig.savefig(path + ".part.png", dpi=100, metadata={"Software": None})
        plt.close(fig)
        os.replace(path + ".part.png", path)

    # The share of the points averaged from every scan of their run (pnum = n, n the
    # run's number of scans): where it drops, scans stopped finding each other.
    fig, ax = plt.subplots(figsize=(width, 4.5))
    full = [float((r[f"share_pnum_{r['scans']}"] or "0").replace(",", ".")) for r in rows]
    ax.plot(x, full, marker="o")
    ax.set_title("Share of the points with pnum = n (n: the run's number of scans)")
    finish(fig, ax, "share of the averaged points / %", pnum_plot)

    fig, ax = plt.subplots(figsize=(width, 4.5))
    ax.plot(x, [float(r["sD_average"].replace(",", ".")) * 1000 for r in rows], marker="o")
    ax.set_title("Mean sD per run")
    finish(fig, ax, "mean sD / mm", sd_plot)


def write_page(summary_path, plots, runs, out_path):
    """The campaign on one page: the table, the plots and every run's maps, with links to
    its export and protocol. Paths are relative to the page's folder."""
    base = os.path.dirname(os.path.abspath(out_path))
    rel = lambda p: html.escape(os.path.relpath(os.path.abspath(p), base))
    rows = read_summary(summary_path)
    columns = ["run", "epochs", "reference", "scans", "points", "averaged"]
    columns += [c for c in rows[0] if c.startswith("share_pnum_")]
    columns += ["sD_average", "sW_average", "sZe_average"]
    out = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8"><title>Campaign summary</title>',
        "<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;"
        "font-size:90%}td,th{border:1px solid #bbb;padding:2px 6px;text-align:right}"
        "td:first-child,th{text-align:left}img{max-width:100%}.maps{display:flex;"
        "flex-wrap:wrap;gap:12px}.maps figure{margin:0}</style></head><body>",
        f"<h1>Campaign summary: {len(rows)} runs</h1>",
        f'<p>The table as CSV: <a href="{rel(summary_path)}">{html.escape(os.path.basename(summary_path))}</a>'
        " (sX, sY, sZ, sD in m; sW, sZe in gon; shares in %).</p>",
        "<h2>Over the runs</h2>",
    ]
    out += [f'<p><img src="{rel(p)}" alt="{html.escape(os.path.basename(p))}"></p>' for p in plots]
    out.append("<h2>Runs</h2><table><tr>" + "".join(f"<th>{html.escape(c)}</th>" for c in columns) + "</tr>")
    for r in rows:
        cells = [f'<a href="#run-{html.escape(r["run"])}">{html.escape(r["run"])}</a>']
        cells += [html.escape(r.get(c) or "") for c in columns[1:]]
        out.append("<tr>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>")
    out.append("</table>")
    for run in runs:
        out.append(f'<h3 id="run-{html.escape(run["name"])}">{html.escape(run["name"])}</h3>')
        out.append(
            f'<p><a href="{rel(run["protocol"])}">protocol</a> · '
            f'<a href="{rel(run["export"])}">export</a></p><div class="maps">'
        )
        for value, path in run["maps"]:
            out.append(
                f'<figure><img loading="lazy" src="{rel(path)}" alt="{html.escape(value)} map">'
                f"<figcaption>{html.escape(value)}</figcaption></figure>"
            )
        out.append("</div>")
    out.append("</body></html>")
    with open(out_path + ".part", "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    os.replace(out_path + ".part", out_path)
