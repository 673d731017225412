# The campaign's outputs over all runs: the summary table, its plots and the page.
import sys

sys.path.insert(0, os.path.join(workflow.basedir, "scripts"))
import report

RUN_ORDER = list(RUNS)


# Light work over small files: done by the process that drives the campaign.
localrules: all, summary, plots, page


rule summary:
    input:
        [f"{run_dir(n)}/protocol.txt" for n in RUN_ORDER],
    output:
        f"{R}/summary.csv",
    params:
        runs=[run_meta(n) for n in RUN_ORDER],
    run:
        report.write_summary(params.runs, list(input), output[0])


rule plots:
    input:
        f"{R}/summary.csv",
    output:
        pnum=f"{R}/plots/pnum-share.png",
        sd=f"{R}/plots/mean-sD.png",
    run:
        report.write_plots(input[0], output.pnum, output.sd)


# The page links every run's files; their bytes do not change it, so it waits for the
# summary only (made after every run's main job) and a map made again leaves it be.
rule page:
    input:
        summary=f"{R}/summary.csv",
        plots=rules.plots.output,
    output:
        f"{R}/index.html",
    params:
        runs=[
            {
                "name": n,
                "protocol": f"{run_dir(n)}/protocol.txt",
                "export": export_path(n),
                "maps": list(zip(RUNS[n]["outputs"]["maps"], map_paths(n))),
            }
            for n in RUN_ORDER
        ],
    run:
        report.write_page(input.summary, list(input.plots), params.runs, output[0])
