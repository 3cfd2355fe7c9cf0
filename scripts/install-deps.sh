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
  clang-format-14 \
  curl tinyproxy socat
