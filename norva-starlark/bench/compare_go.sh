#!/usr/bin/env bash
# Side-by-side benchmark of this interpreter and the Go implementation of Starlark.
#
# Builds a small `starlark-go` command from Debian's golang-starlark-dev (needs golang-go; no
# network: GOPATH mode over /usr/share/gocode), runs the Google Benchmark program with both
# columns, then runs each implementation once per script as a separate process and reports its
# peak resident memory. Not run by CI.
#
# usage: norva-starlark/bench/compare_go.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"

for p in golang-go golang-starlark-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "compare_go: installing $p"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here/go/main.go" "$work/"
(cd "$work" && GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$work/cache" GOPROXY=off GOFLAGS= \
  go build -o starlark-go main.go)

cmake --build "$build" --target norva_starlark_bench norva-starlark-test >/dev/null
NORVA_STARLARK_GO="$work/starlark-go" "$build/norva-starlark/norva_starlark_bench" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo
echo "peak resident memory of one run (KiB):"
python3 - "$work/starlark-go" "$build/norva-starlark/norva-starlark-test" "$here/scripts" <<'PY'
import resource, subprocess, sys, os
go, ours, scripts = sys.argv[1:4]
def peak(cmd):
    # ru_maxrss of the children is the largest of any child so far: measure each in its own
    # python process
    out = subprocess.run([sys.executable, "-c",
        "import resource,subprocess,sys;subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,check=True);"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + cmd,
        capture_output=True, text=True, check=True)
    return int(out.stdout.strip())
print(f"{'script':10} {'ours':>10} {'go':>10}")
for name in ("fib", "loop", "dict"):
    path = os.path.join(scripts, name + ".star")
    print(f"{name:10} {peak([ours, path]):>10} {peak([go, path]):>10}")
PY
