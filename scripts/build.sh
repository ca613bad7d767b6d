#!/usr/bin/env bash
# Builds the interface into dist/ and the backend (with dist/ embedded) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
npm run --silent build
# QUORVEL_WERROR=1 (the test command sets it) makes every warning an error.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_WARNINGS_AS_ERRORS="$([ "${QUORVEL_WERROR:-0}" = 1 ] && echo ON || echo OFF)" >/dev/null
cmake --build build -j"$(nproc)"
