#!/usr/bin/env bash
# Builds the thread tests under ThreadSanitizer (the tsan build tree, which ./test also builds and
# runs) and runs them more often than ./test does, to catch races that show in few runs.
# Usage: scripts/tsan.sh [RUNS] [CTEST ARGUMENTS...]
set -euo pipefail
. "$(dirname "$0")/env.sh"
runs=${1:-10}
shift || true
"$ROOT/scripts/build.sh" tsan
CLIENT_TEST_TIME_SCALE=$(test_time_scale)
export CLIENT_TEST_TIME_SCALE
echo "test time scale $CLIENT_TEST_TIME_SCALE"
exec ctest --test-dir "$BUILD/tsan" --output-on-failure --repeat until-fail:"$runs" "$@"
