#!/usr/bin/env python3
"""Cold and warm start of the program against a bare WebKitGTK window (the
few lines of C beside this script, built against the same libraries), as a
new user waits for it: from the moment the process starts until the finished
first screen is on the display. The X server's frame buffer is read about
every 4 ms (frame_watch.c, built here too) and every picture is compared with
the last one, which the screen keeps once start-up has finished; a blinking
caret does not count as a change.

Each side starts in a fresh home folder (cold start), then once more in the
same home (warm start: the web view's caches and the program's folders are
there). The sides are interleaved round by round, the order alternating.
Every round prints its times, both ratios and the machine's load; the end
prints the medians, the median of the per-round ratios, the worst round, and
the start-up profile of each side's last cold and warm start (the program's:
the backend's steps, the scheme handler's answers, and the page's marks:
script evaluation, the store's first actions, fonts, the first frames; the
bare window's: its own steps and its page's load).

Run under a display and a session bus, from the repository's root:
  source scripts/env.sh && dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \\
      python3 bench/cold-start/run.py [BUILD_DIR] [ROUNDS]
Targets: cold start at most 1.1 x the bare window's, warm start at most 1.1 x
the bare window's warm start."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
program = os.path.abspath(os.path.join(build, "bin", "quorvel"))
TARGET = 1.1
QUIET_MS = 3000   # the picture stays this long unchanged: start-up is over
LIMIT_MS = 30000
if not os.access(program, os.X_OK):
    sys.exit(f"falta {program}: compilá primero")
if not os.environ.get("DISPLAY"):
    sys.exit("sin pantalla: corré el benchmark bajo xvfb-run")


def compile_tools(work):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"],
                           check=True, capture_output=True, text=True).stdout.split()
    watch = os.path.join(work, "frame_watch")
    bare = os.path.join(work, "bare_window")
    subprocess.run(["gcc", "-O2", "-o", watch, os.path.join(here, "frame_watch.c"), "-lX11", "-lXext"], check=True)
    subprocess.run(["gcc", "-O2", "-o", bare, os.path.join(here, "bare_window.c")] + flags, check=True)
    return watch, bare


def clean_env(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
    env["HOME"] = home
    env["QUORVEL_STARTUP_TRACE"] = "1"
    return env


def start(watch, command, home, log):
    env = clean_env(home)
    env["FRAME_WATCH_LOG"] = log
    for attempt in range(3):
        out = subprocess.run([watch, str(QUIET_MS), str(LIMIT_MS), "--"] + command, env=env,
                             capture_output=True, text=True, timeout=LIMIT_MS / 1000 + 30)
        if out.returncode == 0:
            break
        # The display refused the connection for a moment: start over.
        time.sleep(1)
    result = {"frames": []}
    for line in out.stdout.splitlines():
        word, *rest = line.split()
        if word == "frame":
            result["frames"].append((float(rest[0]), int(rest[1])))
        elif word in ("finished", "shown", "start_wall"):
            result[word] = float(rest[0])
        elif word == "samples":
            result["period"] = float(rest[2])
    if "finished" not in result:
        sys.exit(f"frame_watch falló: {out.stderr}")
    return result


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def profile(log, start_wall, prefix="quorvel-startup "):
    """A side's start-up trace, in ms since its process started."""
    lines = []
    try:
        text = open(log, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        return ["  (sin traza)"]
    for line in text:
        at = line.find(prefix)
        if at < 0:
            continue
        _, when, what = line[at:].split(" ", 2)
        lines.append((float(when) - start_wall, what))
    return [f"  {when:8.1f} ms  {what}" for when, what in sorted(lines)] or ["  (sin traza)"]


def main():
    work = tempfile.mkdtemp(prefix="quorvel-cold-start-")
    try:
        watch, bare = compile_tools(work)
        sides = {"quorvel": [program], "bare": [bare]}
        runs = {(side, kind): [] for side in sides for kind in ("cold", "warm")}
        logs = {}
        print(f"{rounds} rondas alternadas; pantalla leída cada ~4 ms; fin = la imagen final queda {QUIET_MS} ms sin cambios")
        # One start of each before anything is measured: the system's own caches.
        for side, command in sides.items():
            home = tempfile.mkdtemp(dir=work)
            start(watch, command, home, os.path.join(work, f"warmup-{side}.log"))
        for i in range(rounds):
            order = ("quorvel", "bare") if i % 2 == 0 else ("bare", "quorvel")
            before = load()
            for side in order:
                home = tempfile.mkdtemp(dir=work)
                for kind in ("cold", "warm"):
                    log = os.path.join(work, f"{side}-{kind}-{i}.log")
                    r = start(watch, sides[side], home, log)
                    runs[(side, kind)].append(r)
                    logs[(side, kind)] = (log, r["start_wall"])
                shutil.rmtree(home, ignore_errors=True)
            q, b = runs[("quorvel", "cold")][-1], runs[("bare", "cold")][-1]
            qw, bw = runs[("quorvel", "warm")][-1], runs[("bare", "warm")][-1]
            print(f"ronda {i + 1}: en frío Quorvel {q['finished']:.0f} ms (ventana {q['shown']:.0f}) / desnuda "
                  f"{b['finished']:.0f} ms (ventana {b['shown']:.0f}) = {q['finished'] / b['finished']:.2f}x; "
                  f"en caliente {qw['finished']:.0f} / {bw['finished']:.0f} ms = {qw['finished'] / bw['finished']:.2f}x; "
                  f"carga {before} -> {load()}")

        def med(side, kind):
            return statistics.median(r["finished"] for r in runs[(side, kind)])

        for kind, label in (("cold", "en frío"), ("warm", "en caliente")):
            ratios = [q["finished"] / b["finished"] for q, b in zip(runs[("quorvel", kind)], runs[("bare", kind)])]
            ratio = med("quorvel", kind) / med("bare", kind)
            verdict = "cumplido" if ratio <= TARGET else "NO cumplido"
            print(f"arranque {label}: Quorvel {med('quorvel', kind):.0f} ms, desnuda {med('bare', kind):.0f} ms, "
                  f"ratio de medianas {ratio:.2f} (mediana por ronda {statistics.median(ratios):.2f}, "
                  f"peor ronda {max(ratios):.2f}, mejor {min(ratios):.2f}); objetivo <= {TARGET}: {verdict}")
        periods = [r["period"] for v in runs.values() for r in v]
        print(f"lectura de pantalla: cada {statistics.median(periods):.1f} ms (mediana); carga al final {load()}")
        for kind, label in (("cold", "en frío"), ("warm", "en caliente")):
            for side, name, prefix in (("quorvel", "de Quorvel", "quorvel-startup "),
                                       ("bare", "de la ventana desnuda", "bare-startup ")):
                log, wall = logs[(side, kind)]
                r = runs[(side, kind)][-1]
                print(f"perfil {name}, último arranque {label} (ms desde que empieza el proceso):")
                for line in profile(log, wall, prefix):
                    print(line)
                for at, pixels in r["frames"][1:]:
                    print(f"  {at:8.1f} ms  imagen nueva en pantalla ({pixels} píxeles cambiados)")
                print(f"  {r['finished']:8.1f} ms  pantalla terminada")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
