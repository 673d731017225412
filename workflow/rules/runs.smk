# One run: its export, its protocol (what `average` prints) and its maps. A run is one
# `average` job, or, for a big run with a split, a plan, one job per sector and a merge.
RUN_LOGS = f"{R}/logs"


for kind, ext in EXPORT_EXTENSIONS.items():

    # A run of one job. The protocol appears only once the program has succeeded (a
    # failed job leaves none), and the program replaces the export and the map together.
    rule:
        name:
            f"average_{kind}"
        wildcard_constraints:
            run=regex_of(runs_of_kind(kind, False)),
        input:
            lambda wc: RUNS[wc.run]["files"],
        output:
            export=f"{R}/runs/{{run}}/points.{ext}",
            protocol=f"{R}/runs/{{run}}/protocol.txt",
            map=f"{R}/runs/{{run}}/map.png",
        params:
            args=lambda wc: quoted(run_command_args(wc.run)),
            scans=lambda wc: quoted(RUNS[wc.run]["scans"]),
        log:
            f"{RUN_LOGS}/{{run}}/average.log",
        threads: config["threads"]
        resources:
            mem_mb=run_memory_mb,
            runtime=config["runtime"],
        shell:
            "{CLI:q} average --quiet --threads {threads} {params.args} -o {output.export:q}"
            " --map {output.map:q} {params.scans} > {output.protocol:q}.part 2> {log:q}"
            " || {{ rm -f {output.protocol:q}.part; exit 1; }}; mv {output.protocol:q}.part {output.protocol:q}"

    # A big run's last step: the protocol, the export and the map named at plan time.
    rule:
        name:
            f"merge_{kind}"
        wildcard_constraints:
            run=regex_of(runs_of_kind(kind, True)),
        input:
            plan=f"{R}/work/{{run}}/plan",
            sectors=lambda wc: sector_markers(wc.run),
        output:
            export=f"{R}/runs/{{run}}/points.{ext}",
            protocol=f"{R}/runs/{{run}}/protocol.txt",
            map=f"{R}/runs/{{run}}/map.png",
        log:
            f"{RUN_LOGS}/{{run}}/merge.log",
        resources:
            mem_mb=split_memory_mb,
            runtime=config["runtime"],
        shell:
            "{CLI:q} merge {input.plan:q} > {output.protocol:q}.part 2> {log:q}"
            " || {{ rm -f {output.protocol:q}.part; exit 1; }}; mv {output.protocol:q}.part {output.protocol:q}"


# Every further map value of a run: the run once more with the map of that value; its
# export goes to a scratch folder and is dropped.
rule map:
    wildcard_constraints:
        run=regex_of(RUNS),
        value="pnum|sD|sW|sZe|sI|intensity|distance|dD",
    input:
        lambda wc: RUNS[wc.run]["files"],
    output:
        f"{R}/runs/{{run}}/map-{{value}}.png",
    params:
        args=lambda wc: quoted(average_options(RUNS[wc.run]) + map_options(RUNS[wc.run], wc.value)),
        scans=lambda wc: quoted(RUNS[wc.run]["scans"]),
        scratch=lambda wc: f"{R}/work/map-{wc.run}-{wc.value}",
    log:
        f"{RUN_LOGS}/{{run}}/map-{{value}}.log",
    threads: config["threads"]
    resources:
        mem_mb=run_memory_mb,
        runtime=config["runtime"],
    shell:
        "scratch={params.scratch:q}; rm -rf \"$scratch\" && mkdir -p \"$scratch\""
        " && trap 'rm -rf \"$scratch\"; rmdir \"$(dirname \"$scratch\")\" 2>/dev/null || true' EXIT"
        " && {CLI:q} average --quiet --threads {threads} {params.args} -o \"$scratch/points\""
        " --map {output:q} {params.scans} > /dev/null 2> {log:q}"


# A big run read once and cut into sectors; the plan folder goes when the merge is done,
# the sector count stays (a rerun of the campaign needs it to see that the run is done).
checkpoint plan:
    wildcard_constraints:
        run=regex_of(SECTOR_RUNS),
    input:
        lambda wc: RUNS[wc.run]["files"],
    output:
        plan=temp(directory(f"{R}/work/{{run}}/plan")),
        sectors=f"{R}/work/{{run}}/sectors.txt",
    params:
        args=lambda wc: quoted(split_options(wc.run) + run_command_args(wc.run)),
        scans=lambda wc: quoted(RUNS[wc.run]["scans"]),
        export=lambda wc: export_path(wc.run),
        map=lambda wc: f"{run_dir(wc.run)}/map.png",
    log:
        f"{RUN_LOGS}/{{run}}/plan.log",
    threads: config["threads"]
    resources:
        mem_mb=split_memory_mb,
        runtime=config["runtime"],
    shell:
        "mkdir -p $(dirname {params.export:q})"
        " && {CLI:q} plan --quiet --threads {threads} --work-dir {output.plan:q} {params.args}"
        " -o {params.export:q} --map {params.map:q} {params.scans} > {output.sectors:q}.part 2> {log:q}"
        " || {{ rm -f {output.sectors:q}.part; exit 1; }}; mv {output.sectors:q}.part {output.sectors:q}"


rule sector:
    wildcard_constraints:
        run=regex_of(SECTOR_RUNS),
        k="[0-9]+",
    input:
        plan=f"{R}/work/{{run}}/plan",
    output:
        temp(touch(f"{R}/work/{{run}}/done/sector-{{k}}")),
    log:
        f"{RUN_LOGS}/{{run}}/sector-{{k}}.log",
    threads: config["threads"]
    resources:
        mem_mb=sector_memory_mb,
        runtime=config["runtime"],
    shell:
        "{CLI:q} sector {input.plan:q} {wildcards.k} 2> {log:q}"
