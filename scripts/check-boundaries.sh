#!/usr/bin/env bash
# The module boundaries that hold the code's floors apart, checked on every
# CI run:
# - only src/platform/ may include GTK, WebKit, GLib or libsecret headers;
# - every ui/ folder stands on a floor, from ui/shell/ (the bridge, services,
#   the kit, formats) at the ground to ui/app/ on top, and imports only from
#   its own floor or below, with no loop of imports between files
#   (scripts/check-floors.mjs, which holds the floors' order);
# - logic modules (plain .ts files that are neither hooks nor tests) import
#   neither React nor the store; the store's own modules (appStore.ts and
#   its *Slice.ts slices in ui/project/, with their shared types in
#   storeTypes.ts) may use zustand;
# - the slices never import appStore.ts, which combines them: what they
#   share lives in storeTypes.ts, so the store's modules form no circle.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
status=0

bad=$(grep -rnE '#include\s*[<"](gtk/|gdk/|webkit2?/|glib|gio/|libsecret/|libsoup)' src --include='*.cpp' --include='*.hpp' \
  | grep -v '^src/platform/' || true)
if [ -n "$bad" ]; then
  echo "Platform headers outside src/platform/:"
  echo "$bad"
  status=1
fi

# Every module a file names: static imports and re-exports, side-effect
# imports, import() and vi.mock(). Prints "file:line:specifier".
specifiers() {
  grep -HnoE "(\bfrom|\bimport|\bimport\(|\bvi\.(mock|doMock)\()[[:space:]]*['\"][^'\"]+['\"]" "$@" 2>/dev/null \
    | sed -E "s/^([^:]+:[0-9]+:).*['\"]([^'\"]+)['\"]$/\1\2/" || true
}

node scripts/check-floors.mjs || status=1

logic=""
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  file=${hit%%:*}
  spec=${hit##*:}
  case $spec in
    react | react/* | react-dom | react-dom/*) logic+="$hit (React)"$'\n' ;;
    zustand | zustand/* | */appStore | */appStore.ts)
      case $file in
        ui/project/appStore.ts | ui/project/*Slice.ts | ui/project/storeTypes.ts) ;;
        *) logic+="$hit (store)"$'\n' ;;
      esac
      ;;
  esac
done < <(find ui -type f -name '*.ts' ! -name '*.test.ts' ! -name '*.d.ts' ! -name 'use*.ts' -print0 \
  | xargs -0 -r bash -c "$(declare -f specifiers); specifiers \"\$@\"" _)
if [ -n "$logic" ]; then
  echo "Logic modules (no .tsx, no hooks) that import React or the store:"
  printf '%s' "$logic"
  status=1
fi

circle=$(specifiers ui/project/*Slice.ts ui/project/storeTypes.ts | grep -E ':\./appStore(\.ts)?$' || true)
if [ -n "$circle" ]; then
  echo "Store slices that import appStore.ts (take the shared types from storeTypes.ts):"
  echo "$circle"
  status=1
fi

[ "$status" -eq 0 ] && echo "Module boundaries: ok"
exit "$status"
