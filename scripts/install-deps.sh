#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the smoke runs need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  iproute2 procps locales \
  qt6-base-dev qt6-qpa-plugins libgl-dev \
  xvfb xauth trayer x11-utils xdotool imagemagick fonts-dejavu-core \
  clang libclang-rt-14-dev python3
