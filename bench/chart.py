#!/usr/bin/env python3
"""Draws the bench's CSV output (kxpng_bench --csv) as an SVG bar chart.

Each group is one file of the corpus set, then one total per set; each bar is a contestant's
decoding speed relative to libpng's on the same file (libpng's time / the contestant's time),
so big and small images share one axis. The times are the bench's medians. The plug-in's
request patterns (one row per request, bands) have their own table in the report and no bars
here. Python 3 standard library only.

usage: chart.py RESULTS.csv OUT.svg [--set corpus] [--note TEXT]
"""
import argparse
import csv
import html
from collections import OrderedDict

COLOURS = {
    "kxpng": "#d62728",
    "kxpng-dll": "#ff9896",
    "kxpng-before": "#e377c2",
    "libpng": "#1f77b4",
    "libspng": "#2ca02c",
    "stb_image": "#9467bd",
    "lodepng": "#8c564b",
    "zlib-floor": "#bbbbbb",
    "libdeflate-floor": "#999999",
    "kxinflate-floor": "#888888",
    "isal-floor": "#777777",
}
OTHER_COLOUR = "#17becf"
REFERENCE = "libpng"
REQUEST_PATTERNS = {"kxpng-rows", "kxpng-bands"}


def read_results(path):
    """({(set, file): {"mp": megapixels, "s": {contestant: seconds}}} in file order,
    [contestants in the order of the file])."""
    files = OrderedDict()
    contestants = []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if row["contestant"] in REQUEST_PATTERNS:
                continue
            if row["contestant"] not in contestants:
                contestants.append(row["contestant"])
            key = (row["set"], row["file"])
            entry = files.setdefault(key, {"mp": int(row["width"]) * int(row["height"]) / 1e6,
                                           "s": {}})
            if row["ok"] == "1" and float(row["seconds"]) > 0:
                entry["s"][row["contestant"]] = float(row["seconds"])
    return files, contestants


def groups_of(files, contestants, detail_set):
    """[(label, {contestant: speed relative to the reference})]."""
    groups = []
    sums = OrderedDict()
    for (set_name, name), entry in files.items():
        times = entry["s"]
        if len(times) == len(contestants):  # totals take the files every contestant decoded
            total = sums.setdefault(set_name,
                                    {"n": 0, "mp": 0.0, "s": dict.fromkeys(contestants, 0.0)})
            total["n"] += 1
            total["mp"] += entry["mp"]
            for c in contestants:
                total["s"][c] += times[c]
        if set_name == detail_set and REFERENCE in times:
            label = name[:-4] if name.lower().endswith(".png") else name
            if len(label) > 36:  # keep both ends: variants of one image differ at the end
                label = label[:14] + "…" + label[-21:]
            if "kxpng" in times:
                label += " (%.0f MP/s)" % (entry["mp"] / times["kxpng"])
            groups.append((label, {c: times[REFERENCE] / t for c, t in times.items()}))
    for set_name, total in sums.items():
        s = total["s"]
        label = "%s total, %d files (%.0f MP/s)" % (set_name, total["n"], total["mp"] / s["kxpng"])
        groups.append((label, {c: s[REFERENCE] / t for c, t in s.items() if t > 0}))
    return groups


def draw(groups, contestants, note):
    bar, gap, group_gap = 9, 1, 12
    left, right, top = 340, 50, 78
    width = 980
    plot = width - left - right
    top_value = max([v for _, speeds in groups for v in speeds.values()] + [1.0])
    scale = plot / (top_value * 1.02)
    group_height = len(contestants) * (bar + gap) + group_gap
    height = top + len(groups) * group_height + 30

    out = []
    add = out.append
    add('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
        'font-family="DejaVu Sans, Arial, sans-serif" font-size="11">' % (width, height))
    add('<rect width="100%" height="100%" fill="white"/>')
    add('<text x="10" y="20" font-size="15" font-weight="bold">PNG decoding speed relative to '
        'libpng (higher is faster)</text>')
    if note:
        add('<text x="10" y="38" fill="#555">%s</text>' % html.escape(note))
    x = 10
    for name in contestants:
        colour = COLOURS.get(name, OTHER_COLOUR)
        add('<rect x="%d" y="50" width="12" height="12" fill="%s"/>' % (x, colour))
        add('<text x="%d" y="60">%s</text>' % (x + 16, name))
        x += 24 + 7 * len(name)
    # Grid: whole multiples of libpng's speed.
    step = 1 if top_value <= 8 else 2 if top_value <= 16 else 5
    marks = sorted(set(range(0, int(top_value * 1.02) + 1, step)) | {1})
    for v in marks:
        gx = left + v * scale
        add('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="%s" stroke-width="1"/>'
            % (gx, top - 6, gx, height - 24, "#444" if v == 1 else "#e4e4e4"))
        add('<text x="%.1f" y="%d" text-anchor="middle" fill="#555">%g×</text>'
            % (gx, height - 10, v))
    y = top
    for label, speeds in groups:
        add('<text x="%d" y="%d" text-anchor="end">%s</text>'
            % (left - 8, y + len(contestants) * (bar + gap) // 2 + 4, html.escape(label)))
        for i, name in enumerate(contestants):
            by = y + i * (bar + gap)
            if name in speeds:
                w = max(1.0, speeds[name] * scale)
                add('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>'
                    % (left, by, w, bar, COLOURS.get(name, OTHER_COLOUR)))
                add('<text x="%.1f" y="%d" font-size="9" fill="#333">%.2f</text>'
                    % (left + w + 3, by + bar - 1, speeds[name]))
        y += group_height
    add("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv")
    parser.add_argument("svg")
    parser.add_argument("--set", default="corpus", help="the set whose files get a group each")
    parser.add_argument("--note", default="", help="a line under the title, e.g. the machine")
    args = parser.parse_args()
    files, contestants = read_results(args.csv)
    groups = groups_of(files, contestants, args.set)
    if not groups:
        raise SystemExit("chart.py: no file in %s was decoded by %s" % (args.csv, REFERENCE))
    with open(args.svg, "w") as f:
        f.write(draw(groups, contestants, args.note))


if __name__ == "__main__":
    main()
