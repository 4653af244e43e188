#!/usr/bin/env bash
# Screenshot of a skinned message box with Chinese text over the skinned demo form, and a skinned
# template dialog beside it.
# Usage: skin/windows/test/dialog_screenshot.sh [output.png]   (default: out/skin-dialog.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
exec "$root/scripts/screenshot.sh" skin_dialog_demo skin/windows/skin_dialog_demo.exe 'Skinned dialog' "${1:-$root/out/skin-dialog.png}"
