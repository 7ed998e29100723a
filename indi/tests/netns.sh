#!/bin/sh
# Runs a test inside a private network namespace with only the loopback up: indiserver
# listens on all interfaces, and nothing a test starts may be reachable from outside or
# send a packet off this machine. Root gets a plain network namespace; other users one
# inside a user namespace, where the kernel allows it.
run='ip link set lo up && exec "$@"'
if unshare -n true 2>/dev/null; then
  exec unshare -n -- sh -c "$run" netns "$@"
fi
exec unshare -r -n -- sh -c "$run" netns "$@"
