#!/usr/bin/env bash
# Builds libZarvik.so, the example host and the loopback enterprise, and runs
# the sign-in example against the loopback enterprise (README.md, first
# section). Extra arguments go to the example host: --wrong-password,
# --unknown-domain, --server-down, --untrusted-certificate; --java runs the
# Java host (examples/java: the password sign-in through the Java binding,
# with -Xcheck:jni) instead.
# The packages are installed and the tree configured only when build/release
# is not configured yet (ninja configures again by itself when a CMakeLists
# changes), so on a built tree the example starts at once. Set
# ZARVIK_SKIP_DEPS=1 to skip the package installation, 0 to have it run.
set -euo pipefail
cd "$(dirname "$0")/.."
configured=0
if [ -f build/release/build.ninja ] && grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build/release/CMakeCache.txt; then
  configured=1
fi
if [ "${ZARVIK_SKIP_DEPS:-$configured}" != "1" ]; then
  scripts/install-deps.sh
fi
java=0
args=()
for arg in "$@"; do
  if [ "$arg" = "--java" ]; then java=1; else args+=("$arg"); fi
done
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zarvik-ccache}"
if [ "$configured" != 1 ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build/release -j "$(nproc)" --target Zarvik zarvik_host loopback_enterprise zarvik_test_oauth_server
export APPDIR="${APPDIR:-$(mktemp -d)}"
if [ "$java" = 1 ]; then
  cmake --build build/release -j "$(nproc)" --target zarvik_java_host
  exec build/release/examples/java/zarvik_java_host --launcher build/release/tests/support/loopback_enterprise \
    ${args[@]+"${args[@]}"}
fi
exec build/release/examples/host/zarvik_host --sign-in --launcher build/release/tests/support/loopback_enterprise \
  ${args[@]+"${args[@]}"}
