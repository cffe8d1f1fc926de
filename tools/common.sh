# Sourced by the tools that build (run, test, bench, fuzz, screenshots), after
# they set $top.
#
# LORVANE_JOBS caps the build jobs (and tools/test's test jobs); default: every core.
# LORVANE_WERROR=ON turns every compiler warning into an error (CI sets it);
#   without it a build folder is configured with warnings left as warnings.
# LORVANE_ASSERTIONS=ON keeps the assertions (Q_ASSERT, among them the
#   main-thread checks, and assert, which the JSON library uses) in the
#   optimised trees too (CI sets it); the tests then fail where they are
#   compiled out.

jobs="${LORVANE_JOBS:-$(nproc)}"
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || ((10#$jobs < 1)); then
  echo "tools/$(basename "$0"): LORVANE_JOBS must be a whole number from 1 up, not '$jobs'" >&2
  exit 1
fi

# The optimised tree (RelWithDebInfo) of every target: the application, the
# tests and the benchmarks. tools/run starts the application from it, and
# tools/test --optimised runs the tests in it.
optimised_build="${LORVANE_RUN_BUILD_DIR:-$top/build-run}"
optimised_configuration=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVANE_TESTS=ON -DLORVANE_BENCH=ON)

# configure_build <build folder> <cmake arguments...>
# Configures the tree in the folder, with Ninja when the folder is new and
# Ninja is there.
configure_build() {
  local folder="$1"
  shift
  local generator=()
  if [ ! -f "$folder/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S "$top" -B "$folder" "${generator[@]}" -DLORVANE_WERROR="${LORVANE_WERROR:-OFF}" \
    -DLORVANE_ASSERTIONS="${LORVANE_ASSERTIONS:-OFF}" "$@" >/dev/null
}

# run_build <build folder> [cmake --build arguments...]
run_build() {
  local folder="$1"
  shift
  cmake --build "$folder" --parallel "$jobs" "$@"
}
