#!/usr/bin/env python3
"""Where the client's memory goes beyond the baseline's: reads the smaps
files that `startup.py --smaps DIR` kept, groups PSS by mapping (a library,
the heap, anonymous memory, thread stacks) per kind of process, and prints
the largest differences between the client and the baseline (medians over
the runs).

    memdiff.py DIR [--top N]
"""

import argparse
import collections
import glob
import os
import re
import statistics

_HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")
_ROLE = {"fotoloom": "UI process", "fotoloom_baseli": "UI process"}


def by_mapping(path):
    """PSS in KiB by mapping name for one smaps file."""
    totals = collections.Counter()
    name = None
    with open(path) as f:
        for line in f:
            if _HEADER.match(line):
                fields = line.split(None, 5)
                name = fields[5].strip() if len(fields) > 5 else "[anonymous]"
                name = os.path.basename(name) if name.startswith("/") else name
            elif line.startswith("Pss:") and name is not None:
                totals[name] += int(line.split()[1])
    return totals


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--top", type=int, default=15)
    args = parser.parse_args()

    runs = collections.defaultdict(list)  # (kind, role) -> [Counter per run]
    for path in glob.glob(os.path.join(args.folder, "*.smaps")):
        kind, _, rest = os.path.basename(path)[:-len(".smaps")].partition("-")
        _, _, process = rest.partition("-")
        runs[(kind, _ROLE.get(process, process))].append(by_mapping(path))

    roles = sorted({role for _, role in runs})
    for role in roles:
        client, baseline = runs.get(("client", role), []), runs.get(("baseline", role), [])
        if not client or not baseline:
            continue
        names = set().union(*client, *baseline)

        def median(samples, name):
            return statistics.median(s.get(name, 0) for s in samples)

        diffs = sorted(((median(client, n) - median(baseline, n), n) for n in names), reverse=True)
        total = statistics.median(sum(s.values()) for s in client) - statistics.median(
            sum(s.values()) for s in baseline)
        print(f"{role}: client - baseline {total / 1024:+.1f} MiB PSS "
              f"({len(client)} client runs, {len(baseline)} baseline runs); largest differences:")
        for diff, name in diffs[:args.top]:
            if abs(diff) >= 64:
                print(f"  {diff / 1024:+7.2f} MiB  {name}")
        for diff, name in diffs[-5:]:
            if diff <= -64:
                print(f"  {diff / 1024:+7.2f} MiB  {name}")


if __name__ == "__main__":
    main()
