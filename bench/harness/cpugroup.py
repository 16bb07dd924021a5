"""The CPU time of a whole process tree, members that already ended
included, from a control group of its own: cgroup v1's cpuacct controller or
cgroup v2's cpu.stat. The scheduler's own count in nanoseconds, so neither
the 10 ms clock ticks of /proc/<pid>/stat nor a helper that exits before the
measured moment (the update worker) escapes it.

Creating a group needs the right to write under /sys/fs/cgroup; without it
`CpuGroup.make` returns None and the caller falls back to summing the live
members' ticks."""

import os
import time

_V1 = "/sys/fs/cgroup/cpuacct"
_V2 = "/sys/fs/cgroup/unified"


class CpuGroup:
    def __init__(self, path, version):
        self.path, self.version = path, version

    @classmethod
    def make(cls, tag):
        name = f"fotoloom-bench-{tag}-{os.getpid()}-{time.monotonic_ns()}"
        for root, version in ((_V1, 1), (_V2, 2)):
            probe = "cpuacct.usage" if version == 1 else "cpu.stat"
            path = os.path.join(root, name)
            try:
                os.mkdir(path)
            except OSError:
                continue
            if os.path.exists(os.path.join(path, probe)):
                return cls(path, version)
            os.rmdir(path)
        return None

    def wrap(self, argv):
        """`argv` started inside the group: a shell puts itself in it and
        execs the program, which keeps the shell's process id."""
        procs = os.path.join(self.path, "cgroup.procs")
        return ["/bin/sh", "-c", 'echo $$ > "$0" && exec "$@"', procs, *argv]

    def seconds(self):
        """(user, system) CPU seconds of every process the group has held."""
        if self.version == 1:
            user = _read_int(os.path.join(self.path, "cpuacct.usage_user")) / 1e9
            system = _read_int(os.path.join(self.path, "cpuacct.usage_sys")) / 1e9
            total = _read_int(os.path.join(self.path, "cpuacct.usage")) / 1e9
            # The user/system split is kept at tick granularity; the total is exact.
            share = user / (user + system) if user + system else 1.0
            return total * share, total * (1 - share)
        stat = {}
        with open(os.path.join(self.path, "cpu.stat")) as f:
            for line in f:
                key, value = line.split()
                stat[key] = int(value)
        return stat.get("user_usec", 0) / 1e6, stat.get("system_usec", 0) / 1e6

    def close(self, timeout=10):
        """Removes the group once its processes are gone."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                os.rmdir(self.path)
                return
            except OSError:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.05)


def _read_int(path):
    with open(path) as f:
        return int(f.read().split()[0])
