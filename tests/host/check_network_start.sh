#!/usr/bin/env bash
# Runs the example host, which loads libZarvik.so with dlopen as the Java side
# does, and checks from the library's debug log that the system service's
# start-up set the network layer up exactly once.
set -u
host=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
log=$dir/zarvik.log
if ! ZARVIK_LOG_LEVEL=debug ZARVIK_LOG_FILE=$log "$host" > "$dir/out.txt" 2>&1; then
    echo "the host failed:"; cat "$dir/out.txt"; exit 1
fi
inits=$(grep -c "libcurl global initialization (curl_global_init_mem)" "$log")
again=$(grep -c "netutils GlobalInit previously called" "$log")
if [ "$inits" != 1 ] || [ "$again" != 0 ]; then
    echo "network start-up ran $inits times, $again repeated calls"; grep "draxel.netutils" "$log" | head -20; exit 1
fi
if ! grep -q "registered" "$dir/out.txt"; then
    echo "the host registered no service:"; cat "$dir/out.txt"; exit 1
fi
echo "network layer started once"
