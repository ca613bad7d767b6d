#!/usr/bin/env bash
# Builds the interface into dist/ and the backend (with dist/ embedded) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
npm run --silent build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
