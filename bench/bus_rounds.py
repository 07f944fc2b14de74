#!/usr/bin/env python3
"""Rounds of the bus benchmark, for side-by-side figures on a noisy machine.

Each round runs every given plimo_bus_bench binary once (in alternating order from round to
round), pinned, in a private network namespace, with the benchmark rows interleaved at
random; it prints each row's median and each ping row's ratio to the plain peers' round
trip of the same run, then the range of every row over all rounds.

    python3 bench/bus_rounds.py ROUNDS LABEL=BINARY [LABEL=BINARY ...]
    e.g. python3 bench/bus_rounds.py 6 new=build/bench/plimo_bus_bench old=/tmp/old_bus_bench

Environment: CORES (taskset list, default 5,6), FILTER (benchmark regex, default
"Ping|Messages"), REPS (repetitions per run, default 5). Needs root for `unshare -n`.
"""
import json
import os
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
                ratio = ""
                if base and name.endswith(" us") and "cpu" not in name:
                    ratio = f"  ({value / base:.2f}x plain-to-plain)"
                print(f"    {name:40s} {value:8.2f}{ratio}")
                seen.setdefault((label, name), []).append(value)
                if ratio:
                    seen.setdefault((label, name + " / plain-to-plain"), []).append(value / base)
            sys.stdout.flush()
    print("ranges over the rounds:")
    for (label, name), values in sorted(seen.items()):
        print(f"    {label:8s} {name:58s} {min(values):7.2f} - {max(values):7.2f}")


if __name__ == "__main__":
    main()
