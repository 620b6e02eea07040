#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine (as root) to build and test Norva, then builds it.
# Safe to run again: packages already present are not reinstalled, and the build is incremental.
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build and the tests need. Keep one per line, sorted. (The fuzz build of
# the README also needs clang and libclang-rt-14-dev; the tests do not.)
packages=(
  build-essential
  ccache
  cmake
  libboost1.81-dev
  libbenchmark-dev
  libcpp-httplib-dev
  libcurl4-openssl-dev
  libfmt-dev
  libgmock-dev
  libgtest-dev
  libpng-dev
  libqpdf-dev
  libspdlog-dev
  libsqlite3-dev
  libssl-dev
  libvips-dev
  ninja-build
  nodejs
  npm
  pkg-config
  poppler-utils
  qpdf
  uuid-dev
)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from outside Debian (a newer Node.js); a working command is enough.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node packages (Node-API headers for the addon, the PDFium library), exactly as locked.
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

./build.sh
