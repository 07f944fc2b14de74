#!/usr/bin/env python3
"""Peak memory of `plimo-cli recognize` on one very long stroke line, against the line's size.

Two lines are measured: points of 7-digit tokens ("123,456 ", 8 bytes a point) and the
shortest tokens there are ("0,0 1,1 ", 4 bytes a point, where the 8-byte points alone are
twice the text). Each is one stroke of one line, recognised with an all-zero network.

    python3 bench/stroke_line_memory.py [--cli build/cli/plimo-cli] [--megabytes 100]
"""

import argparse
import os
import resource
import subprocess
import tempfile


def write_line(path, tokens, size):
    with open(path, "wb") as out:
        chunk = b" ".join(tokens[i % len(tokens)] for i in range(100000)) + b" "
        written = 0
        while written < size:
            out.write(chunk)
            written += len(chunk)
        out.write(b"\n")
        return written + 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default="build/cli/plimo-cli")
    parser.add_argument("--megabytes", type=int, default=100)
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "test.dat"), "wb") as weights:
            weights.write(bytes(8052))
        for label, tokens in (("8-byte points", [b"123,456", b"124,457"]),
                              ("4-byte points", [b"0,0", b"1,1"])):
            line = os.path.join(work, "line.txt")
            size = write_line(line, tokens, args.megabytes * 1000 * 1000)
            before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            subprocess.run([cli, "recognize", line], cwd=work, check=True,
                           stdout=subprocess.DEVNULL)
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
            if peak <= before * 1024:
                print(f"{label}: peak not measurable (an earlier child used more)")
                continue
            print(f"{label}: line {size / 1e6:.0f} MB, peak {peak / 1e6:.0f} MB, "
                  f"{peak / size:.2f}x the line")
            os.remove(line)


if __name__ == "__main__":
    main()
