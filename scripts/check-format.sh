#!/bin/bash
# Checks that every C and C++ source follows .clang-format; lists the files
# that do not.  `scripts/check-format.sh --fix` formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -co --exclude-standard '*.cc' '*.h' '*.c')
else
    mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) -print)
fi
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
if [ "${1:-}" = --fix ]; then
    clang-format -i "${existing[@]}"
    exit 0
fi
out=$(clang-format --dry-run -Werror "${existing[@]}" 2>&1) && exit 0
printf '%s\n' "$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/format: \1 differs from .clang-format/p' | sort -u >&2
echo "format: run scripts/check-format.sh --fix" >&2
exit 1
