#!/usr/bin/env bash
# Runs the example host, which loads libZarvik.so with dlopen as the Java side
# does and makes no request, and checks from the library's debug log that the
# network layer was not set up: libcurl is loaded with the first request only.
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
loads=$(grep -c "Loaded libcurl" "$log")
if [ "$inits" != 0 ] || [ "$again" != 0 ] || [ "$loads" != 0 ]; then
    echo "network start-up ran $inits times, $again repeated calls, libcurl loaded $loads times"
    grep "draxel.netutils" "$log" | head -20; exit 1
fi
if ! grep -q "registered" "$dir/out.txt"; then
    echo "the host registered no service:"; cat "$dir/out.txt"; exit 1
fi
echo "network layer not started without a request"
