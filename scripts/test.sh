#!/usr/bin/env bash
# Installs what the build and the tests need (when root), builds everything and runs the tests.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(build-essential cmake ninja-build pkg-config libpq-dev postgresql-15 postgresql-client-15
          libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev xvfb xauth)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ "$status" == installed ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages (run as root to install them): ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

build=build
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Output only when a step fails: a green run prints just the test summary.
quiet() { "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }; }

quiet cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEX_BUILD_GUI=ON -DVEX_BUILD_TESTS=ON -DVEX_BUILD_BENCH=ON
quiet cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
# Each test executable runs its own throwaway PostgreSQL cluster, so they can run side by side.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
