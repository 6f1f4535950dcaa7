#!/bin/sh
# Compiler launcher of the header check: runs the compile command as a syntax check only (a third
# cheaper than generating code nobody links) and then writes the empty object file the command
# names, so Ninja counts the unit as built and checks it again only when the header or something it
# includes changes (the dependency file is still written).
out=
prev=
for arg in "$@"; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only || exit
[ -n "$out" ] && : > "$out"
