#!/usr/bin/env python3
"""Times two commands A/B interleaved: ROUNDS rounds, each running both
(the order alternating), after one warm-up run of each. Prints each
command's median and the ratio of B's median to A's, and the median of the
per-round ratios, and the median processor time (user + system) of each,
which a busy machine disturbs less than the wall clock. Every round prints
its times, their ratio and the machine's load.
Usage: ab.py ROUNDS LABEL_A LABEL_B -- CMD_A... -- CMD_B..."""
import resource
import statistics
import subprocess
import sys
import time

rounds = int(sys.argv[1])
label_a, label_b = sys.argv[2], sys.argv[3]
rest = sys.argv[4:]
assert rest and rest[0] == "--"
cut = rest.index("--", 1)
cmd_a, cmd_b = rest[1:cut], rest[cut + 1:]


cpu = {}


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(cmd):
    before = children_cpu()
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    cpu.setdefault(id(cmd), []).append(children_cpu() - before)
    return took


run(cmd_a)
run(cmd_b)
cpu.clear()
times_a, times_b, ratios = [], [], []
for i in range(rounds):
    if i % 2 == 0:
        a = run(cmd_a)
        b = run(cmd_b)
    else:
        b = run(cmd_b)
        a = run(cmd_a)
    times_a.append(a)
    times_b.append(b)
    ratios.append(b / a)
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"ronda {i + 1}: {label_a} {a:.2f} s, {label_b} {b:.2f} s, ratio {b / a:.2f} (carga {load})", flush=True)
ma, mb = statistics.median(times_a), statistics.median(times_b)
width = max(len(label_a), len(label_b)) + 1
print(f"{label_a + ':':<{width}} mediana {ma:.3f} s  ({', '.join(f'{t:.2f}' for t in times_a)})")
print(f"{label_b + ':':<{width}} mediana {mb:.3f} s  ({', '.join(f'{t:.2f}' for t in times_b)})")
print(f"ratio {label_b} / {label_a}: {mb / ma:.2f} (mediana por ronda {statistics.median(ratios):.2f})")
ca, cb = statistics.median(cpu[id(cmd_a)]), statistics.median(cpu[id(cmd_b)])
print(f"tiempo de procesador (mediana): {label_a} {ca:.2f} s, {label_b} {cb:.2f} s")
