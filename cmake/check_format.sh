#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format (.clang-format) makes of it,
# and lists those files. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${1:-clang-format}
mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h')
[ ${#files[@]} -eq 0 ] && exit 0
bad=()
while IFS= read -r -d '' f; do bad+=("$f"); done < <(
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 50 sh -c '
    fmt=$1; shift
    for f in "$@"; do
      "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1 || printf "%s\0" "$f"
    done' sh "$clang_format")
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted as .clang-format says (run clang-format -i on them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "${#files[@]} files formatted"
