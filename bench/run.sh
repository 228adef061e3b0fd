#!/usr/bin/env bash
# Runs every benchmark (bench/*_bench.sh) against the release build.
set -euo pipefail
build=${1:-build}
binary=$(cd "$build" && pwd)/tarnwell
for bench in "$(dirname "$0")"/*_bench.sh; do
  echo "== $(basename "$bench" .sh)"
  bash "$bench" "$binary"
done
