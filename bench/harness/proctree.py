"""Process trees read from /proc: members, proportional set size, CPU time."""

import os
import struct

_CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    """Fields of /proc/<pid>/stat after the command name (field 3 onwards)."""
    with open(f"/proc/{pid}/stat", "rb") as f:
        data = f.read()
    return data[data.rindex(b")") + 2:].split()


def descendants(root):
    """The root and every process below it, found through parent ids."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            ppid = int(_stat_fields(name)[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def memory_kib(pid):
    """(PSS, USS) of one process in KiB: the proportional set size, and the
    pages it alone maps (private clean + private dirty); zeros when gone."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def tree_memory_kib(root):
    """PSS and USS of the whole tree, and each member's PSS by command name."""
    pss_total, uss_total, parts = 0, 0, {}
    for pid in descendants(root):
        pss, uss = memory_kib(pid)
        pss_total += pss
        uss_total += uss
        name = command_name(pid)
        parts[name] = parts.get(name, 0) + pss
    return pss_total, uss_total, parts


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_seconds(pid, include_reaped=False):
    """User + system CPU time of one process (and of its reaped children)."""
    try:
        fields = _stat_fields(pid)
    except OSError:
        return 0.0
    ticks = int(fields[11]) + int(fields[12])
    if include_reaped:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / _CLOCK_TICKS


def tree_cpu(root):
    """CPU seconds of every live member by pid (the root with its reaped children)."""
    return {pid: cpu_seconds(pid, include_reaped=(pid == root)) for pid in descendants(root)}


def start_ticks(pid):
    """When the process started, in clock ticks since boot; None when it is gone."""
    try:
        return int(_stat_fields(pid)[19])
    except (OSError, ValueError, IndexError):
        return None


def spawn_ms(root, name):
    """Milliseconds (10 ms steps) from the root's start to the start of its first
    member called `name`; None when there is none."""
    root_start = start_ticks(root)
    starts = [start_ticks(pid) for pid in descendants(root) if command_name(pid) == name]
    starts = [s for s in starts if s is not None]
    if root_start is None or not starts:
        return None
    return (min(starts) - root_start) * 1000.0 / _CLOCK_TICKS


def tree_names(root):
    """Command name of every live member by pid."""
    return {pid: command_name(pid) for pid in descendants(root)}


def cpu_between(before, after):
    """CPU seconds spent between two tree_cpu snapshots (processes present in `after`)."""
    return sum(t - before.get(pid, 0.0) for pid, t in after.items())


def thread_runtimes(pid):
    """Nanoseconds on the CPU of each live thread of one process, from the
    scheduler's own count (/proc/<pid>/task/<tid>/schedstat), far finer than
    the clock ticks of /proc/<pid>/stat."""
    runtimes = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return runtimes
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                runtimes[int(tid)] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return runtimes


class TreeRuntime:
    """The CPU time of a process tree over a period, from the scheduler's
    per-thread counts: `sample` notes every live thread's count, so that a
    thread that ends before the period does still counts up to its last
    sample (call it often, say every second)."""

    def __init__(self, root):
        self.root = root
        self.first = {}  # (pid, tid) -> ns at the start, or when first seen
        self.last = {}  # (pid, tid) -> ns at the latest sample
        self.names = {}
        for pid in descendants(root):
            for tid, ns in thread_runtimes(pid).items():
                self.first[(pid, tid)] = ns
        self.sample()

    def sample(self):
        for pid in descendants(self.root):
            self.names.setdefault(pid, command_name(pid))
            for tid, ns in thread_runtimes(pid).items():
                self.first.setdefault((pid, tid), 0)  # born in the period
                self.last[(pid, tid)] = ns

    def seconds_by_name(self):
        by_name = {}
        for (pid, tid), ns in self.last.items():
            name = self.names.get(pid, "?")
            by_name[name] = by_name.get(name, 0.0) + (ns - self.first[(pid, tid)]) / 1e9
        return by_name


_PAGE = os.sysconf("SC_PAGE_SIZE")
_PRESENT = 1 << 63
_PFN_MASK = (1 << 55) - 1


def _resident_frames(pid):
    """The page frames a process has in memory, from /proc/<pid>/pagemap
    (frame numbers need CAP_SYS_ADMIN: zero without it). Only mappings with
    resident pages are read: the engine reserves tens of GiB it never uses."""
    frames = set()
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            ranges, current = [], None
            for line in smaps:
                if line[0] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                    start, end = line.split(" ", 1)[0].split("-")
                    current = (int(start, 16), int(end, 16))
                elif line.startswith("Rss:") and current and int(line.split()[1]) > 0:
                    ranges.append(current)
        with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for start, end in ranges:
                pagemap.seek(start // _PAGE * 8)
                data = pagemap.read((end - start) // _PAGE * 8)
                for (entry,) in struct.iter_unpack("<Q", data):
                    if entry & _PRESENT:
                        frames.add(entry & _PFN_MASK)
    except OSError:
        pass
    return frames


def tree_solo_kib(root):
    """The solo PSS of a process tree in KiB: each resident page divided only
    among the tree's own processes, which is every distinct page frame the
    tree maps counted once. Unlike PSS it does not move with the other
    programs alive at the moment (a second web engine's processes halve the
    library pages' share); None when frame numbers cannot be read."""
    frames = set()
    for pid in descendants(root):
        frames |= _resident_frames(pid)
    frames.discard(0)
    if not frames:
        return None
    return len(frames) * _PAGE // 1024
