# Sourced by test.sh and demo.sh: a line for every step, and a build and a test run that show
# how far they have come instead of staying silent for minutes.

# "[ 1:23] text": what the script does now, with the time since it started.
step() {
  local t=$SECONDS
  printf '[%2d:%02d] %s\n' $((t / 60)) $((t % 60)) "$*"
}

# Builds the targets given (all without any) in build/, with a line at every tenth of the
# steps. The compiler's output goes to `buildlog`; when the build fails, what failed is shown.
build_with_progress() {
  local buildlog=$1 status=0
  shift
  local targets=()
  (($#)) && targets=(--target "$@")
  # Ninja writes "[done/total] what" per step; each tenth is reported once.
  NINJA_STATUS='[%f/%t] ' cmake --build build "${targets[@]}" 2>&1 | tee "$buildlog" | awk '
    /^ninja: no work to do/ { print "        up to date"; fflush() }
    match($0, /^\[[0-9]+\/[0-9]+\] /) {
      split(substr($0, 2, RLENGTH - 3), n, "/")
      tenth = int(n[1] * 10 / n[2])
      if (tenth > shown) {
        shown = tenth
        printf "        %d of %d steps (%d%%)\n", n[1], n[2], tenth * 10
        fflush()
      }
    }' || status=$?
  if ((status)); then
    echo "the build failed; what the compiler said:" >&2
    if grep -q '^FAILED: ' "$buildlog"; then
      awk '/^FAILED: /{ p = 1 } p' "$buildlog" | head -n 200 >&2
    else
      tail -n 60 "$buildlog" >&2
    fi
    exit 1
  fi
}

# Runs the tests of build/ with CTest, `jobs` at a time, passing on what CTest says (a line per
# test executable as it starts and ends, and the output of those that fail) and, whenever it
# has been silent for a minute, naming the executables still at work. Returns CTest's status.
run_tests_with_progress() {
  local jobs=$1 status=0
  local started='Start +[0-9]+: +([^ ]+)' ended='Test +#[0-9]+: +([^ ]+)'
  ctest --test-dir build --output-on-failure -j "$jobs" 2>&1 | {
    declare -A since=()
    line= rest=
    while :; do
      if IFS= read -r -t 60 line; then
        line=$rest$line rest=
        if [[ $line =~ $started ]]; then
          since[${BASH_REMATCH[1]}]=$SECONDS
        elif [[ $line =~ $ended ]]; then
          unset "since[${BASH_REMATCH[1]}]"
        fi
        printf '%s\n' "$line"
      elif (($? > 128)); then
        # A minute of silence (a partial line waits for its end).
        rest+=$line
        list=
        for name in "${!since[@]}"; do
          list+="${list:+, }$name ($(((SECONDS - since[$name]) / 60)) min)"
        done
        [[ -n "$list" ]] && step "still running: $list"
      else
        [[ -n "$rest$line" ]] && printf '%s\n' "$rest$line"
        break
      fi
    done
  } || status=$?
  return "$status"
}
