#!/bin/sh
# Compiler launcher of the header check: runs the compile command as a syntax check only (a third
# cheaper than generating code nobody links) and then writes the empty object file the command
# names, so Ninja counts the unit as built and checks it again only when the header or something it
# includes changes (the dependency file is still written). The check's precompiled header is
# compiled for real: its units read it.
out=
prev=
for arg in "$@"; do
  [ "$prev" = -o ] && out=$arg
  [ "$prev" = -x ] && [ "$arg" = c++-header ] && exec "$@"
  prev=$arg
done
"$@" -fsyntax-only || exit
[ -n "$out" ] && : > "$out"
