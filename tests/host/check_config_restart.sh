#!/usr/bin/env bash
# Runs the example host twice on one installation: the first run writes a
# configuration key through the exported entry points only (nothing else
# gives the key store its seed), the second, a new process, must show it
# from the user's configuration file.
set -u
host=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/app" "$dir/resources"
printf '<?xml version="1.0" encoding="utf-8"?>\n<Quelto>\n  <userConfig name="ProductMode" value="Full_Mode"/>\n</Quelto>\n' \
    > "$dir/resources/quelto-config-defaults.xml"
export APPDIR=$dir/app QUELTO_INSTALL_DIR=$dir/resources/install ZARVIK_LOG_FILE=$dir/zarvik.log
if ! ZARVIK_HOST_NOTE=kept-across-runs "$host" > "$dir/first.txt" 2>&1; then
    echo "the first run failed:"; cat "$dir/first.txt"; exit 1
fi
if ! "$host" > "$dir/second.txt" 2>&1; then
    echo "the second run failed:"; cat "$dir/second.txt"; exit 1
fi
line=$(grep 'HostNote = ' "$dir/second.txt")
if [ "$line" != '  HostNote = "kept-across-runs" (from LocalFileConfigStore)' ]; then
    echo "the second run did not read the note back: '$line'"; cat "$dir/second.txt"
    grep -i "encrypt key" "$dir/zarvik.log" | head -5; exit 1
fi
if grep -q "Could not get the valid encrypt key" "$dir/zarvik.log"; then
    echo "a write found no key:"; grep "Could not get the valid encrypt key" "$dir/zarvik.log" | head -5; exit 1
fi
echo "configuration kept across a restart"
