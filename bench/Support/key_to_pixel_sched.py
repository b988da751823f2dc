#!/usr/bin/env python3
"""Follows the keys of a KeyToPixelBenchmark run through the scheduler: who ran on the measuring cores between
each key's press and its pixels, and how long the terminal's GUI thread was ready to run but waited for a core.

Record a run without the profile's own writes (they wake the benchmark) and with a scheduler trace on the
clock the keys' file uses:

    KEY_TO_PIXEL_TRACE=<folder> KEY_TO_PIXEL_TRACE_PROFILE=0 KEY_TO_PIXEL_PEERS=corvane KEY_TO_PIXEL_BUSY=0 \
      perf record -k CLOCK_MONOTONIC -e sched:sched_switch,sched:sched_waking -C 12-14 -o <folder>/perf.data -- \
      taskset -c 12-14 build/rel/bench/KeyToPixelBenchmark --benchmark_repetitions=1
    perf script -i <folder>/perf.data -F comm,tid,cpu,time,event,trace > <folder>/sched.txt
    bench/Support/key_to_pixel_sched.py <folder> [program [keys]]

`program` is the name of the measured terminal's process (corvane by default; xterm for the reference), whose
GUI thread is the one that wakes the X server most (so one build of a program per run); `keys` picks the
terminal's keys file by a part of its name when the run measured several. Printed for the fastest half and the
slowest tenth of the keys (medians per key, microseconds): the time each task ran within the key's window,
the GUI thread's waits from being woken to running and what ran on its core meanwhile, and how long the X
server and the window manager ran between the GUI thread's first wake and its write to the terminal (the
echo's kernel worker is the first task the GUI thread wakes after the press).
"""

import bisect
import collections
import pathlib
import re
import statistics
import sys

EVENT = re.compile(r"^\s*(.+?)\s+(-?\d+) \[(\d+)\]\s+([\d.]+): sched:(\w+): (.*)$")
SWITCH = re.compile(r"prev_comm=(.*) prev_pid=(-?\d+) .*prev_state=(\S+) ==> next_comm=(.*) next_pid=(-?\d+)")
WAKING = re.compile(r"comm=(.*) pid=(-?\d+) .*target_cpu=(\d+)")


def read_events(path):
    events = []
    for line in path.read_text(errors="replace").splitlines():
        match = EVENT.match(line)
        if not match:
            continue
        comm, tid, cpu, seconds, name, rest = match.groups()
        events.append((float(seconds) * 1e6, comm.strip(), int(tid), int(cpu), name, rest))
    events.sort(key=lambda event: event[0])
    return events


def gui_thread(events, program):
    counts = collections.Counter()
    for _, comm, tid, _, name, rest in events:
        if name == "sched_waking" and comm == program and "comm=Xvfb " in rest:
            counts[tid] += 1
    return counts.most_common(1)[0][0] if counts else None


def follow(press, latency, events, starts, gui):
    end = press + latency * 1000
    running = {}  # cpu -> (name, since)
    ran = collections.Counter()
    ready_since = None
    gui_cpu = None
    waits = []
    instead = collections.Counter()
    first_wake = None
    wrote = None
    busy_before_write = collections.Counter()
    for time, comm, tid, cpu, name, rest in events[bisect.bisect_left(starts, press):]:
        if time > end:
            break
        if name == "sched_switch":
            match = SWITCH.search(rest)
            if not match:
                continue
            prev_comm, prev_pid, _, next_comm, next_pid = match.groups()
            previous = running.get(cpu)
            since = previous[1] if previous else press
            label = prev_comm if prev_comm.startswith(("Xvfb", "openbox", "kworker")) else f"{prev_comm}/{prev_pid}"
            if int(prev_pid) == gui:
                label = "GUI thread"
            if int(prev_pid) != 0:
                ran[label] += time - since
            if first_wake is not None and wrote is None and prev_comm.startswith(("Xvfb", "openbox")):
                busy_before_write[prev_comm] += time - since
            running[cpu] = (next_comm, time)
            if int(next_pid) == gui and ready_since is not None:
                waits.append(time - ready_since)
                ready_since = None
            elif ready_since is not None and cpu == gui_cpu and int(next_pid) != 0:
                instead[next_comm.split("/")[0]] += 1
        elif name == "sched_waking":
            match = WAKING.search(rest)
            if not match:
                continue
            woken_comm, woken_pid, target = match.groups()
            if int(woken_pid) == gui:
                ready_since = time
                gui_cpu = int(target)
                if first_wake is None:
                    first_wake = time
            if tid == gui and woken_comm.startswith("kworker") and first_wake is not None and wrote is None:
                wrote = time
    return ran, waits, instead, busy_before_write, wrote is not None


def summarize(label, followed):
    print(f"  {label} ({len(followed)} keys)")
    tasks = collections.Counter()
    for ran, *_ in followed:
        tasks.update(ran.keys())
    print("    ran within the window (median us per key, over the keys where it ran):")
    for task, seen in tasks.most_common(8):
        values = [ran[task] for ran, *_ in followed if task in ran]
        print(f"      {task:24} {statistics.median(values):8.0f}  (in {seen} keys)")
    waits = [sum(w) for _, w, *_ in followed]
    longest = [max(w) if w else 0 for _, w, *_ in followed]
    print(f"    GUI thread woken but waiting for a core: {statistics.median(waits):6.0f} us in all, "
          f"longest wait {statistics.median(longest):6.0f} us")
    instead = collections.Counter()
    for _, _, i, *_ in followed:
        instead.update(i)
    if instead:
        print("    ran on its core meanwhile: " +
              ", ".join(f"{name} {count}" for name, count in instead.most_common(6)))
    before = collections.Counter()
    wrote = 0
    for _, _, _, b, w in followed:
        before.update(b)
        wrote += w
    if before:
        print(f"    between the GUI thread's first wake and its write to the terminal ({wrote} keys): " +
              ", ".join(f"{name} {value / max(1, wrote):.0f} us" for name, value in before.most_common()))


def main():
    folder = pathlib.Path(sys.argv[1])
    program = sys.argv[2] if len(sys.argv) > 2 else "corvane"
    events = read_events(folder / "sched.txt")
    if not events:
        sys.exit("no scheduler events in sched.txt")
    starts = [event[0] for event in events]
    gui = gui_thread(events, program)
    if gui is None:
        sys.exit(f"no thread of {program} wakes the X server")
    chosen = sys.argv[3] if len(sys.argv) > 3 else ""
    for keys_path in sorted(folder.glob("*.keys")):
        if chosen not in keys_path.stem:
            continue
        keys = []
        for line in keys_path.read_text().splitlines():
            fields = line.split("\t")
            keys.append((int(fields[0]), float(fields[1])))
        keys = [key for key in keys if starts[0] <= key[0] <= starts[-1]]
        if not keys:
            continue
        keys.sort(key=lambda key: key[1])
        followed = [follow(press, latency, events, starts, gui) for press, latency in keys]
        print(f"{keys_path.stem}: {len(keys)} keys in the trace, GUI thread {gui}")
        summarize("fastest half", followed[: max(1, len(followed) // 2)])
        summarize("slowest tenth", followed[int(len(followed) * 0.9):])


if __name__ == "__main__":
    main()
