#!/usr/bin/env bash
# Runs the installer's main job from the build in $1 (build/default by default).
set -euo pipefail
build=${1:-build/default}
app="$build/hoist.app"
if [ ! -x "$app/Contents/MacOS/hoist" ]; then
  echo "demo: $app/Contents/MacOS/hoist was not built" >&2
  exit 1
fi
echo "hoist.app is assembled at: $(cd "$app" && pwd)"
echo "The end-to-end demo (local server, demo product) is not part of this build yet."
