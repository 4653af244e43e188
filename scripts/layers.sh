#!/usr/bin/env bash
# Checks that the library's includes point down. The modules stand in the order of CLIENT_MODULES in
# the top CMakeLists.txt, lowest first, and a module's own sources may include only from itself and
# from modules before it. A module that lists LAYERS in its CMakeLists.txt keeps its sources in those
# subfolders, lowest first, and a layer may include only from itself and the layers before it.
# Tests, test providers, demos and test writers may include anything. Prints each include that runs
# back up and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The module list, from "set(CLIENT_MODULES" to its closing parenthesis.
read -r -a modules < <(awk '/^set\(CLIENT_MODULES/{on=1; sub(/^set\(CLIENT_MODULES/, "")}
  on{line=$0; done=sub(/\).*/, "", line); printf "%s ", line; if (done) exit}
  END{print ""}' CMakeLists.txt)
[ ${#modules[@]} -gt 1 ] || { echo "layers.sh: no CLIENT_MODULES in CMakeLists.txt" >&2; exit 2; }

# The layers a module names after LAYERS, up to the next keyword of client_module.
layers_of() {
  [ -f "$1/CMakeLists.txt" ] || return 0
  awk '/client_module\(/{on=1} on{for (i = 1; i <= NF; i++) {
         if ($i == "LAYERS") {take=1; continue}
         if (take && ($i ~ /^[A-Z_]+$/ || $i ~ /\)/)) {w=$i; sub(/\).*/, "", w); if (w != "" && w !~ /^[A-Z_]+$/) print w; exit}
         if (take) print $i}}
       on && /\)/ && !/client_module\(/{exit}' "$1/CMakeLists.txt"
}

# Each module with its layers, "name:layer,layer " one after the other, for the awk program below.
plan=
for module in "${modules[@]}"; do
  plan+="$module:$(layers_of "$module" | paste -sd, -) "
done

# Library sources only: tests, test providers, demos and test writers are left out.
sources=$(git ls-files -- '*.h' '*.cpp' | grep -Ev '(^|/)(test|testing|demo|testwriters)/' || true)
{
  sed 's/^/file /' <<<"$sources"
  xargs grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' <<<"$sources" || true
} | awk -v plan="$plan" '
  BEGIN {
    n = split(plan, entries, " ")
    for (i = 1; i <= n; i++) {
      split(entries[i], fields, ":"); name[i] = fields[1]
      layers[i] = split(fields[2], list, ",")
      for (j = 1; j <= layers[i]; j++) layer[i, j] = list[j]
    }
  }
  # Index of the module a path lies in (the longest name that prefixes it), 0 when none.
  function module_of(path,   i, best, len) {
    best = 0; len = 0
    for (i = 1; i <= n; i++)
      if (index(path, name[i] "/") == 1 && length(name[i]) > len) { best = i; len = length(name[i]) }
    return best
  }
  function layer_of(m, path,   j, rest) {
    rest = substr(path, length(name[m]) + 2)
    for (j = 1; j <= layers[m]; j++) if (index(rest, layer[m, j] "/") == 1) return j
    return 0
  }
  $1 == "file" {
    m = module_of($2)
    if (m && layers[m] && !layer_of(m, $2)) { print $2 ": outside the layers of " name[m]; bad = 1 }
    next
  }
  {
    file = substr($0, 1, index($0, ":") - 1)
    include = $0; sub(/^[^"]*"/, "", include); sub(/".*/, "", include)
    m = module_of(file); to = module_of(include)
    if (!m || !to) next
    # A source outside the layers of its module is reported above: its includes have no layer to compare.
    if (to == m && layers[m] && !layer_of(m, file)) next
    if (to > m) { print file ": includes " include " of " name[to] ", above " name[m]; bad = 1 }
    else if (to == m && layers[m] && layer_of(m, include) > layer_of(m, file)) {
      print file ": includes " include ", above its layer " layer[m, layer_of(m, file)]; bad = 1
    } else if (to == m && layers[m] && !layer_of(m, include)) {
      print file ": includes " include ", outside the layers of " name[m]; bad = 1
    }
  }
  END { exit bad }'
