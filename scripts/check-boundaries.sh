#!/usr/bin/env bash
# Only src/platform/ may include GTK, WebKit, GLib or libsecret headers.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=$(grep -rnE '#include\s*[<"](gtk/|gdk/|webkit2?/|glib|gio/|libsecret/|libsoup)' src --include='*.cpp' --include='*.hpp' \
  | grep -v '^src/platform/' || true)
if [ -n "$bad" ]; then
  echo "Platform headers outside src/platform/:"
  echo "$bad"
  exit 1
fi
echo "Module boundaries: ok"
