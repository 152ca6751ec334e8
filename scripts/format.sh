#!/usr/bin/env bash
# Formats every C and C++ source of the project in place with the
# .clang-format at the top of the tree (clang-format 14).
# With --check nothing is written: the files whose formatting differs are
# listed and the exit status is 1 if there is any.
# CLANG_FORMAT names the formatter to use (default: clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# Tracked files only: build trees and anything fetched stay out.
mapfile -t files < <(git ls-files -- apps lib sim tests bench \
  | grep -E '\.(c|cc|cpp|cxx|h|hh|hpp)$')

if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -r "$clang_format" -i
  exit 0
fi

differ=0
for f in "${files[@]}"; do
  if ! "$clang_format" "$f" | cmp -s - "$f"; then
    echo "$f"
    differ=1
  fi
done
exit $differ
