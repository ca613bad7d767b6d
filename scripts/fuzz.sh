#!/usr/bin/env bash
# Coverage-guided fuzzing of every reader of outside data:
#   - the libFuzzer targets of fuzz/ (clang, AddressSanitizer and UBSan, in
#     build-fuzz/), each from the seeds quorvel-fuzz-seeds writes, the corpus
#     it grew in earlier runs (build-fuzz/corpus/) and the inputs of earlier
#     findings (fuzz/regressions/);
#   - the page's readers, as seeded property runs (ui/**/*.fuzz.test.ts).
# Usage: scripts/fuzz.sh replay | [seconds per target, default 60]
#   replay        runs every seed and earlier finding of the libFuzzer
#                 targets once, as a test: a crash or a sanitizer's report
#                 fails it; an input fails on time only past 60 s, a hang.
#                 Prints each earlier finding's time, for the record.
#   seconds       fuzzes each target that long. A new finding fails the run:
#                 an input that crashes, trips a sanitizer, runs out of
#                 memory or runs past 60 s (kept in build-fuzz/findings/).
#   FUZZ_JOBS     targets run at a time (default 2)
#   FUZZ_BUILD_JOBS  compile jobs (default: every core)
#   FUZZ_TARGETS  only the targets whose names are listed (blank-separated)
#   FUZZ_OUT      the build folder (default build-fuzz)
#   FUZZ_NO_BUILD=1  run the targets already built there (a long run that
#                 goes on while the sources change)
# Prints per target the CPU time, executions, edges covered and findings,
# then "fuzz: N passed, M failed" ("replay: ..." for a replay).
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

mode=fuzz
seconds=${1:-60}
if [ "$seconds" = replay ]; then
  mode=replay
  seconds=0
fi
# Past this, one input is a hang, however loaded the machine: a sanitized
# build on a busy machine runs ten times slower than a release one on a
# quiet one, and a real hang never ends.
hang_seconds=60
jobs=${FUZZ_JOBS:-2}
build_jobs=${FUZZ_BUILD_JOBS:-$(nproc)}
only=${FUZZ_TARGETS:-}
out=${FUZZ_OUT:-build-fuzz}
# LibRaw develops with OpenMP; one thread per target keeps the job count true.
export OMP_NUM_THREADS=1

# name, dictionary, memory limit in MB (the image readers may hold a 2 GiB
# page of a legitimate file; the others need far less).
backend=(
  "tiff_import tiff 3072"
  "png_import png 3072"
  "jpeg_import jpeg 3072"
  "raw_decode tiff 3072"
  "label_mask png 2048"
  "json_arguments json 2048"
  "project_documents json 2048"
  "archive_import zip 2048"
  "oauth_redirect oauth 2048"
  "oauth_replies oauth 2048"
  "provider_replies replies 2048"
  "account_replies replies 2048"
  "request_image_refs request_refs 2048"
  "update_replies json 2048"
  "thumbnail_cache png 2048"
)
# name, test file of the page's reader.
page=(
  "page_reply_parsing ui/detection/replyParsing.fuzz.test.ts"
  "page_literature ui/prompt/literature.fuzz.test.ts"
  "page_read_project ui/project/readProject.fuzz.test.ts"
  "page_csv_import ui/results/csvImport.fuzz.test.ts"
  "page_markdown ui/app/markdownBlocks.fuzz.test.ts"
  "page_provider_json ui/providers/providerReplies.fuzz.test.ts"
)

wanted() { [ -z "$only" ] || [[ " $only " == *" $1 "* ]]; }

if [ "${FUZZ_NO_BUILD:-0}" = 1 ]; then
  :
elif [ ! -f "$out/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_SHELL=OFF -DQUORVEL_WARNINGS_AS_ERRORS=ON >"$out.configure.log" 2>&1 ||
    { cat "$out.configure.log"; echo "fuzz: 0 passed, 1 failed"; exit 1; }
fi
if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
  cmake --build "$out" --target fuzz -j"$build_jobs" >"$out/build.log" 2>&1 ||
    { tail -40 "$out/build.log"; echo "fuzz: 0 passed, 1 failed"; exit 1; }
fi
if [ "${FUZZ_NO_BUILD:-0}" != 1 ] || [ ! -d "$out/seeds" ]; then
  rm -rf "$out/seeds"
  "$out/bin/quorvel-fuzz-seeds" "$out/seeds" || { echo "fuzz: 0 passed, 1 failed"; exit 1; }
fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# One libFuzzer target for `seconds`. A finding stops libFuzzer; the run is
# then started again for the time left, so one finding does not end the
# search. A target that fails at once (on its own corpus) is not restarted.
run_backend() {
  local name=$1 dict=$2 rss=$3
  local corpus=$out/corpus/$name findings=$out/findings/$name log=$out/logs/$name.log
  mkdir -p "$corpus" "$findings" "$out/logs"
  : >"$log"
  local inputs=("$corpus" "$out/seeds/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  local start end now found=0 rc began
  start=$(date +%s)
  end=$((start + seconds))
  while now=$(date +%s); [ "$now" -lt "$end" ]; do
    began=$now
    /usr/bin/time -a -o "$results/$name.cpu" -f "%U %S" \
      "$out/bin/fuzz_$name" -max_total_time=$((end - now)) -timeout="$hang_seconds" -rss_limit_mb="$rss" \
      -print_final_stats=1 -close_fd_mask=1 -dict="fuzz/dict/$dict.dict" \
      -artifact_prefix="$findings/" "${inputs[@]}" >>"$log" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] && break
    found=$((found + 1))
    [ $(($(date +%s) - began)) -lt 3 ] && break
  done
  local execs cov cpu
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
  cov=$(grep -o 'cov: [0-9]*' "$log" | awk '$2 > m {m = $2} END {print m + 0}')
  cpu=$(awk '{s += $1 + $2} END {printf "%.0f", s}' "$results/$name.cpu" 2>/dev/null)
  echo "$name ${cpu:-0} $execs $cov $found" >"$results/$name.result"
}

# One page reader: its property runs repeat for `seconds` (at least the
# fixed number of the unit tests) and report their counts, per property, in
# $out/logs/<target>.json.
run_page() {
  local name=$1 file=$2 log=$out/logs/$1.log report=$out/logs/$1.json
  mkdir -p "$out/logs"
  rm -f "$report"
  local found=0
  /usr/bin/time -o "$results/$name.cpu" -f "%U %S" \
    env QUORVEL_FUZZ_SECONDS="$seconds" QUORVEL_FUZZ_REPORT="$report" \
    npx vitest run "$file" >"$log" 2>&1 || found=1
  local execs cpu
  execs=$(node -e 'try { const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(Object.values(r).reduce((a, b) => a + b, 0)); } catch { console.log(0); }' "$report")
  cpu=$(awk '{s += $1 + $2} END {printf "%.0f", s}' "$results/$name.cpu" 2>/dev/null)
  echo "$name ${cpu:-0} $execs - $found" >"$results/$name.result"
}

# Every seed and earlier finding of one libFuzzer target, each run once.
# Its result line holds the inputs run, the slowest one's milliseconds and
# whether one failed; each earlier finding's time is kept for the printout.
replay_backend() {
  local name=$1 rss=$2 log=$out/logs/$1.replay.log
  mkdir -p "$out/logs"
  local inputs=("$out/seeds/$name"/*)
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name"/*)
  local found=0
  /usr/bin/time -o "$results/$name.cpu" -f "%U %S" \
    "$out/bin/fuzz_$name" -timeout="$hang_seconds" -rss_limit_mb="$rss" -close_fd_mask=1 "${inputs[@]}" \
    >"$log" 2>&1 || found=1
  local run slowest
  run=$(grep -c '^Executed ' "$log")
  slowest=$(awk '/^Executed / {if ($(NF-1) > m) m = $(NF-1)} END {print m + 0}' "$log")
  [ "$run" -eq "${#inputs[@]}" ] || found=1
  grep '^Executed fuzz/regressions/' "$log" | awk -v t="$name" '{n = $2; sub(".*/", "", n); printf "  %-18s %-40s %6d ms\n", t, n, $(NF-1)}' >"$results/$name.times"
  echo "$name $run $slowest $found" >"$results/$name.result"
}

running=0
throttle() {
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
}

if [ "$mode" = replay ]; then
  for entry in "${backend[@]}"; do
    read -r name dict rss <<<"$entry"
    wanted "$name" || continue
    replay_backend "$name" "$rss" &
    throttle
  done
  wait
  passed=0
  failed=0
  printf '%-20s %8s %8s %11s %7s\n' target "cpu s" inputs "slowest ms" failed
  for result in "$results"/*.result; do
    [ -e "$result" ] || continue
    read -r name run slowest found <"$result"
    printf '%-20s %8s %8s %11s %7s\n' "$name" "$(awk '{printf "%.1f", $1 + $2}' "$results/$name.cpu")" "$run" "$slowest" "$found"
    if [ "$found" -eq 0 ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "  $name: see $out/logs/$name.replay.log"
    fi
  done
  echo "Earlier findings, each one's time (a record, not a limit; load $(cut -d' ' -f1-3 /proc/loadavg)):"
  cat "$results"/*.times 2>/dev/null
  echo "replay: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi
for entry in "${backend[@]}"; do
  read -r name dict rss <<<"$entry"
  wanted "$name" || continue
  run_backend "$name" "$dict" "$rss" &
  throttle
done
for entry in "${page[@]}"; do
  read -r name file <<<"$entry"
  wanted "$name" || continue
  run_page "$name" "$file" &
  throttle
done
wait

passed=0
failed=0
printf '%-20s %8s %12s %8s %9s\n' target "cpu s" executions edges findings
for result in "$results"/*.result; do
  [ -e "$result" ] || continue
  read -r name cpu execs cov found <"$result"
  printf '%-20s %8s %12s %8s %9s\n' "$name" "$cpu" "$execs" "$cov" "$found"
  if [ "$found" -eq 0 ] && [ "$execs" -gt 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "  $name: see $out/logs/$name.log and $out/findings/$name/"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
