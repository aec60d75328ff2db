#!/usr/bin/env bash
# Builds the tool. The end-to-end demo (central and PDV databases, a full cycle) is still to come.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The same set as scripts/test.sh: both configure the same build/ folder.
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
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEX_BUILD_GUI=ON -DVEX_BUILD_TESTS=ON -DVEX_BUILD_BENCH=ON >/dev/null
cmake --build build --target ValdrinoExportadorPDV >/dev/null

echo "Built: build/ValdrinoExportadorPDV"
echo "The end-to-end demo is not there yet: this script only builds the tool for now."
