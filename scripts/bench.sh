#!/usr/bin/env bash
# Builds one benchmark and runs it with the given arguments: from the host tree when it is a host
# benchmark, else from the Windows tree under Wine. The benchmarks are not part of the default build.
# Usage: scripts/bench.sh NAME [ARGUMENTS...]
set -euo pipefail
. "$(dirname "$0")/env.sh"
name=${1:?usage: scripts/bench.sh NAME [ARGUMENTS...]}
shift
CLIENT_CONFIGURE_ONLY=1 "$ROOT/scripts/build.sh" host win
for tree in host win; do
  # Read the whole list first: grep -q stops at the first match and would break the pipe.
  targets=$(cmake --build "$BUILD/$tree" --target help)
  if grep -qx "$name: phony\|$name" <<<"$targets"; then
    cmake --build "$BUILD/$tree" --target "$name" -- --quiet
    if [ "$tree" = host ]; then
      exec "$BUILD/host/bench/$name" "$@"
    fi
    exec "$ROOT/scripts/wine-run" "$BUILD/win/bench/$name.exe" "$@"
  fi
done
echo "no benchmark named $name" >&2
exit 2
