#!/usr/bin/env python3
"""write_project of a 50 MB project document through quorvel-invoke, against
the same work in Python (read the document, dump it sorted with two-blank
indentation, fsync), measured in this run. Also prints the peak memory of the
save against the memory of the parsed document alone (the same call with an
invalid id, which parses the arguments and stops).
Usage: bench/backend-write-project.py [BUILD_DIR]   (needs GNU time)"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
invoke = os.path.join(build, "bin", "quorvel-invoke")
if not os.access(invoke, os.X_OK):
    sys.exit(f"falta {invoke}: compilá primero")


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
    """Wall time and peak resident memory (bytes) of one child process. The
    peak comes from GNU time: a child forked straight from this (large)
    process would report this process's memory as its own."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    lines = done.stderr.decode().strip().splitlines()
    return took, int(lines[-1]) * 1024, done.returncode, "\n".join(lines[:-1])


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

    best = {}
    for name, cmd in [("ours", [invoke, "write_project", "@" + args_path]),
                      ("python", [sys.executable, "-c", PYTHON_SAVE, py_args]),
                      ("parse", [invoke, "write_project", "@" + bad_path]),
                      ("empty", [invoke, "list_projects", json.dumps({"root": os.path.join(work, "empty")})])]:
        for _ in range(3):
            took, rss, code, err = run(cmd)
            if name in ("ours", "python") and code != 0:
                sys.exit(f"{name} falló: {err}")
            old = best.get(name)
            best[name] = (min(took, old[0]) if old else took, min(rss, old[1]) if old else rss)

    ours_file = os.path.join(work, "ours", "p_bench", "project.json")
    py_file = os.path.join(work, "python", "p_bench", "project.json")
    same = open(ours_file, "rb").read() == open(py_file, "rb").read()
    parsed = best["parse"][1] - best["empty"][1]
    print(f"documento: {size / 1e6:.1f} MB de argumentos, project.json {os.path.getsize(ours_file) / 1e6:.1f} MB"
          f" ({'idéntico' if same else 'distinto'} al de Python)")
    print(f"write_project: {best['ours'][0]:.3f} s, pico {best['ours'][1] / 1e6:.0f} MB")
    print(f"Python:        {best['python'][0]:.3f} s, pico {best['python'][1] / 1e6:.0f} MB")
    print(f"leer el documento (la misma llamada con un id inválido): {parsed / 1e6:.0f} MB")
    print(f"ratio tiempo write_project / Python: {best['ours'][0] / best['python'][0]:.2f}")
    print(f"ratio memoria write_project / Python: {best['ours'][1] / best['python'][1]:.2f}")
    print(f"ratio memoria write_project / documento leído: {(best['ours'][1] - best['empty'][1]) / parsed:.2f}")
