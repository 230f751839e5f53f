#!/usr/bin/env bash
# Fails when a C++ file differs from what .clang-format makes of it, and names each such file.
# Without arguments it checks every tracked C++ file; with arguments, only those. The formatter's
# version is pinned: another version lays out some constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-16
command -v "$formatter" >/dev/null || { echo "format check: $formatter is missing (scripts/setup.sh installs it)"; exit 1; }

if (($#)); then
  files=("$@")
else
  # testing/format holds the check's own misformatted sample.
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' | grep -v '^testing/format/')
fi

# One formatter per core: one file each, so a refusal names its file.
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -n 1 sh -c '"$0" --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' "$formatter")
if ((${#bad[@]})); then
  echo "format check: ${#bad[@]} file(s) not formatted (run $formatter -i on them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format check: ${#files[@]} file(s) formatted"
