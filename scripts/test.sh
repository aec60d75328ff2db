#!/usr/bin/env bash
# Installs what the build and the tests need (when root), builds everything and runs the tests,
# with a line for each step and the build's and the tests' progress as they go.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=build
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# A quiet step shows its output only when it fails.
quiet() { "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }; }
source scripts/packages.sh
source scripts/steps.sh

step "checking the Debian packages the build and the tests need"
install_missing_packages

step "configuring $build/ (RelWithDebInfo, with the window, the tests and the benchmarks)"
configure_build

step "building everything in $build/"
build_with_progress "$log"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# Each test executable runs its own throwaway PostgreSQL cluster, so they can run side by side.
step "running the tests, $jobs executables at a time (each starts its own PostgreSQL cluster)"
status=0
run_tests_with_progress "$jobs" || status=$?
if ((status)); then
  step "done: tests failed (see above)"
else
  step "done: every test passed"
fi
exit "$status"
