#!/usr/bin/env python3
"""Summarizes a compare_downloaders.sh TSV: medians and min-max per file and tool, ratios to curl."""
import csv
import statistics
import sys
from collections import defaultdict


def span(values, fmt):
    return f"{fmt(statistics.median(values))} ({fmt(min(values))}–{fmt(max(values))})"


def main(path):
    rows = defaultdict(list)
    order = []
    with open(path) as f:
        for r in csv.DictReader(f, delimiter="\t"):
            key = (r["file"], r["tool"])
            if key not in rows:
                order.append(key)
            rows[key].append(r)
    for file in dict.fromkeys(k[0] for k in order):
        curl = rows[(file, "curl")]
        curl_wall = statistics.median(float(r["wall_s"]) for r in curl)
        curl_cpu = statistics.median(float(r["cpu_s"]) for r in curl)
        print(f"\n### {file}\n")
        print("| tool | wall s | CPU s | peak RSS MiB | wall / curl | CPU / curl | requests | body MiB served | KiB served without Range |")
        print("|---|---|---|---|---|---|---|---|---|")
        for f2, tool in order:
            if f2 != file:
                continue
            rs = rows[(file, tool)]
            wall = [float(r["wall_s"]) for r in rs]
            cpu = [float(r["cpu_s"]) for r in rs]
            rss = [int(r["rss_kib"]) / 1024 for r in rs]
            req = statistics.median(int(r["requests"]) for r in rs)
            body = statistics.median(int(r["body_bytes"]) for r in rs) / 1048576
            unranged = [int(r.get("unranged_bytes") or 0) / 1024 for r in rs]
            print(f"| {tool} | {span(wall, lambda v: f'{v:.3f}')} | {span(cpu, lambda v: f'{v:.3f}')} | "
                  f"{span(rss, lambda v: f'{v:.1f}')} | {statistics.median(wall) / curl_wall:.2f} | "
                  f"{statistics.median(cpu) / curl_cpu:.2f} | {req:g} | {body:.2f} | "
                  f"{span(unranged, lambda v: f'{v:.0f}')} |")


if __name__ == "__main__":
    main(sys.argv[1])
