#!/usr/bin/env bash
# Installs what the build and the tests need (when root), builds everything and runs the tests.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=build
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Output only when a step fails: a green run prints just the test summary.
quiet() { "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }; }
source scripts/packages.sh
install_missing_packages

configure_build
quiet cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
# Each test executable runs its own throwaway PostgreSQL cluster, so they can run side by side.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
