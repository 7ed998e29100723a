#!/bin/sh
# Runs a test inside a private network namespace with only the loopback up: indiserver
# listens on all interfaces, and nothing a test starts may be reachable from outside or
# send a packet off this machine.
exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' netns "$@"
