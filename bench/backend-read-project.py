#!/usr/bin/env python3
"""read_project of a large project (200,000 detections, about 88 MB as
stored) and list_projects of a folder of 200 projects (about 296 KB each)
through quorvel-invoke, against the same work in Python (json.load of each
stored document, then json.dumps of the value as the answer: compact, keys
sorted), A/B interleaved: after one warm-up run of each, every round runs
both, the order alternating. Prints every round's times, ratio and the
machine's load, then each side's median, the ratio of the medians and the
median of the per-round ratios, and the same for processor time (user +
system). Both sides write their answer to /dev/null; the answers are
compared once, value for value. quorvel-invoke runs as the window does,
without starting over for huge pages.
Usage: bench/backend-read-project.py [BUILD_DIR] [ROUNDS]
Target: at most 0.5 x Python for both."""
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
invoke = os.path.join(build, "bin", "quorvel-invoke")
TARGET = 0.5
if not os.access(invoke, os.X_OK):
    sys.exit(f"falta {invoke}: compilá primero")


def project(rnd, images, detections_per_image, pid):
    """A project after long runs: analyses of many images with detections."""
    labels = [{"id": f"l_{i:016x}", "name": f"Clase {i}", "color": "#e11d48", "description": "Célula ñandú"} for i in range(6)]
    analysis_images = []
    for i in range(images):
        dets = [{"id": f"d_{rnd.getrandbits(64):016x}", "shape": "ellipse", "x": rnd.random(), "y": rnd.random(),
                 "w": rnd.random() / 20, "h": rnd.random() / 20, "labelId": labels[rnd.randrange(6)]["id"],
                 "source": "ai", "confidence": round(rnd.random(), 3), "deleted": False, "reviewed": rnd.random() < 0.5}
                for _ in range(detections_per_image)]
        analysis_images.append({"id": f"img_{rnd.getrandbits(64):016x}", "name": f"pozo A{i}.tif", "status": "done",
                                "width": 4096, "height": 3072, "detections": dets,
                                "issues": ["Se descartó una caja\tfuera"], "meta": {"Condición": "control"}})
    return {"id": pid, "name": f"Proyecto {pid}", "description": "", "provider": "gemini", "model": "gemini-3.8-flash",
            "schemaVersion": 1, "labels": labels, "createdAt": 1765000000000, "updatedAt": 1765000000000 + rnd.randrange(10**6),
            "prompt": {"about": "x" * 2000, "rules": "y" * 2000, "versions": []}, "trainingImages": [],
            "analyses": [{"id": "a_0000000000000001", "name": "Corrida", "status": "done", "images": analysis_images}]}


def store(root, doc):
    """Stored as write_project stores it: sorted keys, two-blank indentation."""
    folder = os.path.join(root, doc["id"])
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "project.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, sort_keys=True, indent=2, ensure_ascii=False)
    return os.path.getsize(path)


PYTHON_READ = r"""
import json, os, sys
def read(folder, pid):
    with open(os.path.join(folder, "project.json"), encoding="utf-8") as f:
        doc = json.load(f)
    doc["id"] = pid
    return doc
root, pid = sys.argv[1], sys.argv[2]
if pid == "*":
    answer = [read(os.path.join(root, name), name) for name in os.listdir(root)]
else:
    answer = read(os.path.join(root, pid), pid)
sys.stdout.write(json.dumps(answer, ensure_ascii=False, separators=(",", ":"), sort_keys=True))
"""


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# The window does not start over asking glibc for huge pages; the tool does
# unless the setting is already there.
ENV = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.hugetlb=0")


def timed(args):
    """Wall time and processor time (user + system) of one child process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        done = subprocess.run(args, stdout=sink, stderr=subprocess.PIPE, env=ENV)
    took = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"falló {args[:2]}: {done.stderr.decode()}")
    return took, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def same_answers(ours, python):
    a = json.loads(subprocess.run(ours, capture_output=True, check=True, env=ENV).stdout)
    b = json.loads(subprocess.run(python, capture_output=True, check=True, env=ENV).stdout)
    if isinstance(a, list):
        a, b = sorted(a, key=lambda p: p["id"]), sorted(b, key=lambda p: p["id"])
    return a == b


with tempfile.TemporaryDirectory() as work:
    rnd = random.Random(34)
    big_root = os.path.join(work, "grande")
    big_size = store(big_root, project(rnd, 400, 500, "p_grande"))
    list_root = os.path.join(work, "lista")
    list_size = sum(store(list_root, project(rnd, 4, 170, f"p_{k:016x}")) for k in range(200))
    cases = {
        "read_project": ([invoke, "read_project", json.dumps({"root": big_root, "id": "p_grande"})],
                         [sys.executable, "-c", PYTHON_READ, big_root, "p_grande"]),
        "list_projects": ([invoke, "list_projects", json.dumps({"root": list_root})],
                          [sys.executable, "-c", PYTHON_READ, list_root, "*"]),
    }
    print(f"read_project: {big_size / 1e6:.1f} MB, 200.000 detecciones; list_projects: 200 proyectos de "
          f"{list_size / 200 / 1e3:.0f} KB; {rounds} rondas alternadas")
    for name, (ours, python) in cases.items():
        print(f"{name}: respuestas {'iguales' if same_answers(ours, python) else 'DISTINTAS'} a las de Python")
        timed(ours)
        timed(python)
        times = {"ours": [], "python": []}
        cpu = {"ours": [], "python": []}
        for i in range(rounds):
            before = load()
            for side in (("ours", "python") if i % 2 == 0 else ("python", "ours")):
                took, used = timed(ours if side == "ours" else python)
                times[side].append(took)
                cpu[side].append(used)
            print(f"  ronda {i + 1}: Quorvel {times['ours'][-1]:.3f} s, Python {times['python'][-1]:.3f} s, "
                  f"ratio {times['ours'][-1] / times['python'][-1]:.2f} (procesador {cpu['ours'][-1] / cpu['python'][-1]:.2f}), "
                  f"carga {before} -> {load()}")
        med = {side: statistics.median(t) for side, t in times.items()}
        med_cpu = {side: statistics.median(t) for side, t in cpu.items()}
        ratios = [o / p for o, p in zip(times["ours"], times["python"])]
        ratio = med["ours"] / med["python"]
        print(f"{name}: Quorvel {med['ours']:.3f} s, Python {med['python']:.3f} s, ratio de medianas {ratio:.2f} "
              f"(mediana por ronda {statistics.median(ratios):.2f}, peor {max(ratios):.2f}); objetivo <= {TARGET}: "
              f"{'cumplido' if ratio <= TARGET else 'NO cumplido'}; procesador {med_cpu['ours']:.2f} s / "
              f"{med_cpu['python']:.2f} s = {med_cpu['ours'] / med_cpu['python']:.2f}")
