#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  cmake ninja-build g++ ccache pkg-config python3 \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libssl-dev openssl libxml2-dev libxml2-utils uuid-dev \
  libboost-dev libboost-regex-dev libboost-date-time-dev libboost-locale-dev libboost-system-dev \
  libcurl4-openssl-dev libunbound-dev libldns-dev libcjson-dev \
  openjdk-17-jdk-headless dnsmasq-base binutils procps uuid-runtime coreutils \
  clang-format-14 gnutls-bin python3-service-identity \
  curl tinyproxy socat nginx-light \
  libnice-dev libsrtp2-dev coturn tshark \
  bind9-dnsutils ldnsutils iproute2 libswscale-dev libnss-wrapper \
  clang-14 libclang-rt-14-dev clang clang-tidy
# The peer library of the BFCP encode benchmark (bench/bfcp builds its cases
# only when pkg-config finds it; the library itself never needs it).
$SUDO apt-get install -y --no-install-recommends libre-dev
# A real headless browser for one single sign-on test (tests/support/HeadlessBrowser).
$SUDO apt-get install -y --no-install-recommends chromium chromium-driver python3-selenium

# node and npm run the independent SDP parser of the media tests (npm's
# sdp-transform, pinned by the lock file in its test folder).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y --no-install-recommends nodejs npm
fi
(cd "$(dirname "$0")/../tests/commonmedia/node" && npm ci --no-audit --no-fund --loglevel=error)
# The OAuth 2.0 authorization server of the single sign-on tests (npm's
# @node-oauth/oauth2-server with express, from the committed lock file).
(cd "$(dirname "$0")/../tests/support/oauth_server" && npm ci --no-audit --no-fund --loglevel=error)
