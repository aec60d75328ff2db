# Sourced by test.sh and demo.sh: installs the Debian packages the build, the tests and the
# demo need, only those missing. Expects a function `quiet` that runs a command and shows its
# output only when it fails.
packages=(build-essential cmake ninja-build pkg-config libpq-dev postgresql-15 postgresql-client-15
          libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev xvfb xauth openssl)

install_missing_packages() {
  local missing=() p status
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ "$status" == installed ]] || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages (run as root to install them): ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  quiet apt-get update -qq
  quiet apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# Both scripts configure the same build/ folder the same way, so neither flips the other's cache.
configure_build() {
  local launcher=()
  # A compiler cache, when the machine has one, makes rebuilds after small changes cheap.
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  quiet cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEX_BUILD_GUI=ON -DVEX_BUILD_TESTS=ON -DVEX_BUILD_BENCH=ON "${launcher[@]}"
}
