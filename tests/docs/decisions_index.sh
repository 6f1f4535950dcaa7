#!/usr/bin/env bash
# decisions_index.py on small documents (a section out of the index, a link to no section, a
# title with Turkish letters and marks, a heading inside a block), then on docs/decisions.md.
# Usage: decisions_index.sh [docs/decisions.md]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
doc="${1:-$here/../../docs/decisions.md}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0

# expect NAME WANT LINE...: the index and the lines as a document; WANT is `ok` or the fault's
# line the check must print.
expect() {
  local name="$1" want="$2" out rc=0
  shift 2
  printf '%s\n' '# Decisions' '' '## Index of the decisions that stand' '### Area' "$@" > "$scratch/doc.md"
  out="$(python3 "$here/decisions_index.py" "$scratch/doc.md")" || rc=$?
  if [[ "$want" == ok && $rc -eq 0 && -z "$out" ]] || [[ "$want" != ok && $rc -eq 1 && "$out" == "$scratch/doc.md:$want" ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: status $rc, said: $out"
    failures=$((failures + 1))
  fi
}
expect indexed ok '- [The day, its dates](#the-day-its-dates) — why' '' '## The day, its dates' 'text'
expect turkish-and-marks ok "- [MEBBİS: the stand-in's lists (tests/fakes)](#mebbi̇s-the-stand-ins-lists-testsfakes)" '' \
  "## MEBBİS: the stand-in's lists (tests/fakes)"
expect heading-in-a-block ok '- [A](#a)' '' '## A' '```text' '## not a section' '```'
expect unindexed '9: the section is not in the index: B' '- [A](#a)' '' '## A' '' '## B'
expect stale-link '6: the index links #b, which no section is' '- [A](#a)' '- [B](#b)' '' '## A'
expect twice '6: the index links #a again (line 5)' '- [A](#a)' '- [A again](#a)' '' '## A'

if python3 "$here/decisions_index.py" "$doc"; then echo "ok   $doc"; else failures=$((failures + 1)); fi
if [[ $failures -ne 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
