#!/usr/bin/env bash
# Checks the layout of the C++ files a change touches against .clang-format, and says how to fix
# them. The change is what differs from CORVANE_FORMAT_BASE when it is set, else from the branch's
# upstream when there is one, else the last commit; uncommitted edits count too.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is missing (scripts/install-deps.sh installs it)"; exit 1; }
git rev-parse --git-dir >/dev/null 2>&1 || { echo "check-format: not a git checkout, nothing to compare"; exit 0; }

base=${CORVANE_FORMAT_BASE:-}
if [ -z "$base" ]; then
  base=$(git rev-parse -q --verify '@{upstream}' 2>/dev/null && git merge-base HEAD '@{upstream}' || true)
  base=${base##*$'\n'}
fi
if [ -z "$base" ] && git rev-parse -q --verify HEAD~1 >/dev/null; then
  base=HEAD~1
fi

mapfile -t files < <({
  if [ -n "$base" ]; then git diff --name-only --diff-filter=ACMR "$base" --; else git ls-files; fi
  git ls-files --others --exclude-standard
} | grep -E '\.(cpp|h)$' | sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)

((${#files[@]})) || { echo "check-format: no C++ file changed"; exit 0; }
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  echo "check-format: ${#bad[@]} of ${#files[@]} changed C++ files differ from .clang-format:"
  printf '  %s\n' "${bad[@]}"
  echo "fix them with:  clang-format -i ${bad[*]}"
  exit 1
fi
echo "check-format: ${#files[@]} changed C++ files follow .clang-format"
