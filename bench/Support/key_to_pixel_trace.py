#!/usr/bin/env python3
"""Follows the keys of a KeyToPixelBenchmark run made with KEY_TO_PIXEL_TRACE=<folder> hop by hop.

For each terminal of the folder (a .keys file of press times and latencies, and the .profile file of
Corvane's ONDREL_PROFILE lines of the same run, both on the steady clock in microseconds), every key is
matched with the first of each hop that starts after its press: the X key press taken from the display
connection on the GUI thread, the view's key event, the write to the child, the read of the echo, its
delivery to the view on the GUI thread, the display, the repaint (with the hand-over to the X server) and
the paint. Printed
per terminal: the median gaps between the hops for the fastest half of the keys and for the slowest tenth,
and what else ran on the GUI thread while the slow keys waited (deliveries, displays and paints of other
work, GL frames), so that a slow key can be told by what it waited for.

    bench/Support/key_to_pixel_trace.py <folder>
"""

import pathlib
import re
import statistics
import sys

LINE = re.compile(r"^(\w+): ([\w.]+) #\d+ (\d+) bytes (\d+) ns at (\d+) us$")
HOPS = ["View.XKeyPress", "View.Key", "Process.Write", "Process.Read", "Process.Deliver", "View.Display", "View.Repaint",
        "View.Paint"]


def read_profile(path):
    intervals = []
    for line in path.read_text(errors="replace").splitlines():
        match = LINE.match(line.strip())
        if match:
            _, name, size, nanoseconds, start = match.groups()
            intervals.append((int(start), name, int(size), int(nanoseconds) / 1000.0))
    intervals.sort()
    return intervals


def read_keys(path):
    keys = []
    for line in path.read_text().splitlines():
        fields = line.split("\t")
        keys.append((int(fields[0]), float(fields[1])))
    return keys


def follow(key, intervals, starts):
    import bisect

    pressed, latency = key
    end = pressed + latency * 1000
    first = bisect.bisect_left(starts, pressed)
    hops = {}
    others = {}
    cursor = pressed
    for start, name, size, duration in intervals[first:]:
        if start > end:
            break
        wanted = len(hops) < len(HOPS) and name == HOPS[len(hops)] and start >= cursor
        # The echo of one key is a few bytes; a busy tab's output comes in large chunks.
        if wanted and name in ("Process.Read", "Process.Deliver") and size > 64:
            wanted = False
        if wanted:
            hops[name] = (start - pressed, duration)
            cursor = start
        else:
            entry = others.setdefault(name, [0, 0.0])
            entry[0] += 1
            entry[1] += duration
    return hops, others


def summarize(label, followed):
    print(f"  {label} ({len(followed)} keys)")
    for name in HOPS:
        offsets = [hops[name][0] / 1000 for hops, _, _ in followed if name in hops]
        durations = [hops[name][1] / 1000 for hops, _, _ in followed if name in hops]
        if offsets:
            print(f"    {name:16} starts at {statistics.median(offsets):7.2f} ms, lasts {statistics.median(durations):6.3f} ms"
                  f" (seen for {len(offsets)})")
    latencies = [latency for _, _, latency in followed]
    print(f"    {'pixels':16} at      {statistics.median(latencies):7.2f} ms")
    totals = {}
    for _, others, _ in followed:
        for name, (count, duration) in others.items():
            entry = totals.setdefault(name, [0, 0.0])
            entry[0] += count
            entry[1] += duration
    if totals:
        print("    meanwhile, per key:")
        for name, (count, duration) in sorted(totals.items(), key=lambda item: -item[1][1]):
            print(f"      {name:24} {count / len(followed):6.1f} times, {duration / 1000 / len(followed):7.2f} ms")


def main():
    folder = pathlib.Path(sys.argv[1])
    for keys_path in sorted(folder.glob("*.keys")):
        stem = keys_path.stem
        profile_name = stem.replace("--another-tab-printing", "-busy") if "another-tab-printing" in stem else stem + "-quiet"
        profile_path = folder / (profile_name + ".profile")
        if not profile_path.exists():
            continue
        intervals = read_profile(profile_path)
        starts = [interval[0] for interval in intervals]
        keys = read_keys(keys_path)
        followed = []
        for key in keys:
            hops, others = follow(key, intervals, starts)
            followed.append((hops, others, key[1]))
        followed.sort(key=lambda item: item[2])
        print(f"{stem}: {len(keys)} keys")
        half = followed[: max(1, len(followed) // 2)]
        slow = followed[int(len(followed) * 0.9):]
        summarize("fastest half", half)
        summarize("slowest tenth", slow)


if __name__ == "__main__":
    main()
