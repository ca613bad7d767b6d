#!/usr/bin/env bash
# Installs, builds and starts Quorvel.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
bash scripts/setup.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No hay pantalla (DISPLAY): Quorvel se inicia en una pantalla virtual (Xvfb)." >&2
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/quorvel
fi
exec build/bin/quorvel
