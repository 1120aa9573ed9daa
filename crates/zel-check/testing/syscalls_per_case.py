#!/usr/bin/env python3
"""Counts the system calls a worker process makes per passing case.

usage: syscalls_per_case.py [--cases N] [--at-most CALLS] [--strace PATH] TRIVIAL_CASES

Runs TRIVIAL_CASES (zel_check_trivial_cases) in worker mode with one thread, with N and then 2N
trivial cases, under `strace -f -ff`, and counts the calls in the trace of each process but the
runner's. What the second run made more, divided by N, is what a case costs. The figure printed
is the sum over the calls made at least once for every other case; the calls that several cases
share (a read that takes in many commands) are listed apart, since how many they are depends on
timing. With --at-most, exits 1 when the figure is above CALLS.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile
from fractions import Fraction

CALL = re.compile(r"^(?:\d+ +)?([a-z_0-9]+)\(")


def count_worker_calls(program, strace, cases):
    """Counts by name the system calls that the processes the runner forked made."""
    with tempfile.TemporaryDirectory() as directory:
        environment = dict(os.environ, ZEL_TRIVIAL_CASES=str(cases))
        subprocess.run([strace, "-f", "-ff", "-o", os.path.join(directory, "trace"), program,
                        "--isolation=worker", "--test-threads=1"],
                       env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       check=True)
        counts = collections.Counter()
        traces = 0
        for name in os.listdir(directory):
            with open(os.path.join(directory, name), encoding="utf-8", errors="replace") as trace:
                lines = trace.read().splitlines()
            # The runner's own trace starts with the exec of the program; a forked one does not.
            if not lines or lines[0].startswith("execve("):
                continue
            traces += 1
            for line in lines:
                # A call that another process interrupted is written twice: counted once, where
                # it began.
                match = CALL.match(line)
                if match and "<... " not in line:
                    counts[match.group(1)] += 1
        if traces == 0:
            sys.exit("no trace of a worker process: did strace follow the forks?")
        return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program")
    parser.add_argument("--cases", type=int, default=2000)
    parser.add_argument("--at-most", type=int)
    parser.add_argument("--strace", default="strace")
    args = parser.parse_args()

    fewer = count_worker_calls(args.program, args.strace, args.cases)
    more = count_worker_calls(args.program, args.strace, 2 * args.cases)
    per_case = {name: Fraction(more[name] - fewer[name], args.cases)
                for name in more.keys() | fewer.keys() if more[name] != fewer[name]}
    every_case = {name: rate for name, rate in per_case.items() if rate >= Fraction(1, 2)}
    shared = {name: rate for name, rate in per_case.items() if rate < Fraction(1, 2)}

    def listed(rates):
        return ", ".join(f"{name} {float(rate):.3f}"
                         for name, rate in sorted(rates.items(), key=lambda item: -item[1]))

    print(f"system calls per passing case in a worker ({args.cases} and {2 * args.cases} cases): "
          f"{float(sum(every_case.values())):.2f}")
    print(f"  made for each case: {listed(every_case) or 'none'}")
    print(f"  shared by several cases: {listed(shared) or 'none'}")
    if args.at_most is not None and sum(every_case.values()) > args.at_most:
        print(f"more than {args.at_most} per case", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
