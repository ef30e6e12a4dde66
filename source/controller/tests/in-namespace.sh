#!/bin/sh
# in-namespace.sh ADDRESS COMMAND...: runs the command in a user and network namespace of its own,
# with the loopback device up and ADDRESS added to it. Where namespaces are not allowed the
# command runs as it is (and finds the address missing). Either way the command's settings, data
# and caches go to a temporary folder, removed afterwards: the browser and the settings file
# never touch the user's own (the platform may read its settings before a test could redirect
# them).
address=$1
shift
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
if unshare -rn true 2>/dev/null; then
  unshare -rn sh -c 'ip link set lo up && ip addr add "$0/32" dev lo && exec "$@"' "$address" "$@"
  exit $?
fi
"$@"
