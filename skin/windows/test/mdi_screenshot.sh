#!/usr/bin/env bash
# Screenshot of a skinned MDI frame whose active child is maximised: the child's icon and buttons in
# the frame's menu line.
# Usage: skin/windows/test/mdi_screenshot.sh [output.png]   (default: out/skin-mdi.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
exec "$root/scripts/screenshot.sh" skin_mdi_demo skin/windows/skin_mdi_demo.exe 'Skinned MDI' "${1:-$root/out/skin-mdi.png}"
