#!/usr/bin/env bash
# Runs a command against an X server of its own: Xvfb picks a free display
# number itself (-displayfd), so any number of these can run at once.
set -euo pipefail
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
read -r -t 30 -u "$fd" display || { echo "with_display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
"$@"
