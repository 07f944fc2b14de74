#!/usr/bin/env python3
"""Idle ping round trips between processes, side by side with a peer built as the C
library's main loop is: the window, `plimo-cli listen` and plimo_select_peer answer; our
agent (plimo_bus_ping) and plimo_select_peer ping, one Ping every 10 ms, the pinger's loop
idle between Pings, as a person pings an application from a prompt.

    python3 bench/ping_rounds.py ROUNDS [BUILD_DIR]

Runs in a private network namespace of its own (needs root for `unshare -n`). Each round
pings every answerer with every pinger (COUNT Pings, default 1000), in an order that turns
from round to round; it prints each run's minimum, median and mean, then per pair the
median of the runs' medians and means and the lowest minimum, and each answerer's and
pinger's ratio to the select() peer in its place (taken within each round, then the median
and range over the rounds). Environment: ANSWER_CORE, PING_CORE
(the answerers' and the pingers' core, default 5 and 6), COUNT.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

SCRIPT = r"""
set -e
ip link set lo up
cd "$WORK"
taskset -c $ANSWER_CORE env IVYBUS=127.255.255.255:23201 QT_QPA_PLATFORM=offscreen \
    "$BUILD/app/plimo" > window.log 2>&1 &
W=$!
taskset -c $ANSWER_CORE "$BUILD/cli/plimo-cli" listen --bus 127.255.255.255:23202 > /dev/null &
L=$!
taskset -c $ANSWER_CORE "$BUILD/bench/plimo_select_peer" --port 23203 select-answerer &
S=$!
trap 'kill $W $L $S' EXIT
sleep 1
for run in $RUNS; do
    answerer=${run%%/*}; pinger=${run##*/}
    case $answerer in window) port=23201 name=Plimo;; listen) port=23202 name=plimo-listen;;
                      select) port=23203 name=select-answerer;; esac
    echo "run $answerer $pinger"
    if [ $pinger = agent ]; then
        taskset -c $PING_CORE "$BUILD/bench/plimo_bus_ping" --bus 127.255.255.255:$port \
            --count $COUNT $name
    else
        taskset -c $PING_CORE "$BUILD/bench/plimo_select_peer" --port $port --ping \
            --count $COUNT select-pinger
    fi
done
"""

ANSWERERS = ["window", "listen", "select"]
PINGERS = ["agent", "select"]
FIGURES = re.compile(r"min ([\d.]+) ms, median ([\d.]+) ms, mean ([\d.]+) ms")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    build = os.path.abspath(sys.argv[2] if len(sys.argv) == 3 else "build")
    pairs = [(a, p) for a in ANSWERERS for p in PINGERS]
    results = {pair: [] for pair in pairs}
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([f"{build}/cli/plimo-cli", "train", "--threads", "1"], cwd=work,
                       check=True, capture_output=True)  # the window's weights
        for r in range(rounds):
            order = pairs[r % len(pairs):] + pairs[:r % len(pairs)]
            env = dict(os.environ, WORK=work, BUILD=build,
                       ANSWER_CORE=os.environ.get("ANSWER_CORE", "5"),
                       PING_CORE=os.environ.get("PING_CORE", "6"),
                       COUNT=os.environ.get("COUNT", "1000"),
                       RUNS=" ".join(f"{a}/{p}" for a, p in order))
            out = subprocess.run(["unshare", "-n", "sh", "-c", SCRIPT], env=env, check=True,
                                 capture_output=True, text=True).stdout
            current = None
            for line in out.splitlines():
                if line.startswith("run "):
                    current = tuple(line.split()[1:])
                elif (m := FIGURES.search(line)) and current:
                    figures = tuple(float(x) for x in m.groups())
                    results[current].append(figures)
                    print(f"round {r + 1}: {current[0]:7} pinged by {current[1]:7} "
                          f"min {figures[0]:.3f} median {figures[1]:.3f} "
                          f"mean {figures[2]:.3f} ms", flush=True)
    print("\nover all rounds (ms): lowest minimum, median of medians, median of means")
    summary = {}
    for pair in pairs:
        runs = results[pair]
        if not runs:
            continue
        summary[pair] = (min(x[0] for x in runs), statistics.median(x[1] for x in runs),
                         statistics.median(x[2] for x in runs))
        print(f"  {pair[0]:7} pinged by {pair[1]:7} {summary[pair][0]:.3f} "
              f"{summary[pair][1]:.3f} {summary[pair][2]:.3f}  ({len(runs)} runs)")
    # Ratios within each round (the machine's state changes from round to round), then their
    # median and range over the rounds.
    print("ratio to the select() peer in the same place, within each round: median (range)")
    rows = [(f"{a} answering {p}", (a, p), ("select", p)) for a in ["window", "listen"]
            for p in PINGERS]
    rows += [(f"our agent pinging {a}", (a, "agent"), (a, "select")) for a in ANSWERERS]
    for label, ours, theirs in rows:
        ratios = [x[1] / y[1] for x, y in zip(results[ours], results[theirs])]
        if ratios:
            print(f"  {label:28} {statistics.median(ratios):.2f} "
                  f"({min(ratios):.2f} ... {max(ratios):.2f})")

main()
