#!/usr/bin/env bash
# cmake/doc_blocks.cmake on small documents written here: each fence a Markdown reader shows is
# compiled (```cpp), skipped (another language, or no fence at all) or refused at configure time
# naming the document's line; a refused one never reaches the unit. A framed block's unit carries
# the document's lines, so the compiler's error names the line of the document.
# Usage: blocks.sh [path of doc_blocks.cmake] [cmake] [c++ compiler]
set -euo pipefail
blocks="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmake/doc_blocks.cmake}"
cmake_bin="${2:-cmake}"
cxx="${3:-c++}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
cat > "$scratch/driver.cmake" <<'EOF'
cmake_minimum_required(VERSION 3.25)
include(${BLOCKS})
quorel_doc_blocks(${DOC} ${UNIT})
EOF

# A block every document starts with (lines 1-5), so that the case's lines begin at line 7.
base=('# Doc' '' '```cpp' 'int base;' '```' '')

# run LINE...: writes the base and the lines to doc.md and runs the function; $out holds what it
# printed, $rc its exit status.
run() {
  printf '%s\n' "${base[@]}" "$@" > "$scratch/doc.md"
  rm -f "$scratch/unit.cpp"
  set +e
  out="$("$cmake_bin" -DPROJECT_SOURCE_DIR="$scratch" -DBLOCKS="$blocks" -DDOC="$scratch/doc.md" \
    -DUNIT="$scratch/unit.cpp" -P "$scratch/driver.cmake" 2>&1)"
  rc=$?
  set -e
}

fail() {
  echo "FAIL $1: $2"
  printf '%s\n' "$out" | sed 's/^/    /'
  failures=$((failures + 1))
}

# expect NAME WANT LINE...: WANT is `compiled` (the case's block is in the unit beside the base's),
# `skipped` (the unit holds the base block alone) or `refused:N` (the configure fails naming
# doc.md:N, and writes no unit).
expect() {
  local name="$1" want="$2"; shift 2
  run "$@"
  case "$want" in
    compiled|skipped)
      if [[ $rc -ne 0 ]]; then fail "$name" "refused, wanted $want"; return; fi
      if ! grep -q '^// The block at line 3\.$' "$scratch/unit.cpp"; then fail "$name" "base block missing"; return; fi
      if [[ $(grep -c '^// The block at line' "$scratch/unit.cpp") -gt 1 ]]; then got=compiled; else got=skipped; fi
      if [[ $got != "$want" ]]; then fail "$name" "$got, wanted $want"; return; fi
      ;;
    refused:*)
      if [[ $rc -eq 0 ]]; then fail "$name" "accepted, wanted ${want}"; return; fi
      if ! grep -q "doc\.md:${want#refused:}: " <<< "$out"; then fail "$name" "no doc.md:${want#refused:} in the error"; return; fi
      if [[ -e "$scratch/unit.cpp" ]]; then fail "$name" "a unit written all the same"; return; fi
      ;;
  esac
  echo "ok   $name"
}

# Compiled: the one form of a C++ block, closed by any fence of at least its length.
expect cpp compiled '```cpp' 'int a;' '```'
expect cpp-closed-by-longer-fence compiled '```cpp' 'int a;' '`````'
expect cpp-trailing-blanks compiled '```cpp  ' 'int a;' '```'
expect cpp-empty compiled '```cpp' '```'
# Skipped: other languages, and what no reader shows as a block of C++.
expect text skipped '```text' '```cpp' 'int a;' '```'
expect tilde-text skipped '~~~text' 'int a;' '~~~'
expect indented-text skipped '    ```sh' 'make' '    ```'
expect cpp-fence-shown-in-markdown skipped '````markdown' '```cpp' 'int a;' '```' '````'
expect cpp-fence-shown-in-tildes skipped '~~~markdown' '```cpp' 'int a;' '```' '~~~'
expect fence-in-a-line-of-text skipped '```cpp``` marks C++.'
expect fence-in-a-comment skipped '<!--' '```cpp' 'int a;' '```' '-->'
expect cppfront-is-another-language skipped '```cppfront' 'x' '```'
# Refused: a block without a language, and every other fence a reader shows as C++.
expect no-language refused:7 '```' 'x' '```'
expect no-language-tildes refused:7 '~~~' 'x' '~~~'
expect four-backticks refused:7 '````cpp' 'int a;' '````'
expect tildes refused:7 '~~~cpp' 'int a;' '~~~'
expect four-tildes refused:7 '~~~~cpp' 'int a;' '~~~~'
expect title refused:7 '```cpp title' 'int a;' '```'
expect title-attribute refused:7 '```cpp title="a.cpp"' 'int a;' '```'
expect comma-options refused:7 '```cpp,linenos' 'int a;' '```'
expect braces-class refused:7 '```{.cpp}' 'int a;' '```'
expect braces-classes refused:7 '``` {.cpp .numberLines}' 'int a;' '```'
expect braces-word refused:7 '```{cpp}' 'int a;' '```'
expect indented-one refused:7 ' ```cpp' 'int a;' ' ```'
expect indented-three refused:7 '   ```cpp' 'int a;' '```'
expect indented-in-a-list refused:8 '- an item:' '    ```cpp' '    int a;' '    ```'
expect indented-by-a-tab refused:7 $'\t```cpp' 'int a;' '```'
expect in-a-quote refused:7 '> ```cpp' '> int a;' '> ```'
expect on-a-list-marker refused:7 '- ```cpp' '  int a;' '  ```'
expect on-a-numbered-marker refused:7 '1. ```cpp' '   int a;' '   ```'
expect text-in-a-quote skipped '> ```text' '> ```cpp' '> ```'
for language in c++ C++ CPP Cpp cxx cc hpp hxx hh h c ipp inl tpp; do
  expect "alias-$language" refused:7 "\`\`\`$language" 'int a;' '```'
done
expect never-ends refused:7 '```cpp' 'int a;'
expect closed-by-a-shorter-fence refused:7 '````text' 'x' '```'
expect closed-by-another-mark refused:7 '```cpp' 'int a;' '~~~'
expect refused-after-a-skipped-block refused:10 '```text' 'x' '```' '````cpp' 'int a;' '````'
# A frame stands right above its block and holds the line BLOCK.
expect frame compiled '<!-- compiled as' 'namespace n {' 'BLOCK' '}' '-->' '```cpp' 'int a;' '```'
expect frame-then-blank refused:7 '<!-- compiled as' 'BLOCK' '-->' '' '```cpp' 'int a;' '```'
expect frame-then-text refused:7 '<!-- compiled as' 'BLOCK' '-->' '```text' 'x' '```'
expect frame-then-comment refused:7 '<!-- compiled as' 'BLOCK' '-->' '<!-- x -->' '```cpp' 'int a;' '```'
expect frame-at-the-end refused:7 '<!-- compiled as' 'BLOCK' '-->'
expect frame-then-refused-fence refused:10 '<!-- compiled as' 'BLOCK' '-->' '````cpp' 'int a;' '````'
expect frame-without-block-line refused:7 '<!-- compiled as' 'int x;' '-->' '```cpp' 'int a;' '```'
expect frame-never-ends refused:7 '<!-- compiled as' 'BLOCK' '```cpp' 'int a;' '```'
# A frame never hides its block from the compiler.
expect frame-if-0 refused:8 '<!-- compiled as' '#if 0' 'BLOCK' '#endif' '-->' '```cpp' 'int a = ;' '```'
expect frame-ifdef refused:8 '<!-- compiled as' '  # ifdef NEVER' 'BLOCK' '#endif' '-->' '```cpp' 'int a = ;' '```'
expect frame-endif-after refused:9 '<!-- compiled as' 'BLOCK' '#endif' '-->' '```cpp' 'int a;' '```'
expect frame-open-comment refused:8 '<!-- compiled as' 'int x; /* the block:' 'BLOCK' '*/' '-->' '```cpp' 'int a = ;' '```'
expect frame-closed-comment compiled '<!-- compiled as' '/* a note */ namespace n {' 'BLOCK' '}' '-->' '```cpp' 'int a;' '```'
expect frame-include-and-define compiled '<!-- compiled as' '#include <vector>' '#define QUOREL_EXAMPLE 1' 'BLOCK' '-->' '```cpp' 'int a;' '```'
base=('# Doc' '' '```text' 'x' '```' '')
run '```sh' 'make' '```'
if [[ $rc -ne 0 ]] && grep -q 'doc\.md: no ```cpp block to compile' <<< "$out"; then
  echo "ok   no-cpp-block"
else
  fail no-cpp-block "accepted, or refused for another reason"
fi

# The unit of a framed block: the frame's lines and the block's under the document's numbers.
base=('# Doc' '')
run '<!-- compiled as' 'namespace n {' 'BLOCK' '}  // namespace n' '-->' '```cpp' 'int a = ;' '```'
want="$(printf '%s\n' '// The C++ examples of doc.md, each in its frame.' '' '// The block at line 8.' \
  '#line 4 "doc.md"' 'namespace n {' '#line 9 "doc.md"' 'int a = ;' '#line 6 "doc.md"' '}  // namespace n')"
if [[ $rc -ne 0 ]]; then
  fail framed-unit "refused"
elif [[ "$(cat "$scratch/unit.cpp")" != "$want" ]]; then
  out="$(diff <(printf '%s\n' "$want") "$scratch/unit.cpp" || true)"
  fail framed-unit "the unit differs"
else
  set +e
  out="$(cd "$scratch" && "$cxx" -std=c++20 -fsyntax-only unit.cpp 2>&1)"
  set -e
  if grep -q '^doc\.md:9:[0-9]*: error' <<< "$out"; then
    echo "ok   framed-unit"
  else
    fail framed-unit "the compiler's error names no doc.md:9"
  fi
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
