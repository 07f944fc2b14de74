#!/usr/bin/env python3
"""Rounds of the bus benchmark, for side-by-side figures on a noisy machine.

Each round runs every given plimo_bus_bench binary once (in alternating order from round to
round), pinned, in a private network namespace, with the benchmark rows interleaved at
random; it prints each row's median, each ping row's ratio to the plain peers' round trip of
the same run and each row of our agents' ratio to the same row with the select() peer (in
the manner of the C library's main loop) in the agent's place, then every row's median and
range over all rounds.

    python3 bench/bus_rounds.py ROUNDS LABEL=BINARY [LABEL=BINARY ...]
    e.g. python3 bench/bus_rounds.py 6 new=build/bench/plimo_bus_bench old=/tmp/old_bus_bench

Environment: CORES (taskset list, default 5,6), FILTER (benchmark regex, default
"Ping|Messages"), REPS (repetitions per run, default 5). Needs root for `unshare -n`.
"""
import json
import os
import statistics
import subprocess
import sys


def run_once(binary, cores, pattern, reps):
    command = (f"ip link set lo up && exec taskset -c {cores} {binary} "
               f"--benchmark_filter='{pattern}' --benchmark_repetitions={reps} "
               "--benchmark_enable_random_interleaving=true "
               "--benchmark_report_aggregates_only=true --benchmark_format=json")
    done = subprocess.run(["unshare", "-n", "sh", "-c", command], capture_output=True,
                          text=True, check=True)
    medians = {}
    for row in json.loads(done.stdout)["benchmarks"]:
        if row.get("aggregate_name", "median" if reps == "1" else "") != "median":
            continue
        name = row["run_name"].replace("/real_time", "").replace("PingRoundTrip/", "ping ")
        if name.startswith("ping "):
            medians[name + " us"] = row["real_time"]
            if "answerer_cpu_us" in row:
                medians[name + " answerer cpu us"] = row["answerer_cpu_us"]
        elif "items_per_second" in row:
            medians[name + " M/s"] = row["items_per_second"] / 1e6
    return medians


def main():
    if len(sys.argv) < 3 or any("=" not in a for a in sys.argv[2:]):
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    variants = [a.split("=", 1) for a in sys.argv[2:]]
    cores = os.environ.get("CORES", "5,6")
    pattern = os.environ.get("FILTER", "Ping|Messages")
    reps = os.environ.get("REPS", "5")
    seen = {}
    for r in range(rounds):
        for label, binary in (variants if r % 2 == 0 else variants[::-1]):
            medians = run_once(binary, cores, pattern, reps)
            base = medians.get("ping plain-to-plain us")
            print(f"round {r + 1} {label}:")
            for name, value in sorted(medians.items()):
                ratios = []
                if base and name.endswith(" us") and "cpu" not in name:
                    ratios.append(("plain-to-plain", base))
                peer = medians.get(name.replace("agent", "select")) if "agent" in name else None
                if peer:
                    ratios.append((name.replace("ping ", "").replace(" us", "")
                                   .replace("agent", "select"), peer))
                shown = "".join(f"  ({value / b:.2f}x {what})" for what, b in ratios)
                print(f"    {name:40s} {value:8.2f}{shown}")
                seen.setdefault((label, name), []).append(value)
                for what, b in ratios:
                    seen.setdefault((label, f"{name} / {what}"), []).append(value / b)
            sys.stdout.flush()
    print("medians and ranges over the rounds:")
    for (label, name), values in sorted(seen.items()):
        print(f"    {label:8s} {name:64s} {statistics.median(values):7.2f}"
              f"  ({min(values):.2f} - {max(values):.2f})")


if __name__ == "__main__":
    main()
