#!/usr/bin/env bash
# Everything the build and the tests need on this machine: packages, the cross-built libjpeg and
# SQLite, the Wine prefix, an X display and the Wine server. Each step is skipped when already done.
set -euo pipefail
here=$(dirname "$0")
if [ "$(id -u)" -ne 0 ] && ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "the first run installs Debian packages and needs root" >&2
  exit 1
fi
"$here/packages.sh"

# The two cross-builds, the header and the Wine prefix need only the packages: made side by side,
# each step's output shown as a whole once it ends.
steps=(libjpeg sqlite httplib wine)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for step in "${steps[@]}"; do
  "$here/$step.sh" >"$logs/$step" 2>&1 </dev/null &
  pids+=($!)
done
failed=0
for i in "${!steps[@]}"; do
  if wait "${pids[$i]}"; then
    cat "$logs/${steps[$i]}"
  else
    cat "$logs/${steps[$i]}" >&2
    echo "set-up step ${steps[$i]} failed" >&2
    failed=1
  fi
done
exit $failed
