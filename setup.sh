#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine (as root) to build and test Norva, then builds it.
# Safe to run again: packages already present are not reinstalled, and the build is incremental.
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build and the tests need. Keep one per line, sorted. (clang checks the
# lifetimes of process-wide objects in a test, clang-tidy the names; the fuzz build of the README
# also needs libclang-rt-14-dev. dbus and gnome-keyring serve the keychain tests, which start a
# private session bus with a keyring of its own. xlsx2csv is the peer of the spreadsheet benchmark;
# rapidjson-dev and libsimdjson-dev are the peers of the JSON benchmark, and
# golang-github-valyala-fastjson-dev ships the standard JSON corpora it reads. texlive-latex-base-doc
# ships the two large real PDFs of the PDF benchmarks. curl (with sha256sum) is the peer of the
# archive upload benchmark. jq picks the notebook id out of a reply in the README's "Try it".)
packages=(
  build-essential
  ccache
  chromium
  curl
  clang
  clang-format
  clang-tidy
  cmake
  dbus
  espeak-ng
  gnome-keyring
  golang-github-valyala-fastjson-dev
  golang-starlark-dev
  jq
  libboost1.81-dev
  libbenchmark-dev
  libcpp-httplib-dev
  libcsv-dev
  libcurl4-openssl-dev
  libfmt-dev
  libgmp-dev
  libgmock-dev
  libgtest-dev
  libhowardhinnant-date-dev
  libicu-dev
  libpng-dev
  libpugixml-dev
  libqpdf-dev
  libseccomp-dev
  libsecret-1-dev
  libsimdjson-dev
  libspdlog-dev
  libspeexdsp-dev
  libsqlite3-dev
  libssl-dev
  libvips-dev
  libvips-tools
  libxlsxwriter-dev
  libyaml-dev
  libzip-dev
  ninja-build
  nodejs
  npm
  openssl
  pkg-config
  poppler-utils
  qpdf
  rapidjson-dev
  sox
  sqlite3
  texlive-latex-base-doc
  xlsx2csv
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
  apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}"
fi

# Node packages (Node-API headers for the addon, the PDFium library, the typst program), exactly
# as locked.
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

# The addon must work on Debian 12's own Node.js 18 (what a fresh machine gets) as well as on a
# newer one. When `node` here is not 18, Debian's Node.js 18 is unpacked into .cache/node18 (its
# JavaScript dependencies, which it loads from /usr/share/nodejs, are installed as packages) and
# the Node tests run under both.
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" != 18 ] && [ ! -x .cache/node18/node ]; then
  version=$(apt-cache madison nodejs | awk '$3 ~ /deb12/ { print $3; exit }')
  if [ -n "$version" ]; then
    echo "setup: unpacking Debian's Node.js $version into .cache/node18"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends node-acorn node-cjs-module-lexer node-undici \
      libuv1 libc-ares2 libicu72 libnghttp2-14 libbrotli1
    work=$(mktemp -d)
    chmod 755 "$work"  # apt's download user must be able to write there
    (cd "$work" && apt-get download -qq "nodejs=$version" "libnode108=$version")
    rm -rf .cache/node18
    mkdir -p .cache/node18/root
    for deb in "$work"/*.deb; do dpkg -x "$deb" .cache/node18/root; done
    rm -rf "$work"
    cat > .cache/node18/node <<'WRAPPER'
#!/bin/sh
# Debian's Node.js 18 with its own libnode found beside it.
here=$(dirname "$(readlink -f "$0")")
libs=$(echo "$here"/root/usr/lib/*-linux-gnu)
LD_LIBRARY_PATH="$libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" exec "$here/root/usr/bin/node" "$@"
WRAPPER
    chmod +x .cache/node18/node
    .cache/node18/node --version
  else
    echo "setup: Debian's Node.js 18 is not available; the Node tests run under $(node --version) only"
  fi
fi

./build.sh
