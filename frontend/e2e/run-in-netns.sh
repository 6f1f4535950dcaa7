#!/usr/bin/env bash
# Runs a browser test in a network namespace of its own, with only the loopback interface up:
# whatever the program or the browser tries to reach, nothing leaves this machine.
set -euo pipefail
if [[ $(id -u) -eq 0 ]]; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
fi
exec unshare --net --map-root-user -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
