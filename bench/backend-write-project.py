#!/usr/bin/env python3
"""write_project of a 50 MB project document through quorvel-invoke, against
the same work in Python (read the document, dump it sorted with two-blank
indentation, fsync), A/B interleaved: after one warm-up run of each, every
round runs both, the order alternating. Prints each side's median time, the
ratio of the medians and the median of the per-round ratios, the median
processor time (user + system) of each, and the peak memory of the save
against the memory of the parsed document alone (the same call with an
invalid id, which parses the arguments and stops).
Usage: bench/backend-write-project.py [BUILD_DIR] [ROUNDS]   (needs GNU time)"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
invoke = os.path.join(build, "bin", "quorvel-invoke")
if not os.access(invoke, os.X_OK):
    sys.exit(f"falta {invoke}: compilá primero")


def load():
    """The machine's load over the last minute."""
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def document(target_bytes):
    """A project with analyses of many images with detections, like a long run."""
    rnd = random.Random(18)
    labels = [{"id": f"l_{i:016x}", "name": f"Clase {i}", "color": "#e11d48", "description": "Célula ñandú"} for i in range(6)]
    analyses = []
    doc = {"id": "p_bench", "name": "Proyecto de prueba", "schemaVersion": 1, "labels": labels, "analyses": analyses,
           "createdAt": 1765000000000, "updatedAt": 1765000000000, "prompt": {"about": "x" * 2000, "rules": "y" * 2000}}
    size = 0
    while size < target_bytes:
        images = []
        for i in range(50):
            dets = [{"id": f"d_{rnd.getrandbits(64):016x}", "shape": "ellipse", "x": rnd.random(), "y": rnd.random(),
                     "w": rnd.random() / 20, "h": rnd.random() / 20, "labelId": labels[rnd.randrange(6)]["id"],
                     "source": "ai", "confidence": round(rnd.random(), 3), "deleted": False, "reviewed": rnd.random() < 0.5}
                    for _ in range(60)]
            images.append({"id": f"img_{rnd.getrandbits(64):016x}", "name": f"pozo A{i}.tif", "status": "done",
                           "width": 4096, "height": 3072, "detections": dets, "issues": ["Se descartó una caja\tfuera"]})
        analyses.append({"id": f"a_{len(analyses):016x}", "name": f"Corrida {len(analyses)}", "status": "done", "images": images})
        size += len(json.dumps(images))
    return doc


def run(args):
    """Wall time, processor time (user + system) and peak resident memory
    (bytes) of one child process. Processor time and peak come from GNU time:
    a child forked straight from this (large) process would report this
    process's memory as its own."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    lines = done.stderr.decode().strip().splitlines()
    rss, user, system = lines[-1].split()
    return took, float(user) + float(system), int(rss) * 1024, done.returncode, "\n".join(lines[:-1])


PYTHON_SAVE = r"""
import json, os, sys
with open(sys.argv[1]) as f:
    args = json.load(f)
path = os.path.join(args["root"], args["id"], "project.json")
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path, "w") as f:
    json.dump(args["data"], f, sort_keys=True, indent=2, ensure_ascii=False)
    f.flush()
    os.fsync(f.fileno())
"""

with tempfile.TemporaryDirectory() as work:
    data = document(50_000_000)
    args_path = os.path.join(work, "args.json")
    bad_path = os.path.join(work, "bad.json")
    with open(args_path, "w") as f:
        json.dump({"root": os.path.join(work, "ours"), "id": "p_bench", "data": data}, f, ensure_ascii=False)
    with open(bad_path, "w") as f:
        json.dump({"root": os.path.join(work, "ours"), "id": "no válido", "data": data}, f, ensure_ascii=False)
    py_args = os.path.join(work, "py.json")
    with open(py_args, "w") as f:
        json.dump({"root": os.path.join(work, "python"), "id": "p_bench", "data": data}, f, ensure_ascii=False)
    del data
    size = os.path.getsize(args_path)

    commands = {"ours": [invoke, "write_project", "@" + args_path],
                "python": [sys.executable, "-c", PYTHON_SAVE, py_args],
                "parse": [invoke, "write_project", "@" + bad_path],
                "empty": [invoke, "list_projects", json.dumps({"root": os.path.join(work, "empty")})]}
    runs = {name: [] for name in commands}

    def measure(name):
        took, cpu, rss, code, err = run(commands[name])
        if name in ("ours", "python") and code != 0:
            sys.exit(f"{name} falló: {err}")
        runs[name].append((took, cpu, rss))

    for name in ("ours", "python"):
        measure(name)
        runs[name].clear()
    for i in range(rounds):
        # Every other round runs Python first, so neither side always follows the other.
        for name in (("ours", "python") if i % 2 == 0 else ("python", "ours")):
            measure(name)
        ours, py = runs["ours"][-1][0], runs["python"][-1][0]
        print(f"ronda {i + 1}: write_project {ours:.3f} s, Python {py:.3f} s, ratio {ours / py:.2f} (carga {load()})", flush=True)
    # The memory baselines: the parsed document alone, and the program doing nothing.
    for _ in range(3):
        measure("parse")
        measure("empty")

    def med(name, k):
        return statistics.median(r[k] for r in runs[name])

    ours_file = os.path.join(work, "ours", "p_bench", "project.json")
    py_file = os.path.join(work, "python", "p_bench", "project.json")
    same = open(ours_file, "rb").read() == open(py_file, "rb").read()
    parsed = med("parse", 2) - med("empty", 2)
    per_round = statistics.median(o[0] / p[0] for o, p in zip(runs["ours"], runs["python"]))
    print(f"documento: {size / 1e6:.1f} MB de argumentos, project.json {os.path.getsize(ours_file) / 1e6:.1f} MB"
          f" ({'idéntico' if same else 'distinto'} al de Python); {rounds} rondas alternadas, medianas")
    for label, name in (("write_project:", "ours"), ("Python:", "python")):
        times = ", ".join(f"{r[0]:.2f}" for r in runs[name])
        print(f"{label:<15}{med(name, 0):.3f} s ({times}), procesador {med(name, 1):.2f} s, pico {med(name, 2) / 1e6:.0f} MB")
    print(f"leer el documento (la misma llamada con un id inválido): {parsed / 1e6:.0f} MB")
    print(f"ratio tiempo write_project / Python: {med('ours', 0) / med('python', 0):.2f} (mediana por ronda {per_round:.2f})")
    print(f"ratio procesador write_project / Python: {med('ours', 1) / med('python', 1):.2f}")
    print(f"ratio memoria write_project / Python: {med('ours', 2) / med('python', 2):.2f}")
    print(f"ratio memoria write_project / documento leído: {(med('ours', 2) - med('empty', 2)) / parsed:.2f}")
