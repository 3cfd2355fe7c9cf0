#!/usr/bin/env bash
# Builds libZarvik.so and runs the example host program.
# Set ZARVIK_SKIP_DEPS=1 to skip the package installation.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZARVIK_SKIP_DEPS:-0}" != "1" ]; then
  scripts/install-deps.sh
fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zarvik-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target Zarvik zarvik_host
export APPDIR="${APPDIR:-$(mktemp -d)}"
exec build/release/examples/host/zarvik_host "$@"
