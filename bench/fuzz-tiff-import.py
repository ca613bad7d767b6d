#!/usr/bin/env python3
"""Long mutation run of TIFF import (not part of CI): valid TIFF files made
with libtiff's tools are mutated (bit flips, truncation, huge sizes and
counts, IFD loops) and each one is imported through quorvel-invoke
import_image, with a time limit and an address-space limit per case. Every
case must end in a description (exit 0) or a Spanish refusal (exit 1); a
hang, a crash or another text is printed and counted.
With --memory-gb 0 no address-space limit is set (sanitizer builds reserve
far more address space than they use).
Usage: bench/fuzz-tiff-import.py [--build build] [--cases 12000] [--seed 1] [--jobs 4]"""
import argparse
import concurrent.futures
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

SPANISH = (
    "El archivo TIFF está dañado o no es un TIFF",
    "El archivo TIFF está incompleto o dañado",
    "Este TIFF usa un formato de píxel que no se puede mostrar",
    "La imagen es demasiado grande",
    "No hay memoria suficiente",
)

parser = argparse.ArgumentParser()
parser.add_argument("--build", default="build")
parser.add_argument("--cases", type=int, default=12000)
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--timeout", type=float, default=5.0)
parser.add_argument("--memory-gb", type=float, default=6.0)
parser.add_argument("--jobs", type=int, default=1)
args = parser.parse_args()
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
invoke = os.path.join(root, args.build, "bin", "quorvel-invoke")
if not os.access(invoke, os.X_OK):
    sys.exit(f"falta {invoke}: compilá primero")
for tool in ("raw2tiff", "tiffcp"):
    if shutil.which(tool) is None:
        sys.exit(f"falta {tool} (paquete libtiff-tools)")
rng = random.Random(args.seed)
work = tempfile.mkdtemp(prefix="quorvel-fuzz-")


def make_bases():
    bases = []
    raw = os.path.join(work, "base.raw")
    for dtype, size, bands in (("byte", 1, 1), ("byte", 1, 3), ("short", 2, 1), ("short", 2, 3), ("long", 4, 1), ("float", 4, 1)):
        w, h = 61, 47
        with open(raw, "wb") as f:
            if dtype == "float":
                f.write(struct.pack("<%df" % (w * h * bands), *[((i * 7) % 500) / 3.0 for i in range(w * h * bands)]))
            else:
                f.write(bytes(rng.randrange(256) if i % 5 == 0 else (i // 3) % 256 for i in range(w * h * bands * size)))
        plain = os.path.join(work, f"plain-{dtype}-{bands}.tif")
        subprocess.run(["raw2tiff", "-w", str(w), "-l", str(h), "-d", dtype, "-b", str(bands),
                        "-p", "rgb" if bands == 3 else "minisblack", raw, plain], check=True, capture_output=True)
        variants = [["-c", "lzw:2"], ["-c", "zip"], ["-c", "packbits"], ["-t", "-w", "16", "-l", "16", "-c", "zip"],
                    ["-p", "separate", "-c", "lzw"], ["-B", "-c", "zip:2"], ["-8", "-c", "lzw"], ["-r", "3", "-c", "none"]]
        if dtype == "byte":
            variants.append(["-c", "jpeg"])
        for i, options in enumerate(variants):
            out = os.path.join(work, f"base-{dtype}-{bands}-{i}.tif")
            if subprocess.run(["tiffcp", *options, plain, out], capture_output=True).returncode == 0:
                bases.append(open(out, "rb").read())
    fixture = os.path.join(root, "ui", "images", "fixtures", "libtiff-lzw-jpeg-mm.tif")
    bases.append(open(fixture, "rb").read())
    return bases


def first_ifd(b):
    little = b[:2] == b"II"
    e = "<" if little else ">"
    big = struct.unpack(e + "H", b[2:4])[0] == 43
    if big:
        off = struct.unpack(e + "Q", b[8:16])[0]
        count = struct.unpack(e + "Q", b[off:off + 8])[0]
        return e, big, off, count, 8, 20
    off = struct.unpack(e + "I", b[4:8])[0]
    count = struct.unpack(e + "H", b[off:off + 2])[0]
    return e, big, off, count, 2, 12


def mutate(base):
    b = bytearray(base)
    kind = rng.randrange(5)
    if kind == 0:
        for _ in range(rng.randint(1, 16)):
            i = rng.randrange(len(b)) if rng.random() < 0.6 else rng.randrange(min(len(b), 512))
            b[i] ^= 1 << rng.randrange(8)
        return bytes(b), "flips"
    if kind == 1:
        return bytes(b[:rng.randrange(len(b))]), "truncation"
    try:
        e, big, off, count, count_size, entry = first_ifd(b)
        if kind == 4:
            nxt = off + count_size + count * entry
            b[nxt:nxt + (8 if big else 4)] = struct.pack(e + ("Q" if big else "I"), rng.choice([off, 8, nxt]))
            return bytes(b), "ifd loop"
        i = rng.randrange(count)
        at = off + count_size + i * entry
        field = at + 4 if kind == 2 else at + 4 + (8 if big else 4)
        value = rng.choice([0, 1, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 65536, rng.randrange(1 << 32)])
        if big:
            b[field:field + 8] = struct.pack(e + "Q", value if kind == 2 else value)
        else:
            b[field:field + 4] = struct.pack(e + "I", value)
        return bytes(b), "huge count" if kind == 2 else "huge value"
    except (struct.error, ValueError, IndexError):
        return bytes(b[: len(b) // 2]), "truncation"


def limit_memory():
    if args.memory_gb <= 0:
        return
    limit = int(args.memory_gb * (1 << 30))
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def run_case(n, data):
    """Imports case n from its own folder; answers (outcome, why)."""
    folder = os.path.join(work, f"caso-{n}")
    os.makedirs(os.path.join(folder, "proyectos", "p"), exist_ok=True)
    case_file = os.path.join(folder, "caso.tif")
    with open(case_file, "wb") as f:
        f.write(data)
    try:
        result = subprocess.run(
            [invoke, "import_image", "--body", case_file, "--header", f"x-root={folder}/proyectos",
             "--header", "x-project=p", "--header", "x-image=img_1", "--header", "x-name=caso.tif"],
            capture_output=True, timeout=args.timeout, preexec_fn=limit_memory)
    except subprocess.TimeoutExpired:
        return "falla", "más de %.0f s" % args.timeout
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    text = result.stderr.decode("utf-8", "replace").strip()
    if result.returncode == 0 and not text:
        return "decodificados", None
    if result.returncode == 1 and text.startswith(SPANISH):
        return "rechazados", None
    return "falla", f"salida {result.returncode}: {text[:300]}"


bases = make_bases()
print(f"{len(bases)} archivos de base; {args.cases} casos, {args.jobs} a la vez")
counts = {"decodificados": 0, "rechazados": 0}
bad = []
# The cases are drawn in order from the seed, whatever the number of jobs.
cases = [mutate(rng.choice(bases)) for _ in range(args.cases)]
with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
    futures = [pool.submit(run_case, n, data) for n, (data, _) in enumerate(cases)]
    for n, future in enumerate(futures):
        outcome, why = future.result()
        if outcome == "falla":
            bad.append((n, cases[n][1], why, cases[n][0]))
        else:
            counts[outcome] += 1
        if (n + 1) % 500 == 0:
            print(f"{n + 1} casos: {counts}, fallas {len(bad)}", flush=True)

print(f"resultado: {counts}, fallas {len(bad)}")
keep = os.path.join(tempfile.gettempdir(), "quorvel-fuzz-failures")
for n, kind, why, data in bad[:50]:
    os.makedirs(keep, exist_ok=True)
    path = os.path.join(keep, f"caso-{n}.tif")
    open(path, "wb").write(data)
    print(f"  caso {n} ({kind}): {why} -> {path}")
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if bad else 0)
