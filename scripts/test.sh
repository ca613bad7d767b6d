#!/usr/bin/env bash
# Installs, builds and runs every test: backend (CTest), interface (vitest),
# browser mode (headless Chromium), the real desktop window (WebKitWebDriver)
# and a short fuzzing run of every reader of outside data.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
bash scripts/setup.sh || exit 1
bash scripts/check-boundaries.sh || exit 1
QUORVEL_WERROR=1 bash scripts/build.sh || exit 1

logs=$(mktemp -d)
status=0
total_passed=0
total_failed=0

# Runs one suite, keeps its output, and adds its counts to the totals.
# The counts come from the suite's own summary line.
suite() {
  local name=$1
  shift
  echo
  echo "=== $name"
  "$@" 2>&1 | tee "$logs/suite.log"
  local rc=${PIPESTATUS[0]}
  local passed=0 failed=0 line
  if line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/suite.log" | tail -1); then
    local out_of fails
    out_of=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((out_of - fails)); failed=$fails
  elif line=$(grep -E '^([A-Za-z]+: )?[0-9]+ passed, [0-9]+ failed' "$logs/suite.log" | tail -1); then
    passed=$(sed -E 's/^([A-Za-z]+: )?([0-9]+) passed.*/\2/' <<<"$line")
    failed=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")
  fi
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  [ "$rc" -ne 0 ] && status=1
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
}

# Services the tests need (a private D-Bus session for the Secret Service,
# an X server for the window) are started here, for this run only.
session() { dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; }

suite "Backend (CTest)" session ctest --test-dir build --output-on-failure -j"$(nproc)"
suite "Interface (vitest)" node scripts/vitest-summary.mjs
suite "Lint" npx eslint ui tests/ui
for t in e2e/browser/*.test.mjs; do
  [ -e "$t" ] && suite "Browser: $t" node "$t"
done
for t in e2e/desktop/*.test.mjs; do
  [ -e "$t" ] && suite "Desktop: $t" session node --experimental-websocket "$t"
done

# Every reader of outside data under AddressSanitizer and UBSan (build-fuzz/,
# clang), half the cores at a time: first every seed and earlier finding
# once, as a test; then 20 s of fuzzing a target, which fails on a new
# finding.
fuzz_jobs=$(($(nproc) / 2))
[ "$fuzz_jobs" -lt 2 ] && fuzz_jobs=2
suite "Fuzz: seeds and earlier findings" env FUZZ_JOBS="$fuzz_jobs" bash scripts/fuzz.sh replay
suite "Fuzz (20 s a target)" env FUZZ_JOBS="$fuzz_jobs" FUZZ_NO_BUILD=1 bash scripts/fuzz.sh 20

rm -rf "$logs"
echo
echo "total: $total_passed passed, $total_failed failed"
exit "$status"
