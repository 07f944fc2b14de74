#!/usr/bin/env python3
"""Writes docs/accuracy.md and docs/confusion-7000.png: how well freshly trained networks
name the real strokes of ../shared/data/strokes and ../shared/data/strokes-more, and how
often they reject the non-gestures of ../shared/data/non-gestures.

Every run in RUNS trains a new network with `plimo-cli train`, then `plimo-cli evaluate`
measures it on each folder on its own; the first run also draws the confusion matrix and
times recognition. The default run's counts on each folder are checked against the fixed
counts of PIPELINE_COUNTS (a folder added beside them changes none of them).

    python3 scripts/accuracy-report.py [--cli build/cli/plimo-cli] [--data DIR] [--more DIR]
                                       [--negatives DIR] [--out docs]

Adding a training recipe to the report is one line in RUNS: (column label, train arguments).
"""

import argparse
import hashlib
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (column label, arguments to `plimo-cli train`[, note under the tables]): one line per
# column of the report. The first run also gets the picture and the speed measurement.
RUNS = [
    ("7000 (menu)", ["--iterations", "7000"]),
    ("20000", ["--iterations", "20000"]),
    ("65535", ["--iterations", "65535"]),
    ("real-strokes recipe", ["--recipe", "real-strokes"],
     "The real-strokes recipe trains on synthetic pen strokes and never sees these strokes. "
     "It was developed while measuring on `strokes-more` and the development split of "
     "`strokes` only ($1 logs, LaViola, EDS, MMG, HOMUS); SIGN and LowVision were kept out as "
     "the test split, measured only on finished recipes, never to tune one (see the two splits "
     "below)."),
]

PLOT_NAME = "confusion-7000.png"
# Further confusion pictures: column label -> file name in docs/.
PLOTS = {"real-strokes recipe": "confusion-real-strokes.png"}
# The recipe's development and test splits, by dataset folder; the columns reported per split.
SPLITS = [("development", ["dollar1_xml_logs", "LaViola", "EDS", "MMG", "HOMUS"]),
          ("test", ["SIGN", "LowVision"])]
SPLIT_COLUMNS = ["7000 (menu)", "real-strokes recipe"]
# The default run's (correct, total) on each folder: the pipeline check.
PIPELINE_COUNTS = {"strokes": (20145, 21567), "strokes-more": (4291, 5006)}
# Columns measured with rejection on as well.
REJECT_COLUMNS = ["7000 (menu)", "real-strokes recipe"]
SIZE_BANDS = ["under 40", "40-150", "over 150"]
MIN_GESTURE_STROKES = 50  # gestures compared between recipe and default run
SPEED_PASSES = 20
# The run whose weights are adapted per writer, and the sets with a writer column it is
# measured on (folders under the data's parent folder).
ADAPTATION_RUN = "real-strokes recipe"
ADAPTATION_SETS = ["strokes/SIGN", "strokes/LowVision", "strokes-more/MMGplus"]
CONFUSIONS_SHOWN = 10

DATASET_NOTES = {
    "SIGN": "pen, Tablet PC, 20 writers",
    "LowVision": "finger, smartphone",
    "LaViola": "pen, Tablet PC",
    "EDS": "pen",
    "MMG": "finger and stylus",
    "HOMUS": "pen, tablet",
    "dollar1_xml_logs": "$1 gesture logs: stylus, Pocket PC",
}
PART_LABELS = {
    "LowVision/with_impairment": "people with low vision",
    "LowVision/without_impairment": "people without low vision",
}
PILOT_PART = "dollar1_xml_logs/s01"  # the $1 logs' pilot subject


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stderr}")
    return result


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def percent(tally):
    return 100.0 * tally["correct"] / tally["total"] if tally["total"] else 0.0


def add(a, b):
    return {k: a[k] + b[k] for k in ("correct", "total", "rejected")}


def cell(tally):
    return f"{percent(tally):.2f}% ({tally['correct']:,}/{tally['total']:,})"


def groups(report):
    """(label, tally) rows: all, pen, finger, each dataset with its notable parts."""
    rows = [("**all strokes**", report["overall"])]
    inputs, datasets, parts = report["inputs"], report["datasets"], report["parts"]
    pen = inputs.get("pen", {"correct": 0, "total": 0, "rejected": 0})
    unknown = inputs.get("")
    dollar = datasets.get("dollar1_xml_logs")
    if unknown and dollar and unknown["total"] == dollar["total"]:
        # The $1 logs carry no input column; they were drawn with a stylus.
        pen = add(pen, unknown)
        unknown = None
    rows.append(("**pen** (stylus, tablet)", pen))
    if "finger" in inputs:
        rows.append(("**finger** (touchscreen)", inputs["finger"]))
    if unknown:
        rows.append(("input not given", unknown))
    for name in sorted(datasets):
        note = DATASET_NOTES.get(name)
        rows.append((f"{name}" + (f" ({note})" if note else ""), datasets[name]))
        own = sorted(p for p in parts if p.startswith(name + "/"))
        if name == "dollar1_xml_logs":
            without = None
            for p in own:
                if p != PILOT_PART:
                    without = parts[p] if without is None else add(without, parts[p])
            if without:
                rows.append(("&nbsp;&nbsp;without the pilot subject (s02–s11)", without))
        elif 1 < len(own) <= 4:
            for p in own:
                label = PART_LABELS.get(p, p.split("/", 1)[1])
                rows.append((f"&nbsp;&nbsp;{label}", parts[p]))
    return rows


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def worst_gesture(report):
    present = [g for g in report["gestures"] if g["counts"]["total"]]
    return min(present, key=lambda g: (percent(g["counts"]), g["name"]))


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "cli", "plimo-cli"))
    parser.add_argument("--data", default=os.path.join(os.path.dirname(ROOT), "shared", "data", "strokes"))
    parser.add_argument("--more", default=os.path.join(os.path.dirname(ROOT), "shared", "data", "strokes-more"))
    parser.add_argument("--negatives", default=os.path.join(os.path.dirname(ROOT), "shared", "data", "non-gestures"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    curve_tool = os.path.join(os.path.dirname(os.path.dirname(cli)), "bench",
                              "plimo_rejection_curve")
    data = os.path.abspath(args.data)
    more = os.path.abspath(args.more)
    negatives = os.path.abspath(args.negatives)
    for folder in (more, negatives):
        if not os.path.isdir(folder):
            sys.exit(f"{folder}: the stroke data is not there; pass --more / --negatives")
    if not os.access(cli, os.X_OK):
        sys.exit(f"{cli}: not found; build first (bash scripts/build.sh) or pass --cli")
    if not os.path.isdir(data):
        sys.exit(f"{data}: the stroke data is not there; pass --data")
    os.makedirs(args.out, exist_ok=True)

    work = tempfile.mkdtemp(prefix="plimo-accuracy-")
    results = []
    try:
        for index, (label, train_args, *note) in enumerate(RUNS):
            weights = os.path.join(work, f"run{index}.dat")
            print(f"training: {label} ({' '.join(train_args)})", file=sys.stderr)
            trained = run([cli, "train", *train_args, "--out", weights])
            seconds = re.search(r" in (\S+) s", trained.stdout)
            error = re.search(r"final prototype error (\S+)", trained.stdout)
            evaluate = [cli, "evaluate", "--json", "--weights", weights]
            plot = PLOT_NAME if index == 0 else PLOTS.get(label)
            if plot:
                evaluate += ["--plot", os.path.join(args.out, plot),
                             "--title", "Confusion matrix: plimo-cli train " + " ".join(train_args)]
            if index == 0:
                evaluate += ["--speed", str(SPEED_PASSES)]
                if shutil.which("taskset"):
                    evaluate = ["taskset", "-c", "0"] + evaluate
            print(f"evaluating: {label}", file=sys.stderr)
            report = json.loads(run(evaluate + [data]).stdout)
            splits = {}
            if label in SPLIT_COLUMNS:
                for split, folders in SPLITS:
                    paths = [os.path.join(data, folder) for folder in folders]
                    splits[split] = json.loads(
                        run([cli, "evaluate", "--json", "--weights", weights] + paths).stdout)
            more_report = json.loads(
                run([cli, "evaluate", "--json", "--weights", weights, more]).stdout)
            rejection = {}
            if label in REJECT_COLUMNS:
                for name, folder in (("strokes", data), ("strokes-more", more),
                                     ("non-gestures", negatives)):
                    rejection[name] = json.loads(run([cli, "evaluate", "--json", "--reject",
                                                      "--weights", weights, folder]).stdout)
            curve = []
            if label in REJECT_COLUMNS and os.access(curve_tool, os.X_OK):
                curve = rejection_curve(curve_tool, weights, data, more, negatives)
            adaptation = ""
            if label == ADAPTATION_RUN:
                print(f"adapting per writer: {label}", file=sys.stderr)
                sets = [os.path.join(os.path.dirname(data), s) for s in ADAPTATION_SETS]
                adaptation = run([cli, "adapt", "--evaluate", "--weights", weights] + sets).stdout
            results.append({"label": label, "args": train_args, "report": report,
                            "more": more_report, "rejection": rejection, "curve": curve,
                            "seconds": seconds.group(1) if seconds else "?",
                            "adaptation": adaptation,
                            "note": note[0] if note else "", "plot": plot, "splits": splits,
                            "sha256": sha256(weights),
                            "error": error.group(1) if error else "?"})
    finally:
        shutil.rmtree(work, ignore_errors=True)

    menu = results[0]
    for folder, rep in (("strokes", menu["report"]), ("strokes-more", menu["more"])):
        got = (rep["overall"]["correct"], rep["overall"]["total"])
        if got != PIPELINE_COUNTS[folder]:
            sys.exit(f"pipeline check failed on {folder}: the default run names {got[0]} of "
                     f"{got[1]}, not {PIPELINE_COUNTS[folder][0]} of {PIPELINE_COUNTS[folder][1]}")

    with open(os.path.join(args.out, "accuracy.md"), "w") as f:
        f.write(render(results, data))
    print(f"wrote {os.path.join(args.out, 'accuracy.md')} and {PLOT_NAME}", file=sys.stderr)


def render(results, data):
    labels = [r["label"] for r in results]
    first = results[0]["report"]
    out = []
    out.append("# Accuracy on real strokes\n")
    out.append(
        "How often freshly trained networks name real, human-drawn single strokes correctly: "
        f"{first['overall']['total']:,} strokes of `../shared/data/strokes` from seven public "
        "datasets (pen and finger), each labelled with the one of our 29 gestures it was drawn "
        "as (14 gestures have real data), and the strokes of `../shared/data/strokes-more` "
        "(below). "
        "The data and its licences are described in `../shared/data/strokes/SOURCES.md`; it "
        "is read from there and is not part of this repository.\n")
    out.append("Regenerate this page and its picture (after building) with\n")
    out.append("    python3 scripts/accuracy-report.py\n")
    out.append("which, for every column below, trains a new network with `plimo-cli train` and "
               "measures it with\n")
    out.append("    plimo-cli evaluate --weights FILE ../shared/data/strokes\n")
    out.append("Consecutive duplicate points are dropped, as the window drops a move to the same "
               "position; a stroke with fewer than two distinct points is rejected and counts as "
               "wrong. Micro accuracy is the share of all strokes; macro accuracy is the mean over "
               "the gestures that have strokes.\n")

    out.append("## Overall\n")
    rows = []
    for r in results:
        rep = r["report"]
        worst = worst_gesture(rep)
        rows.append([f"`plimo-cli train {' '.join(r['args'])}`", r["label"],
                     f"{rep['overall']['correct']:,} of {rep['overall']['total']:,}",
                     f"{percent(rep['overall']):.2f}%", f"{100 * rep['macro_accuracy']:.2f}%",
                     str(rep["overall"]["rejected"]),
                     f"{worst['name']} {percent(worst['counts']):.2f}%",
                     f"{r['error']}", f"`{r['sha256'][:8]}…{r['sha256'][-5:]}`"])
    out.append(table(["training", "column", "correct", "micro", "macro", "rejected",
                      "worst gesture", "final prototype error", "weights SHA-256"], rows) + "\n")
    skipped = first["malformed"]
    out.append(f"Malformed or unusable items skipped: {skipped}. Strokes the data's own labelling "
               f"leaves out (no `expected` label, e.g. drawn in a direction no prototype has): "
               f"{first['excluded']}.\n")
    out.append("A check on the pipeline: an independent implementation of the same recogniser, "
               "trained by the default 7000-iteration run, names 20,145 of the 21,567 strokes "
               f"(93.41%). Here the 7000-iteration network names "
               f"{first['overall']['correct']:,} of {first['overall']['total']:,} "
               f"({percent(first['overall']):.2f}%).\n")

    for r in results:
        if r["note"]:
            out.append(r["note"] + "\n")
    out.append("## Per dataset and input\n")
    group_rows = [groups(r["report"]) for r in results]
    rows = []
    for i, (label, tally) in enumerate(group_rows[0]):
        rows.append([label, f"{tally['total']:,}"] +
                    [cell(g[i][1]) if g[i][0] == label else "?" for g in group_rows])
    out.append(table(["strokes", "n"] + labels, rows) + "\n")
    out.append("The pen row includes the $1 logs, which have no input column and were drawn "
               "with a stylus. The $1 logs' pilot subject (s01) is included in the dataset row; the row below it "
               "leaves the pilot out, as the $1 paper's 4,800 gestures do. SIGN is two thirds of "
               "all strokes, so the per-gesture and macro figures weigh the datasets more evenly "
               "than the overall micro figure.\n")

    out.append("## Per gesture\n")
    rows = []
    for gi, g in enumerate(first["gestures"]):
        if not g["counts"]["total"]:
            continue
        rows.append([g["name"], f"{g['counts']['total']:,}"] +
                    [cell(r["report"]["gestures"][gi]["counts"]) for r in results])
    out.append(table(["gesture", "n"] + labels, rows) + "\n")
    out.append("The other 15 gestures (up-down, down-up, right-left, left-right, down-right, "
               "up-left, down-left, up-right, both crosses, helix, hour-glass, flag, wave, N) have "
               "no real strokes in these sets; they appear below only as wrong answers.\n")

    out.append(f"## Confusions of the {labels[0]} network\n")
    out.append(f"![Confusion matrix of the {labels[0]} network]({PLOT_NAME})\n")
    out.append("Rows: the gesture drawn (with its number of strokes); columns: the gesture the "
               "network named. Each cell shows its count and is shaded by its share of the row "
               "(square-root scale): blue on the diagonal, red for errors; the right-hand column "
               "is the row's accuracy.\n")
    rows = []
    for c in first["top_confusions"][:CONFUSIONS_SHOWN]:
        total = first["gestures"][[g["name"] for g in first["gestures"]].index(c["expected"])]["counts"]["total"]
        rows.append([c["expected"], c["answer"] or "(rejected)", f"{c['count']:,}",
                     f"{100 * c['count'] / total:.2f}%"])
    out.append("Most frequent confusions:\n")
    out.append(table(["drawn", "named", "strokes", "share of drawn"], rows) + "\n")
    if len(results) > 1:
        rows = []
        for r in results[1:]:
            top = r["report"]["top_confusions"][:3]
            rows.append([r["label"]] + [f"{c['expected']} → {c['answer'] or '(rejected)'}: "
                                        f"{c['count']:,}" for c in top])
        out.append("The three most frequent confusions of the other columns:\n")
        out.append(table(["column", "1st", "2nd", "3rd"], rows) + "\n")

    for r in results[1:]:
        if r["plot"]:
            out.append(f"## Confusions of the {r['label']} network\n")
            out.append(f"![Confusion matrix of the {r['label']} network]({r['plot']})\n")
            rows = []
            rep = r["report"]
            names = [g["name"] for g in rep["gestures"]]
            for c in rep["top_confusions"][:CONFUSIONS_SHOWN]:
                total = rep["gestures"][names.index(c["expected"])]["counts"]["total"]
                rows.append([c["expected"], c["answer"] or "(rejected)", f"{c['count']:,}",
                             f"{100 * c['count'] / total:.2f}%"])
            out.append("Most frequent confusions:\n")
            out.append(table(["drawn", "named", "strokes", "share of drawn"], rows) + "\n")

    split_runs = [r for r in results if r["splits"]]
    if split_runs:
        out += render_splits(split_runs)
    out += render_more(results)
    out += render_sizes_and_writers(results)
    out += render_rejection([r for r in results if r["rejection"]])
    out.append(RECIPE_SECTION)
    for r in results:
        if r["adaptation"]:
            out.append(ADAPTATION_SECTION.format(tables=r["adaptation"].strip()))

    out.append("## Speed\n")
    speed = first.get("strokes_per_second")
    out.append(
        f"**{speed:,.0f} strokes per second** through the whole path (parse the text of the data "
        "files from memory, drop duplicate points, normalise to 17 points, encode, classify), "
        f"one thread pinned to one core, over all {first['overall']['total']:,} strokes "
        f"{SPEED_PASSES} times ({cpu_name()}). Measured with\n")
    out.append(f"    taskset -c 0 plimo-cli evaluate --weights FILE --speed {SPEED_PASSES} "
               "../shared/data/strokes\n")

    out.append("## Published reference points\n")
    out.append(
        "For context only; these recognisers, gesture sets and protocols differ from ours:\n\n"
        "- The $1 recogniser (Wobbrock, Wilson & Li, UIST 2007): over 97% with one template and "
        "99% with three or more per gesture, user-dependent, on its own 16 gestures.\n"
        "- $P: 95.9% user-independent, and 83.8% for users with low vision.\n"
        "- An independent implementation of this recogniser, default 7000-iteration training: "
        "20,145 of these 21,567 strokes (93.41%).\n"
        "- The data's own crude proxy (nearest clean prototype by mean angle difference after "
        "resampling to 17 points, no network) agrees with the labels on 95.7% (SOURCES.md).\n")
    out.append("Our network is trained only on synthetic noisy prototypes, never on these strokes, "
               "and names one of 29 gestures with no template per user, so it is closest to a "
               "user-independent figure.\n")
    return "\n".join(out) + "\n"


def render_splits(runs):
    out = ["## Development and test splits\n"]
    out.append(
        "The real-strokes recipe was tuned while measuring on `strokes-more` and the "
        "development split only; the test split was measured only on finished recipes (three "
        "during the recipe's first development; in the second, once; in the third, on its "
        "final weights alone, in a trial of this page and in the page; in the fourth, on "
        "these weights alone, in this page), never to tune one. "
        "Both splits, per gesture:\n")
    header = ["gesture"]
    for split, folders in SPLITS:
        header += [f"{split} n"] + [f"{split}: {r['label']}" for r in runs]
    rows = []
    first = runs[0]["splits"]
    for gi, g in enumerate(runs[0]["report"]["gestures"]):
        if not any(first[split]["gestures"][gi]["counts"]["total"] for split, _ in SPLITS):
            continue
        row = [g["name"]]
        for split, _ in SPLITS:
            n = first[split]["gestures"][gi]["counts"]["total"]
            row.append(f"{n:,}")
            row += [cell(r["splits"][split]["gestures"][gi]["counts"]) if n else "–"
                    for r in runs]
        rows.append(row)
    row = ["**all (micro)**"]
    for split, _ in SPLITS:
        row.append(f"{first[split]['overall']['total']:,}")
        row += [cell(r["splits"][split]["overall"]) for r in runs]
    rows.append(row)
    out.append(table(header, rows) + "\n")
    out.append("Development split: " + ", ".join(SPLITS[0][1]) + ". Test split: " +
               ", ".join(SPLITS[1][1]) + ".\n")
    return out


def gesture_cells(rep):
    return {g["name"]: g["counts"] for g in rep["gestures"] if g["counts"]["total"]}


def render_more(results):
    out = ["## Strokes-more: other writers and devices\n"]
    first = results[0]["more"]
    out.append(
        f"`../shared/data/strokes-more/` holds {first['overall']['total']:,} more labelled strokes "
        "(UNIPEN handwriting from 9 sites, MMG+ finger strokes, iGesture; read its SOURCES.md), "
        "measured on its own with\n")
    out.append("    plimo-cli evaluate --weights FILE ../shared/data/strokes-more\n")
    labels = [r["label"] for r in results]
    rows = [["**all (micro)**", f"{first['overall']['total']:,}"] +
            [cell(r["more"]["overall"]) for r in results]]
    rows.append(["**macro**", ""] + [f"{100 * r['more']['macro_accuracy']:.2f}%" for r in results])
    for name in sorted(first["datasets"]):
        rows.append([name, f"{first['datasets'][name]['total']:,}"] +
                    [cell(r["more"]["datasets"][name]) for r in results])
    out.append(table(["strokes", "n"] + labels, rows) + "\n")
    rows = []
    cells = [gesture_cells(r["more"]) for r in results]
    for name, tally in gesture_cells(first).items():
        rows.append([name, f"{tally['total']:,}"] + [cell(c[name]) for c in cells])
    out.append("Per gesture:\n")
    out.append(table(["gesture", "n"] + labels, rows) + "\n")
    recipe = next((r for r in results if r["label"] == "real-strokes recipe"), None)
    if recipe:
        worse = []
        for folder, key in (("strokes", "report"), ("strokes-more", "more")):
            base, mine = gesture_cells(results[0][key]), gesture_cells(recipe[key])
            for name, tally in base.items():
                if tally["total"] >= MIN_GESTURE_STROKES and percent(mine[name]) < percent(tally):
                    worse.append(f"{name} in {folder} ({percent(mine[name]):.2f}% against "
                                 f"{percent(tally):.2f}%)")
        out.append(f"Gestures with at least {MIN_GESTURE_STROKES} strokes in a folder on which the "
                   f"real-strokes recipe does worse than the {labels[0]} run: " +
                   (", ".join(worse) if worse else "none") + ".\n")
    return out


def render_sizes_and_writers(results):
    labels = [r["label"] for r in results]
    out = ["## By stroke size and by writer\n"]
    out.append("Size is the larger side of a stroke's bounding box in the data's own units (about "
               "pixels for most sets; UNIPEN's Apple sites recorded 72-dpi pixels).\n")
    rows = []
    for folder, key in (("strokes", "report"), ("strokes-more", "more")):
        for band in SIZE_BANDS:
            n = results[0][key]["sizes"][band]["total"]
            rows.append([folder, band, f"{n:,}"] +
                        [cell(r[key]["sizes"][band]) if n else "–" for r in results])
    out.append(table(["folder", "size", "n"] + labels, rows) + "\n")
    out.append("Writers: the datasets with a writer column, counting each writer with at least "
               f"{results[0]['report']['writers']['min_strokes']} strokes (a writer is a subject within "
               "a dataset's part: EDS restarts its numbers in each part, LaViola's two sessions "
               "count apart). Each cell: worst writer / 10th percentile / median writer.\n")
    rows = []
    for folder, key in (("strokes", "report"), ("strokes-more", "more")):
        spreads = results[0][key]["writers"]
        for name in [n for n in spreads if n != "min_strokes"]:
            w = spreads[name]
            rows.append([folder, name, str(w["writers"])] +
                        [" / ".join(f"{100 * r[key]['writers'][name][k]:.1f}%"
                                    for k in ("worst", "tenth", "median")) for r in results])
    out.append(table(["folder", "dataset", "writers"] + labels, rows) + "\n")
    return out


def render_rejection(runs):
    out = ["## Rejection (\"I don't know\")\n"]
    out.append(
        "With rejection on (`plimo-cli recognize --reject`, the window's setting), a stroke is "
        "named nothing when it is smaller than 4 units both ways or its confidence is under "
        f"{MIN_CONFIDENCE}. The log of the confidence is ln(best) + {WEIGHTS['kSecondWeight']} "
        f"ln(second) - warp/{WEIGHTS['kWarpScale']} - even/{WEIGHTS['kEvenWarpScale']} - "
        f"{WEIGHTS['kCrossingCost']} min(crossings, 3): best and second are the network's two "
        "largest outputs; warp is the mean angle in degrees between the stroke's 16 normalized "
        "directions and the named gesture's prototype once the two are aligned by dynamic time "
        "warping (each segment matched in order to prototype segments at most 3 places away); "
        "even is the same for the raw stroke resampled to 17 evenly spaced points, which keeps "
        "the proportions of its parts; crossings is how many more times the raw stroke (33 "
        "evenly spaced points) crosses itself than the prototype path does, leaving out "
        "crossings of two segments that both lie within 5 of the 32 of an end and those of a "
        "line drawn back across itself (segments over 150 degrees apart). The weights are a "
        "logistic fit of the labelled strokes against the development half of the "
        "non-gestures (`plimo_rejection_curve ... --fit`). "
        "Measured on the 5,815 real "
        "non-gesture strokes of `../shared/data/non-gestures/` (letters and digits that are no "
        "gesture; read its SOURCES.md) and on the labelled strokes, with\n")
    out.append("    plimo-cli evaluate --reject --weights FILE ../shared/data/non-gestures\n"
               "    plimo-cli evaluate --reject --weights FILE ../shared/data/strokes-more\n")
    rows = []
    for r in runs:
        neg = r["rejection"]["non-gestures"]["non_gestures"]
        row = [r["label"], f"{100 * neg['rejected'] / neg['total']:.2f}% ({neg['rejected']:,}/{neg['total']:,})"]
        for folder in ("strokes", "strokes-more"):
            rep = r["rejection"][folder]
            o = rep["overall"]
            row.append(f"{100 * o['rejected'] / o['total']:.2f}% ({o['rejected']:,}/{o['total']:,})")
            row.append(f"{percent(o):.2f}%")
        rows.append(row)
    out.append(table(["weights", "non-gestures rejected", "strokes rejected",
                      "strokes named right", "strokes-more rejected", "strokes-more named right"],
                     rows) + "\n")
    out.append("A rejected labelled stroke counts as wrong in the \"named right\" columns. The "
               "goal is at least 90% of non-gestures rejected with at most 2% of gesture strokes "
               "lost, on `strokes` and on `strokes-more` each (the curves below give how many "
               "non-gestures each budget rejects). Tried in the fit without gain (under half a "
               "point each at 2% lost): corners missing or added against the prototype path, "
               "total and signed turning, cusps, the end-to-end gap, the bounding box, the "
               "positions of 33 evenly spaced points against the prototype path's, and the "
               "network's answer on the evenly spaced directions; in the recipe, a knot jitter "
               "of 0.09 and a character share of 60 in 100 non-gestures.\n")
    curves = [r for r in runs if r.get("curve")]
    if curves:
        out.append(
            "The threshold is set on the labelled folders and on the development half of the "
            "non-gestures: the sites " + ", ".join(DEVELOPMENT_SITES) + ". The "
            "other half, the sites " + ", ".join(HELD_OUT_SITES) + ", is held out: no choice "
            "of the rule or of the synthetic non-gestures was made on it. For each budget of "
            "lost labelled strokes (the worse of the two folders), the largest threshold within "
            "it and the non-gestures it rejects:\n")
        out.append("    build/bench/plimo_rejection_curve FILE ../shared/data/strokes "
                   "../shared/data/strokes-more \\\n"
                   "        --non-gestures ../shared/data/non-gestures --held-out "
                   + ",".join(HELD_OUT_SITES) + " --show-held-out\n")
        for r in curves:
            rows = [[c["label"], c["threshold"], c["lost"][0], c["lost"][1], c["development"],
                     c["held_out"]] for c in r["curve"]]
            out.append(f"{r['label']}:\n")
            out.append(table(["budget", "threshold", "strokes lost", "strokes-more lost",
                              "non-gestures rejected (development)",
                              "non-gestures rejected (held out)"], rows) + "\n")
    return out


# The rejection threshold, as gesture/gesture_model.h sets it.
MIN_CONFIDENCE = re.search(r"kMinConfidence = ([0-9.]+);",
                           open(os.path.join(ROOT, "gesture", "gesture_model.h")).read()).group(1)

# The weights of the rejection measures, as gesture/gesture_model.h sets them.
WEIGHTS = {name: re.search(name + r" = ([0-9.]+);",
                           open(os.path.join(ROOT, "gesture", "gesture_model.h")).read()).group(1)
           for name in ("kSecondWeight", "kWarpScale", "kEvenWarpScale", "kCrossingCost")}

# The non-gesture sites the rejection threshold is set on, and those held out (never tuned on).
DEVELOPMENT_SITES = ["apb", "app", "syn", "val", "uqb"]
HELD_OUT_SITES = ["ced", "aga", "lav", "gmd"]
CURVE_LINE = re.compile(r"^(.*?)\s+threshold (\S+): lost (\S+) lost (\S+), non-gestures rejected "
                        r"(\S+) \(development\), (\S+) \(held out\)$")


def rejection_curve(tool, weights, data, more, negatives):
    """The rejection curve of plimo_rejection_curve, one dict a budget (and the rule's row)."""
    text = run([tool, weights, data, more, "--non-gestures", negatives, "--held-out",
                ",".join(HELD_OUT_SITES), "--show-held-out"]).stdout
    rows = []
    for line in text.splitlines():
        m = CURVE_LINE.match(line)
        if m:
            rows.append({"label": m.group(1), "threshold": m.group(2),
                         "lost": [m.group(3), m.group(4)], "development": m.group(5),
                         "held_out": m.group(6)})
    return rows


RECIPE_SECTION = """## The real-strokes recipe

`plimo-cli train --recipe real-strokes` trains the same 32-32-29 network and writes the same
8052-byte weight file as the menu's run, from the prototype table alone: no recorded stroke
takes part. Each example is drawn from the system's random sequence: 40 in 100 are a
synthetic non-gesture with every target low (so that the network answers weakly on what is
no gesture, which rejection uses); of the others, 5 in 100 are a clean prototype and the rest a
random gesture drawn as a synthetic pen stroke, passed through `NormalizeStroke` exactly as a
stroke from the pen is, and encoded as its 32 features. Ten gestures people seldom draw,
whose shapes lie between common ones (up-down, down-up, right-left, left-right, up-left, both
crosses, helix, hour-glass, wave), are drawn a quarter as often as the others, so that a
stroke between a common and a rare gesture is named the common one; their clean prototypes
are still named as themselves, but sloppy versions of them less often than before. Then 15
in 100 gesture examples become a line (up, down, right or left) whatever gesture was drawn,
and 5 in 1000 the down-left cross: the default run's looser boundary around the lines,
bought as a prior, so that a "1" whose tail pulls it towards down-right, or a sparse line
whose ends wander, is still named a line, while the seldom-drawn cross keeps its real
strokes. 2,000,000 back-propagation steps, momentum 0.5, weights starting in [−0.25, 0.25].
15 in 100 examples are blended, features and targets alike, with the example before them
when that one is a gesture (its weight uniform in 0 … 0.5; which examples, and their
weights, from a hash of the example's number). The output layer learns by the
cross-entropy's gradient (its delta is target − output, without the logistic's derivative,
so that a stroke named confidently as its neighbour still moves the weights), at a learning
rate falling exponentially from 0.3 to 0.005, and over the last fifth of the run by the
squared error's gradient at twice that rate, which settles the boundaries without pushing
confident outputs further; the input layer's weights learn at a quarter of the rate. Then
a final check: while a clean prototype is named as another
gesture, a pass over the 29 clean prototypes at rate 0.05 (at most 3000 passes; the default
run needs none). The strokes are synthesised and normalised on worker threads (one per core,
at most 8), each example from its own random stream (keyed by the run and the example's
number), while the calling thread trains on them in order: the weights are the same bit for
bit for every thread count and every run (their SHA-256 is pinned by a test). It takes 28 to
29 s on one core (`taskset -c 0 plimo-cli train --recipe real-strokes --threads 1`, AMD EPYC,
the machine shared with other developers' runs at load 4 to 6) and 10 s on three
(`taskset -c 0-2 … --threads 3`).

A prototype row is read as a polyline: each run of equal angles is one straight part as long
as the number of segments it covers. Rows of at most six parts are made of *arms*; rows of
more (circle, wave, helix) are *curves* whose parts are pieces of one movement. Each stroke is
drawn with these distortions (uniform draws unless marked log-uniform):

| # | distortion | range |
|---|---|---|
| 1 | proportions: each part's length × a factor | arms 0.55 … 1.8; curve pieces 0.8 … 1.25; of two arms, the first within a factor 2 of the second, and at least as long when it heads down (a tiny line of fewer than 17 points resamples to zero-length segments at its start, which count as pointing down) |
| 2 | directions: each part turns on its own | arms ±(8° + 18° · \\|sin 2a\\|) for an arm at angle a (±8° vertical or horizontal, ±26° at 45°); curve pieces ±4° |
| 3 | bending: an arm's middle moves sideways (quadratic curve) | ±0.3 of the arm's length; curve pieces stay straight |
| 4 | curve span: factor on a curve's turning from its first piece | 0.85 … 1.25 (a circle overlaps its start or stays open); arms 1 |
| 5 | corner rounding: share of the shorter adjacent half-part replaced by a quadratic curve through the corner | 0 … 0.8 per corner |
| 5b | retraced or looped corner (arms), instead of rounding: the pen runs past the corner and comes back beside it | chance 0.15 per corner; 0.05 … 0.35 of the shorter adjacent part, back up to as far sideways |
| 6 | arm steepness: arms' directions stretched horizontally and squeezed vertically (or the reverse), lengths kept | log-uniform 0.15 … 2.2 (a 45° arm becomes 9° … 66° from the vertical; vertical and horizontal arms unchanged) |
| 7 | aspect: the whole figure stretched at constant area | log-uniform width/height 0.7 … 1.45 |
| 7b | wide rectangle (right angles: a rectangle however flat), instead of 7 | 30 in 100: 1.45 … 5 |
| 8 | slant: x += tan(slant) · y | sum of two draws in ±15° |
| 9 | rotation of the whole figure | sum of two draws in ±12°; the circle (its start anywhere near the top) ±50° |
| 10 | scale: longest side of the bounding box; position of its corner | 35 in 100 log-uniform 8 … 40 px (quick flicks, 72-dpi tablets: small strokes whose directions the resampling's integer midpoints make coarse), the others log-uniform 40 … 1200 px; 0 … 100 px in x and y |
| 11 | sampling density: pen positions spaced evenly along the path | log-uniform 6 … 120 positions; spacing near each corner down to 0.25 … 1 and near the start and end down to 0.1 … 1 of the even spacing (Gaussian slow zones 5% of the path wide); each step varies by ±(0 … 0.3) |
| 12 | hooks: a straight tail before the start and one after the end, each by chance | chance 0.6 at each end; length 0.01 … 0.3 of the size; any direction; 1 … 6 pen positions |
| 13 | pen jitter: each point moves in x and in y, then is rounded to whole pixels (repeated positions dropped) | ±(0 … 0.012) of the size |
| 14 | resting pen: at each end, by chance, one-pixel moves to a neighbouring pixel and back, as a pen resting on a tablet makes | chance 0.3 at each end; 1 … 3 moves; one of the 8 neighbours |
| 14b | wandering pen: at each end, by chance, after the resting pen, one-pixel moves each to any neighbour of the last pixel, as a pen settling or lifting off slowly makes (non-gestures too) | chance 0.15 at each end; 2 … 5 moves |
| 15 | steadiness: under 40 px, bows, turns, slant, rotation and hooks shrink | size / 40, ≥ 0.25 |
| 16 | cursive z: a zigzag of 40 px or more, looped below the line (see below) | 20 in 100 |
| 17 | handwritten N: slanted forward as a hand writes one, instead of 8, whatever its size (its stems lean right, its diagonal near the vertical) | 30 in 100 N's; 25 … 45° |

Synthetic non-gestures are drawn with the same sampling, hooks and jitter from shapes that are
no gesture. 40 in 100 are a handwritten character that is no gesture, from a table of 40
(letters such as a, b, d, e, g, h, k, m, n, q, s, y, digits 3, 5, 6, 8, 9, capitals B, E, G,
Q, R, S, Greek letters and symbols such as ?, &, @, £ and ∞, each as the knots of a smooth
curve in drawing order; characters drawn like a gesture are left out), its knots moved by up
to 6% of its box, 2 in 10 mirrored and 2 in 10 drawn backwards. Of the others, half are a
handwriting-like pen movement: 2 … 4 arcs, loops or spirals joined smoothly, by a
double-back or at a corner. The rest are a smooth curve (Catmull-Rom) through 3 … 7 random
points, or a random gesture mirrored left to right or drawn backwards (with that gesture's
distortions). A candidate is kept only when its resampled directions are at least 35° (mean
over the 16 segments) from every clean prototype.

The ranges live with the code in `gesture/stroke_synthesis.cpp`, and a test checks that drawn
strokes stay inside them.

How the recipe was tuned: every change was measured on `strokes-more` and the development
split with three runs that differ only in their random draws (the same three for every
change), since one run's figure moves by up to ±0.4 points with the draws alone. Bowing the
arms up to 0.3 of their length instead of 0.12 gave +0.7 points on `strokes-more` (0.4 was
no better, 0.5 worse); the resting pen +0.3 there and +0.4 on the development split; a
downward first arm at least as long as the second +0.3 (fewer tiny dashes named
down-right); two arms within a factor 2 nothing there and +0.1 on the development split;
up-down and down-up among the seldom-drawn gestures +0.3 on both (six runs). With 40 in
100 examples non-gestures, 2,000,000 steps gave +0.2 over 1,500,000 (2,500,000 another +0.15,
at 43 s on one core of the loaded machine). Steadier small strokes (15) gave +0.3 on
`strokes-more` with the squared error and +0.2 with the cross-entropy (six runs: 97.19%), +0.1
to +0.2 on the development split and +2 to +2.5 points of non-gestures rejected. A small
stroke is a quick flick, not a large one scaled down: of the real dashes of 8 … 14 units on
UNIPEN's 72-dpi site, 40 in 45 are flat to within a pixel, the synthetic ones drawn with the
full wobble 7 in 100 (63 in 100 now). The circle's rotation is not steadied: it is where
its start lies. Tried without gain: a wider aspect (0.5 … 2) for
all figures or only for curves, a circle's start anywhere in ±70° or ±90°, more small strokes
(45 in 100, or 60 in 100 for lines), smaller strokes (down to 5 px), less rotation for lines,
up to 300 pen positions, "careful" strokes with a quarter or a tenth of every distortion (30 in
100), retraced hooks along the stroke's ends, a shallower or deeper middle for W and M (much
worse), longer or shorter hooks, more retraced corners, wider turns, rounder corners, more
slant, a learning rate ending at 0.005, 2 clean prototypes in 100 instead
of 5, and averaging the weights over the last fifth or half of the run; with the steadier
small strokes: steadiness from 60 px, or down to a tenth, or only to 0.4; 50 in 100 lines
small; tiny flat "flick" lines of 5 … 16 px at a pixel a pen position (20 in 100 lines, or
50 in 100 at 8 … 12 px: a 9-px dash is still named down-right, as its 10 points resample to
seven zero-length segments, which count as pointing down, and nine to the right); round
loops at sharp corners, the pen turning the long way round (10 in 100 corners; fewer
non-gestures rejected); a first arm that heads up retraced from its top (15 or 30 in 100: W
worse); rectangles, triangles and the hour-glass at any width/height 0.4 … 2.5 or 0.5 … 2
(a 5:1 rectangle is then named a rectangle, not right-left, but about 1 point fewer
non-gestures are rejected); half the slant for those closed figures.

The fourth round (measured as before, each change over three to six runs:
`build/bench/plimo_recipe_key K FILE` for K = 1 … 6 trains the run that starts K draws later
in the random sequence; one run's figure on `strokes-more` moves by about ±0.15 points with
the draws alone): rectangles drawn wide (7b) made a sharp 3:1 to 5:1 rectangle,
overshooting, open or rounded, a rectangle (before: right-left) at no cost beyond that noise
(six runs: `strokes-more` 97.19% against 97.22%, the development split 98.72% against
98.75%, non-gestures rejected 91.2% against 91.4%); tall ones as well (a third of them)
gained nothing. The cursive z (16) names 343 of the 345 zigzags of `strokes-more` (before:
333; one UNIPEN writer writes every z so) and raises `strokes-more` to 97.44% (six runs),
the development split and rejection unchanged. It is the top bar, its corner rounded, the
diagonal, then instead of the bottom bar a bowl hanging from the diagonal's end, drawn
clockwise, and a stroke out to the right across it; in units of the Z's height the bar is
0.7 … 1.3 long, the diagonal ends 0.6 … 1.2 left of the corner and 0.7 … 1.3 below it, the
bowl is 0.35 … 0.7 half-wide and 0.9 … 1.6 times as tall, and the way out rises by 0 … 35°
over 1.8 … 3.2 half-widths; it is then placed, sampled, hooked and jittered as the others
(steps 7 to 14). Drawn at every size it cost small circles (a tiny loop resamples like a
small circle), and 30 in 100 zigzags gave no more than 20. Tried without gain: the resting
pen's moves up to 3 px in any direction (rejection −0.7 points); 15 in 100 arm strokes
slanted forward by up to 45° (rejection −0.5 points); 15 in 100 zigzags drawn with five arms
(a stacked Z) or as a sawtooth of 5 … 8 teeth (W −7 strokes on `strokes-more`); an arm's bow
moved towards one end, curling it (20 or 40 in 100 arms: rejection −0.5 points); small
strokes sampled at every pixel (30 or 60 in 100 of those under 40 px: the development split
−0.1 to −0.2 points); 20 in 100 W's leaving by a long stroke to the right, as a cursive w
does (0.3 … 0.9 of the size: −0.1 points on both folders); the two crosses drawn a tenth as
often as common gestures instead of a quarter (six runs: rejection +0.4 points, accuracy
unchanged; but the pinned run then needed extra passes to name the clean crosses, and in
three runs 4 or 5 of the 6 real down-left crosses of `strokes-more` were named, not 5 or 6:
left out, since users must be able to draw every gesture); steeper arms, the steepness from
0.1 (a 45° arm down to 6° from the vertical, for narrow carets; six runs: `strokes-more`
−0.2, the development split −0.1 points).

The fifth round changed no weight. Each change was measured over four or six runs against
the same runs of the recipe (over keys 0 … 5: `strokes-more` 97.55%, the development split
98.78%, non-gestures rejected 91.3%; over keys 0 … 3: 97.56%, 98.81%, 91.7%). It aimed at
`down` and `N` and at devices we have no strokes of. Tried without gain:
- the pen's tempo changing along the stroke, its spacing growing or shrinking from start to
  end by up to 4 times (30 in 100 strokes; six runs: 97.50%, 98.67%) or 2.5 times (50 in 100:
  97.43%, 98.61%);
- as few as 4 pen positions instead of 6 (four runs: 97.32%, 98.72%), for lines alone (97.47%,
  98.73%) or for lines and two-arm figures (97.38%, 98.84%);
- a mouse moved slowly, each position reached by one-pixel steps along x or y: 10 in 100
  strokes (six runs: 97.13%, 98.56%, and 70% more CPU time for a run), 10 in 100 of those of 40 px
  or more (four runs: 97.22%, 98.62%), 3 in 100 of 60 … 400 px (three runs: 97.42% and 98.57%
  against 97.54% and 98.79%);
- one-pixel steps in any of the 8 directions, 5 or 3 in 100 strokes of 40 px or more (four
  runs: 97.38% and 98.77%, 97.46% and 98.71%; rejection +0.6 and +0.5 points);
- the resting pen (14) at 10 or 15 in 100 ends instead of 30, as the real strokes' ends show
  one-pixel moves out and back at 1 to 5 in 100 (four runs: 97.48% and 98.64%, 97.40% and
  98.77%);
- 3,000,000 steps instead of 2,000,000 (four runs: 97.61%, 98.88%, within one run's noise;
  `down` 1,127 in each; half as long again), and with it the one-pixel steps, 5 in 100
  (along x or y: 97.36%, 98.74%; any direction: 97.36%, 98.83%).
None mended `down` or `N`: over those runs they stayed within 1,127 … 1,128.2 and 268.0 …
268.8, where the recipe gives 1,128.0 and 268.2. Over keys 10 … 15, which no round has
chosen anything on, the recipe gives `strokes-more` 97.43%, the development split 98.77%,
91.9% of non-gestures rejected, `down` 1,127.7 and `N` 268.3. So keys 0 … 5 read about 0.1
point high on `strokes-more`: that is the cost of choosing on them. The least bad changes
measured there too were no better: 3,000,000 steps 97.33% and 98.78%; one-pixel steps in any
direction (3 in 100) 97.42% and 98.73%; 4 positions for lines 97.49% and 98.79%, but 91.4%
rejected and the macro figure 95.9% against 96.6% (the down-left cross 4.2 of 6 against 5).

`build/bench/plimo_recipe_probe N FILE...` probes weights with synthetic strokes sampled as
other devices sample. It draws N strokes of each gesture with the recipe's distortions and
then changes the sampling: a fingertip settling over the first positions, a sparse swipe of
4 … 9 positions, a slow mouse's one-pixel steps along x or y, a fast mouse's 4 … 8 exact
positions, small mouse strokes. It prints the share named right. Today's weights over six
runs, 300 strokes a gesture (the 7000 menu run in brackets): the recipe's own strokes 71.4%
(54.4%), fingertip 75.7% (58.3%), sparse swipe 49.7% (35.3%), slow mouse 59.3% (47.0%), fast
mouse 77.9% (62.0%), small mouse strokes 52.1% (38.9%). The recipe's own strokes are drawn
wider than people draw, so only the differences between kinds say something. The weakest
kinds are sparse swipes and the slow mouse. A stroke of equal one-pixel steps is resampled by
merging the first of the shortest segments, so its start is merged into fewer, longer
segments: a 200-px line drawn pixel by pixel resamples to 7 segments of 16 px over its first
119 px and 9 of 8 … 12 px over the rest. A rectangle drawn by a slow mouse is named rectangle
50 times in 100 (the recipe's own: 83), otherwise triangle, down-right or right. The
widenings above that draw those kinds gain little on the probe: one-pixel steps along x or y,
10 in 100 of 40 px or more, raise the slow mouse by 2.4 points; 4 positions raise the sparse
swipe by 0.8. Both cost real strokes.

The sixth round (the examples' side) changed no weight. It looked at the strokes the recipe
loses to the default
run on `strokes-more` and at what the synthesis draws at the same size and density, then
tried examples that fill what it found. Each change was measured over keys 20 … 25, which no
earlier round had chosen anything on (`build/bench/plimo_recipe_key K FILE`), against the
recipe's own runs there: `strokes-more` 97.48% (macro 96.96%), the development split 98.76%,
91.5% of non-gestures rejected, `down` 1,127.83 and `N` 268.00 of the default run's 1,129 and
269. The closest were also run on keys 26 … 29 (recipe: 97.38%, 98.87%, 92.0%, `down` 1,127.50,
`N` 267.75) and on key 0, the shipped run; the test split was not looked at.
`build/bench/plimo_recipe_misses GESTURE PATH WEIGHTS...` prints the strokes of a gesture that
any of the weights names wrong, each with what every set of weights names it and its 16
resampled directions. What the strokes show:
- The `down` strokes that flip between runs are UNIPEN "1"s and "l"s with something at an end:
  `app1244#43` (7 positions, its last jump 45% of the path at 45°, so half of its 16 segments
  point down-right: halfway between `down` and `down-right`), `yannis7c#0-0`, `app3178#1` (a
  landing hook curling into the stem), `app0730#33`, `app1428#41` (exit tails curving right) and
  tiny slanted "1"s of 12 … 23 px that some runs call left arrow. Stray end segments as such
  are not missing from the synthesis: sparse synthetic `down` strokes (11 … 20 positions) have
  a segment more than 60° off at an end 83 times in 100, the real ones 47.
- Among 400,000 of the recipe's examples, the 40 nearest (in the 32 features) to `app1244#43`
  are 31 `down`: the network, not the examples, decides that stroke. `yannis7c#0-0` is far
  from every example (nearest 2.4 against 0.65), its neighbours non-gestures and down-left.
- The default run's lead is a looser boundary, not a shape it knows: it names 15 other strokes
  `down` and 22 `N` where the recipe (key 20) names 5 and 4, and its largest outputs on
  `yannis7c#0-0` and `app2557#7` are 0.16 and 0.05.
- The two `N`'s the default run names and the recipe does not (`app2834#7`, 127 px, and
  `app2557#7`, 18 px) are slanted 35 … 45° forward: stems leaning right, the diagonal vertical.
  That pattern (stems at 120 … 160°, the diagonal within 25° of vertical) is in 15 of 262 real
  N's of 40 px or more and 3 of 15 smaller, but in 1.1% and 0.7% of synthetic ones (steadiness
  shrinks the slant of small strokes).
- The ends of real strokes of at most 40 positions (40 px or more) wander over more than two
  pixels 7 (UNIPEN), 11 (MMG+) and 35 (iGesture) times in 100; the resting pen draws 5.

Tried (figures over keys 20 … 25 unless marked: `strokes-more` / development split /
rejected, `down`, `N`):
- The default run's own examples, the prototype's 16 directions each disturbed with chance
  0.49: 10 in 100 examples at an amplitude log-uniform in 6 … 45° (97.38 / 98.71 / 92.1,
  1,127.67, 267.67; 2.12% of `strokes-more` lost to rejection in one run); 20 in 100 at 45°
  (97.13 / 98.70 / 93.7, 1,127.33, 267.67; up to 2.66% lost).
- After `NormalizeStroke`, in 10 in 100 synthetic strokes 1 … 3 segments at one end turned by
  30 … 120° (97.51 / 98.81 / 91.5, 1,127.67, 268.17), or anywhere (97.53 / 98.74 / 91.5,
  1,127.33, 268.00).
- A wandering pen: at each end, by chance, 2 … 5 one-pixel moves each to any neighbour of the
  last, after the resting pen; 30 in 100 ends (97.48 / 98.75 / 91.1, 1,127.67, 268.17) or 15
  (97.60 / 98.78 / 91.2, 1,127.17, 268.67). It fixed `yannis7c#0-0` in all six runs at 30 in 100,
  and lost `app1244#43` in all six.
- On strokes of 10 … 30 positions, at each end by chance (30 in 100), the first or last 1 … 3
  positions moved 1 … 3 px sideways (97.42 / 98.81 / 91.6, 1,127.50, 268.17).
- The slant not steadied on small strokes (97.46 / 98.76 / 91.6, 1,127.50, 268.50); with the
  wandering pen at 15 in 100 (97.61 / 98.83 / 91.3, 1,127.50, 269.00), and with a curving exit
  tail added to 10 in 100 arm figures (0.1 … 0.45 of the size, turning 30 … 90°: 97.50 /
  98.74 / 91.2, 1,127.67, 268.33).
- A handwritten N: 30 in 100 N's slanted forward by 25 … 45° whatever their size (with the two
  above: 97.45 / 98.72 / 91.1, 1,127.17, 268.67). It names both slanted N's in all six runs but
  costs 6 W's (800.5 of 836 against 806.5); N, M, W and Z slanted so cost 9 (97.29 / 98.78 /
  90.9, 269.17, macro 95.5%).
- Lines (up, down, left, right) drawn more often: in 10 in 100 gesture examples the gesture
  drawn replaced by a line (with the wandering pen and unsteadied slant: 97.59 / 98.89 / 91.6,
  1,128.67, 268.00; 5 in 100: 1,128.50). This is what moves `down`: the default run's looser
  boundary, bought as a prior.
- The two together, the only changes that reached parity (`down` and `N`) on some keys:
  - the N at 30 in 100 and lines 10 in 100: 97.53 / 98.92 / 91.9, 1,129.00, 269.17; keys
    26 … 29 97.48 / 98.90 / 92.1, 1,128.50, 268.75; key 0 `down` 1,128 (`app1244#43`). With the
    wandering pen (15 in 100): 97.53 / 98.92 / 91.6, 1,129.00, 269.17, every gesture of 50
    strokes or more at or above the default run in all six runs; keys 26 … 29 97.50 / 98.96 /
    91.7, 1,128.75, 269.75; key 0 `down` 1,128; the macro figure 96.30% against 96.96%;
  - lines 15 in 100 instead: the N at 30 in 100, 97.47 / 98.94 / 92.2, 1,128.83, 269.33 (keys
    26 … 29: 97.43 / 98.94 / 92.5, 1,128.75, 269.00); the N at 15 in 100, 97.52 / 98.91 / 92.4,
    1,129.00, 268.50; at 20 in 100, 97.49 / 98.95 / 92.3, 1,128.83, 268.83; lines 12 in 100 and
    the N at 30 in 100: 97.57 / 98.92 / 91.9, 1,128.83, 269.67 (key 0 `down` 1,128);
  - with the wandering pen as well, every `down` was named in every run, key 0 included: the
    N at 30 in 100 and lines 15 in 100, 97.38 / 98.94 / 91.9, 1,129.00, 269.17 (keys 26 … 29:
    97.39 / 98.99 / 92.0, 1,129.00, 269.50); lines 20 in 100, 97.32 / 98.96 / 92.2, 1,129.00,
    269.33; the N at 15 in 100, 97.32 / 98.92 / 92.1, 1,129.00, 269.33. But `strokes-more` is
    then 0.10 … 0.16 points below the recipe's, and the macro figure 0.7 … 1.0 points (with
    the N at 30 in 100 and lines 15 in 100 the down-left cross names 4.3 of its 6 strokes
    against 5.2), so none was landed.

Parity on `down` asks every run to name all 1,129 of them. The lines prior gets there for
about 0.1 point of `strokes-more` (against the recipe: right +3 … +5 strokes, down arrow 0 …
−6, down-right 0 … −5); the slanted N names the two slanted N's for 2 … 6 W's.

The sixth round (the training's side) changed no weight. The recipe's network is far more
confident than the menu run's: the median length of an output neuron's incoming weights is 13.2
in the pinned run against 5.0. Yet the strokes it loses to that run are ones it names with
little confidence: `yannis7c#0-0` down-left 0.19 against down 0.09 in the pinned run (the menu
run: down 0.16): of its 16 directions 9 point down, between 2 garbled ones at the start and 5 at
the end; `app1244#43` (named by the pinned run, narrowly, and lost by most others) down 0.31
against down-right 0.26, 8 segments at 6° and 8 at 45° (a tail 44% of the path), where the
recipe turns a down-right's second arm by about 32° at most and draws a down's hook at most
about a quarter of the path; `app2834#7` down arrow 0.22 against zigzag 0.21 (the menu run: N
0.60). Each change was measured over keys 20 … 25, which no round had chosen anything on,
against the recipe there: `strokes-more` 97.48% (macro 96.96%), the development split 98.76%,
non-gestures rejected 91.5%, `down` 1,127.8 and `N` 268.0 (the menu run: 1,129 and 269). The
figures below are means over those six runs in that order: `strokes-more`, the development
split, non-gestures rejected, `down`, `N`. None met the bar for new weights (`down` ≥ 1,129 and
`N` ≥ 269 on average, `strokes-more` no lower, the development split at most 0.05 lower,
rejection ≥ 90.5%):
- Distillation from the menu run: the 7000-step network is trained first (from the random
  source's start state, which is then put back, so the recipe's draws are unchanged), and the
  targets of each gesture example move a share of the way towards its outputs on the example.
  All 29 targets, 0.2, 0.3 or 0.4 of the way: 97.40, 98.73, 92.5, 1,128.3, 268.0; 97.27, 98.71,
  93.0, 1,128.8, 268.7; 96.75, 98.58, 93.4, 1,129.0, 268.5 (the menu network takes W's for V's
  and back: W −13.5 and down arrow −22.2 strokes a run). Only where the menu network names the
  example's own gesture (0.4): 97.48, 98.70, 92.4, 1,127.2, 268.3: the gain on `down` came from
  the other gestures' targets. The example's own target kept high and the others moved 0.4, 0.6
  or 0.8 of the way: 97.47, 98.69, 89.9, 1,128.3, 269.2; 97.29, 98.76, 88.6, 1,128.8, 269.3;
  96.78, 98.65, 87.7, 1,128.5, 268.7. At 0.6, five runs of six are at least as good as the menu
  run on every gesture and all six name `app1244#43`, but W loses 6.2 strokes a run, the down
  arrow 6.3, and rejection 3 points (fewer labelled strokes are lost, 0.94%, so a refit of the
  rule would win part of it back). With the squared error for the last fifth (below, rate × 2)
  at 0.6: 97.38, 98.73, 88.9, 1,128.7, 269.2, and over keys 26 … 29 97.32, 98.77, 88.7,
  1,128.75, 268.5 against the recipe's 97.38, 98.87, 92.0, 1,127.5, 267.75. Also no better: the
  other targets capped at 0.2, 0.3 or 0.4 (97.46, 98.71, 1,127.8, 268.5; 97.43, 98.66, 1,128.7,
  269.2; 97.33, 98.71, 1,128.8, 268.8; each with the squared error at the end), a menu network
  trained 20,000 or 65,535 steps (0.6: 97.30, 98.67; 97.24, 98.72), all targets moved only over
  the last 30% or the first half of the run (0.4: 97.08, 98.79; 97.35, 98.75), non-gesture
  targets moved too (0.2: rejection 88.6). It costs 0.5 s of CPU a run.
- Mixing examples: 30 in 100 gesture examples mixed, inputs and targets alike, with the example
  before them when that is a gesture (its weight uniform in 0 … 0.5): 97.63, 98.72, 91.4,
  1,127.2, 268.5; over keys 26 … 29 97.61, 98.79 against 97.38, 98.87. 50 in 100: 97.62, 98.72,
  90.9, 1,127.2, 267.5. Partners that may be non-gestures: 97.55, 98.75. Mixing is the largest
  gain on `strokes-more` of the round, but it loses `down` and the development split.
- The squared error's gradient instead of the cross-entropy's for the last fifth of the run, at
  4 or 2 times the rate: 97.56, 98.79, 91.8, 1,127.8, 268.7; 97.56, 98.80, 91.7, 1,127.8, 268.8
  (keys 26 … 29: 97.51, 98.80 against 97.38, 98.87); for the last half or tenth (× 4): 97.48,
  98.79; 97.54, 98.77. With mixing: 97.62, 98.75, 91.8, 1,127.2, 268.5 (keys 26 … 29: 97.60,
  98.80, 1,127.25, 267.5).
- L2 weight decay on both layers (every weight but the biases × (1 − rate · λ) each step), λ
  1e-5 or 3e-5: 97.48, 98.85, 91.7, 1,127.7, 268.5; 97.55, 98.79, 92.0, 1,127.3, 268.2 (the
  output norms 8.5 instead of 13.1 in key 20; 2.6 s more CPU a run); 3e-5 on the input layer
  only: 97.52, 98.73, 91.3, 1,127.8, 267.8. A max-norm of 4 on each neuron's incoming weights:
  96.72, 98.70.
- Softer targets, 0.9 and 0.02 for gestures: 97.52, 98.64, 93.0, 1,127.2, 268.0, but 0.67% of
  the development split lost to rejection.
- Gaussian noise (σ 0.1) on the 32 features of 30 in 100 gesture examples: 97.55, 98.79, 91.6,
  1,128.0, 268.3. Input dropout, 1 or 2 segments' cosine and sine set to 0 in 30 in 100: 97.52,
  98.71, 91.9, 1,128.0, 267.5. Segments given a random direction in 20 in 100, 1 … 3 anywhere or
  1 … 4 at one end: 97.37, 98.76, 1,127.0, 267.7; 97.43, 98.77, 1,127.8, 268.0.
- A curriculum, the first fifth of the run the menu run's kind of example (the prototype's
  directions, each disturbed with chance 0.49 by up to ±45°, decaying): 97.20, 98.68, 91.7,
  1,127.3, 267.7. A warm start from the menu run's weights: 97.30, 98.72, 1,127.5, 267.8.
- The learning rate ending at 0.01 or 0.02: 97.44, 98.77; 97.37, 98.70.

So on these two gestures the training trades: what names the menu run's `down` and `N` (its own
opinions as targets) takes W's and V's, and what names more strokes overall (mixing, the squared
error at the end) names fewer `down`'s. `yannis7c#0-0` stays lost in some runs whatever the
training does: with the menu network's opinions at 0.6 it is the only `down` still lost, in one
or two runs of six.

The sixth round (both sides together) gave today's weights. It combined the examples' side's
parity set (lines 15 in 100, the slanted N 30 in 100, the wandering pen 15 in 100) with the
training's side's mixing and squared error at the end, and drew the down-left cross more often
where the macro figure lost it (commit 71e823f, reverted by the next: its X_* switches leave the
weights unchanged when none is set). Each change was measured over keys 30 … 35, which no round
had chosen anything on, and over keys 20 … 25; the closest also over keys 36 … 41 and on key 0;
the test split was not looked at. The recipe there: `strokes-more` 97.49% (macro 96.26%) /
the development split 98.71% / non-gestures rejected 91.9%, `down` 1,127.67, `N` 267.67 (keys
30 … 35); 97.48 (96.96) / 98.76 / 91.5, 1,127.83, 268.00 (20 … 25); 97.44 (95.52) / 98.76 /
92.0, 1,128.17, 268.33 (36 … 41). Figures below in that order, keys 30 … 35 first, then
20 … 25:
- The parity set alone: 97.54 (96.59) / 98.92 / 92.1, 1,128.83, 268.67 (key 35 loses a `down`);
  97.38 (96.16) / 98.94 / 91.9, 1,129.00, 269.17. With mixing 30 in 100: 97.56 (95.84) / 98.88 /
  92.1, 1,128.83, 268.17; 97.59 (96.54) / 98.88 / 92.1, 1,128.33, 268.67; 15 in 100: 97.46
  (95.37) / 98.91 / 92.3, 1,128.83, 268.83; 97.50 (96.48) / 98.91 / 91.9, 1,129.00, 269.50. With
  the squared error for the last fifth (rate × 2): 97.59 (96.64) / 98.90 / 92.0, 1,129.00,
  268.50; 97.45 (96.11) / 98.98 / 92.0, 1,129.00, 268.83. With both, mixing 30 in 100: 97.61
  (96.12) / 98.87 / 91.9, 1,128.83, 268.17; 97.63 (96.75) / 98.84 / 92.0, 1,128.50, 268.67; 15
  in 100: 97.49 (95.55) / 98.91 / 92.1, 1,128.83, 269.00; 97.61 (96.50) / 98.92 / 91.9,
  1,129.00, 269.67. Mixing at 30 in 100 gives back `strokes-more` and loses `down` again; with
  mixing the macro figure is 0.1 … 0.9 points below the recipe's on both sets of keys.
- What the macro figure loses is the down-left cross (6 strokes, each 0.57 points of it): 4.0 …
  4.7 of 6 against 4.8 … 5.2. It is one of the rare gestures (about 1 in 100 gesture draws); 5,
  8, 10 or 20 in 1,000 gesture draws replaced by it, with mixing 15 in 100 and the squared error
  at the end: 97.62 (96.66) / 98.89 / 91.9, 1,129.00, 269.50 (every bar met) and 97.53 (96.77) /
  98.80 / 91.7, 1,128.83, 268.83 (key 21 loses `app1244#43`; key 25 rejects 90.5% and loses
  2.00% of `strokes-more`), keys 36 … 41 97.57 (96.57) / 98.91 / 91.7, 1,129.00, 269.50, key 0
  97.64 (95.88) / 99.02 / 92.3, `down` 1,129, `N` 269, no gesture below the default run on
  `strokes-more` or the development split; 8: 97.55 (96.86), 1,128.83, 269.67; 97.55 (96.84),
  1,128.83, 268.50; 10: 97.47 (96.62), 1,128.83, 269.50; 97.46 (96.81), 1,128.83, 268.50; 20:
  97.41 (97.08), 1,128.83, 269.33; 97.31 (97.38), 1,129.00, 269.17. The crosses cost
  `down-right` (413.7, 410.5, 410.2 of 436 at 5, 10, 20 in 1,000 over keys 30 … 35, against
  418.5 without them and the recipe's 419.7) and the development split's rectangles. Without
  mixing (5, 10, 20 in 1,000): 97.40, 1,128.83, 268.83; 97.30, 1,129.00, 269.17; 97.30,
  1,129.00, 268.83; over 20 … 25 97.51, 1,128.67, 269.50; 97.49, 1,128.83, 269.17; 97.39,
  1,128.67, 268.83.
- Around the closest (mixing 15 in 100, squared error, the cross 5 in 1,000): the squared error
  at rate × 4 named every `down` in all 18 runs, 97.61 (96.63) / 98.89 / 92.0, 1,129.00, 269.00;
  97.56 (96.58) / 98.80 / 91.9, 1,129.00, 268.50; keys 36 … 41 97.58 (96.49) / 98.89 / 91.8,
  1,129.00, 269.33; but `N` is short on keys 20 … 25 and on key 0 (268, macro 94.74%). The N at
  40 in 100: 97.54 (96.52), 1,129.00, 269.00; 97.54 (96.70), 1,128.83, 268.83; keys 36 … 41
  97.40, 1,129.00, 269.17 (with × 4: 97.58, 1,129.00, 268.83; 97.57, 1,128.83, 268.83). Lines 20
  in 100: 97.54 (96.60), 1,129.00, 269.33; 97.51 (97.34), 1,128.83, 269.17. Non-gesture examples
  left unmixed: 97.65 (96.99), 1,129.00, 269.33; 97.53 (96.44), 1,129.00, 268.33; keys 36 … 41
  97.40, 1,128.67, 269.33. Without the cross: mixing 15 in 100 over the second half of the run
  only, and 15 or 30 in 100 with the partner's weight at most 0.25: 97.56, 1,128.83, 268.50;
  97.42, 1,129.00, 268.67; 97.39, 1,129.00, 269.33 (over 20 … 25: 1,129.00, 268.33; 1,128.83,
  268.83; 1,128.83, 268.33). The N at 45 in 100 with the squared error and the cross, no mixing:
  97.37, 1,129.00, 268.83; 97.36, 1,128.83, 269.17.

So the combination gives back the examples' side's cost (`strokes-more` 0.05 … 0.13 points above
the recipe's, the macro figure at most 0.2 below, the development split 0.04 … 0.18 points
higher) and names every `down` in 17 or 18 runs of 18, but no variant kept `N` at 269 on both
sets of keys: each run's `N` moves by a stroke or two between 266 and 270. The `N`'s that flip
are `racy0978_s_0l#210` and `rmnn2357_s_j4#308` (the first stem drawn down and retraced up,
named W; the default run names them N) and `app1879#15` (14 px); the `down` that flips is
`app1244#43`, lost in key 21 by 8 of the 10 variants with mixing 15 in 100 and the cross (not
with the squared error at × 4).

The closest variant is today's recipe: the parity set, mixing 15 in 100, the squared error over
the last fifth at twice the rate and the down-left cross in 5 of 1,000 gesture draws. It met
every bar over keys 30 … 35 and over keys 36 … 41, the latter chosen on by no one, and its
pinned run (key 0, the weights `plimo-cli train --recipe real-strokes` writes) names every
gesture of 50 strokes or more at least as often as the default run in both folders (`down`
1,129 of 1,129, `N` 269). Over keys 20 … 25 it falls short of the bar by a stroke: key 21
loses `app1244#43` and three runs an `N`. The pinned run names fewer `strokes-more` strokes
than the weights before it (97.64% against 97.86%) but more of `strokes` (99.55% against
99.51%) and rejects more non-gestures (92.3% against 91.0%, losing 1.44% and 0.35% of the
labelled folders against 1.62% and 0.36%). The weights before were the best of the runs the
earlier rounds chose on (keys 0 … 5 read about 0.1 point high, above); over the fresh keys
the new recipe names 0.05 … 0.13 points more of `strokes-more` and 0.04 … 0.18 more of the
development split than the old one, which is what other writers' strokes should see. Its
final weights were measured once on all of `strokes` (the test split among them).
"""

ADAPTATION_SECTION = """## Adapting to one writer

`plimo-cli adapt` fine-tunes trained weights to one person's labelled strokes (see the
README). It is measured per writer on the three sets whose strokes name their writer
(`subject`) with several strokes per writer and gesture: SIGN (20 writers, pen), LowVision
(53 people, finger) and MMG+ (`strokes-more/MMGplus`, 24 people on 2 devices, finger; each
person and device is one writer). Starting from the real-strokes recipe's weights, for each
writer and each k the network is adapted to the first k strokes (in the table's order) of
each gesture that writer drew, and tested on that writer's remaining strokes; "before" is the
starting network on the same strokes. A writer with nothing left to test is not counted for
that k (MMG+ has at most 5 strokes per writer and gesture, so it has no row for k = 5). The
175 SIGN strokes whose subject is "None" take no part. The 10th percentile is by nearest
rank: the ceil(n/10)-th lowest writer.

{tables}

The second table is "nothing forgotten": after adapting to each writer, how many adapted
networks still name all 29 clean prototypes as themselves, and the accuracy of the adapted
network on every other writer's strokes (of the same set, and of all three sets) and on 580
synthetic strokes (20 of each of the 29 gestures, most of which no writer here drew),
compared with the starting network on the same strokes, in points (positive: better);
"largest fall" is the worst writer's.

Regenerate with `python3 scripts/accuracy-report.py` (the whole page) or, for these tables
alone, `bash scripts/adaptation-report.sh` (add `--writers` for one line per writer), which
runs

    plimo-cli train --recipe real-strokes --out FILE
    plimo-cli adapt --weights FILE --evaluate ../shared/data/strokes/SIGN/strokes.tsv \\
        ../shared/data/strokes/LowVision/strokes.tsv ../shared/data/strokes-more/MMGplus/strokes.tsv

The adaptation (`gesture/adaptation.cpp`): 30,000 back-propagation steps, momentum 0.5,
learning rate falling exponentially from 0.05 to 0.01; 40 in 100 examples are the person's
strokes, each time slightly distorted (turned by up to 6 degrees, stretched by up to 1.15,
sheared by up to 6 degrees, up to 30% of its inner points dropped; with chance 0.2 retraced
at the start over up to a quarter of its points, as a finger that goes down the first stem
of an M twice; and at each end, with chance 0.5, a straight hook up to 0.4 of its size),
5 in 100 clean prototypes and the rest synthetic strokes of random gestures; then the clean
prototypes are checked as after the recipe. The logistic's derivative gets 0.1 added during
adaptation: without it a stroke the network names wrong with confidence barely moves the
weights (one LowVision writer who draws ">" from the bottom left stayed at 82.50% however
long or hard it was trained). Every random
number comes from the system's random source, started afresh for each adaptation: the same
strokes and weights give the same file, bit for bit. It takes under 0.4 s on one core for 3
strokes of each of the 29 gestures (`taskset -c 0 build/bench/plimo_adaptation_bench`).

What was tried, measured at k = 3 (LowVision unless said). With the recipe's weights of the
time the adaptation was written, a learning rate from 0.2 to 0.02 and no retraced starts:
the retraced starts raised the LowVision mean from 99.79% to 99.87% and SIGN's from 99.76%
to 99.79%. The 10th percentile of LowVision moves between about 97.9% and 100% with any
change of the run, even one random draw more or less: its lowest writers each miss one
stroke of about 45. Without the lifted derivative the writer who draws ">" from the bottom
left is not learnt (mean 99.21%). With the merged recipe's weights the rate of 0.2 made some
adaptations cost other LowVision writers up to 3.67 points (mean 99.66%); from 0.05 to 0.01
the largest fall is 0.85 points and the mean 99.70%; 0.08 to 0.01 fell up to 1.36. Fewer of
the person's strokes in the mix (20 in 100) cost other writers up to 2.88 points.
"""


if __name__ == "__main__":
    main()
