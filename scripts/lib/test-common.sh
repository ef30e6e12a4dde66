# Shared by scripts/test and scripts/soak (sourced from the repository root).

# Per-test limit: a single case that takes longer is hung, not slow.
KEM_CTEST_TIMEOUT=${KEM_CTEST_TIMEOUT:-240}

# Each stage's name, start (seconds since the epoch) and the cases it ran, for the summary that
# kem_report_time_at_exit prints (a stage's time lasts until the next stage or the end).
_kem_stage_names=()
_kem_stage_starts=()
_kem_stage_cases=()

kem_stage()
{
  _kem_stage_names+=("$1")
  _kem_stage_starts+=("$(date +%s)")
  _kem_stage_cases+=("")
  printf '\n=== %s (%s)\n' "$1" "$(date +%H:%M:%S)"
}

# Adds $1 cases run to the current stage's count (printed in the summary).
kem_stage_count_cases()
{
  local last=$((${#_kem_stage_cases[@]} - 1))
  [ "$last" -ge 0 ] || return 0
  _kem_stage_cases[$last]=$(( ${_kem_stage_cases[$last]:-0} + $1 ))
}

# Runs "$@" (a ctest, or a command that ends in one) with its output shown as it comes, and
# counts the cases it ran (ctest's closing "… tests failed out of N") to the current stage;
# returns the command's status.
kem_counted()
{
  local log status n
  log=$(mktemp)
  set +e
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  n=$(sed -n 's/.* tests failed out of \([0-9][0-9]*\)$/\1/p' "$log" | tail -n1)
  rm -f "$log"
  kem_stage_count_cases "${n:-0}"
  return "$status"
}

_kem_report_stages()
{
  local end i n start stop secs cases
  n=${#_kem_stage_names[@]}
  [ "$n" -gt 0 ] || return 0
  end=$(date +%s)
  printf '\nStages (wall time, cases run):\n'
  for ((i = 0; i < n; ++i)); do
    start=${_kem_stage_starts[$i]}
    stop=$end
    if [ $((i + 1)) -lt "$n" ]; then stop=${_kem_stage_starts[$((i + 1))]}; fi
    secs=$((stop - start))
    cases=${_kem_stage_cases[$i]}
    printf '  %3dm%02ds  %s%s\n' $((secs / 60)) $((secs % 60)) "${_kem_stage_names[$i]}" "${cases:+ ($cases cases)}"
  done
}

# On exit, prints the wall time since the call and the CPU time this shell and every process
# it waited for used (compilers and tests included), with the exit status.
kem_report_time_at_exit()
{
  _kem_report_name=$1
  _kem_report_start=$(date +%s)
  trap '_kem_report_time $?' EXIT
  # A stop by a signal is a failure: the exit trap would otherwise see the status of the last
  # command that ended (0 after a passed stage) and say "passed".
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

_kem_report_time()
{
  local status=$1 wall cpu record
  wall=$(($(date +%s) - _kem_report_start))
  # "times" prints the shell's user and system time, then its children's, as 1m2.345s. It
  # runs in this shell (a pipe or $(...) would ask a subshell of its own, which has none).
  record=$(mktemp)
  times >"$record"
  cpu=$(awk '{ for (i = 1; i <= NF; ++i) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] } }
             END { printf "%.0f", t }' "$record")
  rm -f "$record"
  _kem_report_stages
  printf '\n%s: %s, wall %dm%02ds, CPU %dm%02ds (user+system, all processes)\n' "$_kem_report_name" \
    "$([ "$status" -eq 0 ] && echo passed || echo "FAILED ($status)")" \
    $((wall / 60)) $((wall % 60)) $((cpu / 60)) $((cpu % 60))
}

# True when ccache is installed and its cache holds compiled results that a build may hit.
kem_ccache_has_results()
{
  local files
  command -v ccache >/dev/null || return 1
  files=$(ccache --print-stats 2>/dev/null | awk '$1 == "files_in_cache" { print $2 }')
  [ "${files:-0}" -gt 0 ]
}

kem_asan_environment()
{
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
}

kem_tsan_environment()
{
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tsan-system.supp
}

# The suites that run threads, by exact gtest suite name (scripts/threaded-suites), as a
# ctest regular expression: a case "Suite.Case", "Prefix/Suite.Case/0" or "Suite/0.Case"
# matches only when its suite is one of them.
kem_threaded_suites_regex()
{
  kem_suites_regex scripts/threaded-suites
}

# The same for the suites listed in file $1 (one exact suite name a line, # comments).
kem_suites_regex()
{
  local names
  names=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$1" | paste -sd '|')
  printf '^([A-Za-z0-9_]+/)?(%s)(/[0-9]+)?\\.' "$names"
}

# The cases that only scripts/soak runs (scripts/soak-only-tests), as a ctest regular
# expression of exact case names.
kem_soak_only_regex()
{
  local names
  names=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' -e 's/\./\\./g' scripts/soak-only-tests | paste -sd '|')
  printf '^([A-Za-z0-9_]+/)?(%s)(/[0-9]+)?$' "$names"
}

# The real monotonic time in whole seconds (what a time namespace offsets).
kem_monotonic_seconds()
{
  python3 -c 'import time; print(int(time.monotonic()))'
}

# Runs "$@" in a new time namespace whose monotonic clock reads about $1 seconds at its start.
kem_run_at_monotonic()
{
  local at=$1
  shift
  unshare --time --monotonic $((at - $(kem_monotonic_seconds))) --fork -- "$@"
}

# True when this process may make time namespaces (root, or a kernel that lets users make
# them); prints why not otherwise.
kem_can_make_time_namespaces()
{
  local why
  if ! command -v unshare >/dev/null; then
    echo "unshare is not installed"
    return 1
  fi
  if ! why=$(kem_run_at_monotonic 5 python3 -c 'import time; print(int(time.monotonic()))' 2>&1); then
    echo "unshare --time failed: ${why:-no reason given}"
    return 1
  fi
  if [ "${why:-x}" -gt 60 ] 2>/dev/null || ! [ "${why:-x}" -ge 0 ] 2>/dev/null; then
    echo "the time namespace's clock did not move (it read $why s)"
    return 1
  fi
}

# Cases that run a short form under scripts/test and their long form when KEM_LONG_TESTS=1
# (scripts/soak runs them so under AddressSanitizer), as a ctest regular expression.
kem_long_tests_regex()
{
  # HeadlessClient: the whole client's call for 60 s instead of 12, with its rate figures held.
  # AppLogicShareCall: the peer's decoded share pictures against xwd's images (PSNR).
  # ZDTwoClientsProgramTests: muted for 3 minutes instead of 65 s, 60 s under loss, a call of at
  # least 5 minutes for the log growth.
  # KemH264LayerAgreement: 150 pictures of 640 x 368 in every operating mode instead of a few.
  # KemCallBandwidth: the drop of the link, 180 s of 720p frames through a link limited for 25 s.
  printf '%s' '^Sides/CmcpAllocationWalk\.|^ZDBridgeSignInLibraryTests$|^HeadlessClient\.|^AppLogicShareCall\.|^ZDTwoClientsProgramTests$|^Modes/KemH264LayerAgreement\.|^KemCallBandwidth\.DropOfTheLinkIsFollowedByAbaWhileThePicturesGoOn$'
}

# The test executables that hold threaded suites and exist in the configured build $1: for each
# suite of scripts/threaded-suites, the module whose folder defines it (its CMakeLists.txt names
# the module; the test executable is that name + "Tests"), or for a Qt Test class of source/ the
# program zd_qt_test builds from its file. A suite that nothing defines fails.
kem_tsan_targets()
{
  local all names suite files file dir module found="" missing=0
  all=$(cmake --build "$1" --target help | sed -n 's/^\([A-Za-z0-9_-]*\): .*/\1/p')
  names=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' scripts/threaded-suites)
  for suite in $names; do
    files=$(grep -rlE "^(TEST|TEST_F|TEST_P|TYPED_TEST)\($suite," --include='*.cpp' SDK app platform tests ZivraClientPlugins 2>/dev/null || true)
    if [ -z "$files" ]; then
      # A Qt Test suite of the desktop program: its class's program (zd_qt_test), whose THREADED
      # functions are the tests "<Class>.<function>" of this build.
      files=$(grep -rlE "^QTEST_(GUILESS_|APPLESS_)?MAIN\($suite\)" --include='*.cpp' source 2>/dev/null || true)
      for file in $files; do
        module=$(python3 - "${file%%/tests/*}/CMakeLists.txt" "tests/${file##*/tests/}" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
for call in re.finditer(r"zd_qt_test\(\s*([A-Za-z0-9_]+)([^)]*)\)", text):
    if sys.argv[2] in call.group(2).split():
        print(call.group(1))
        break
PY
)
        if [ -n "$module" ] && grep -qx "$module" <<<"$all"; then found+="$module"$'\n'; fi
      done
    fi
    if [ -z "$files" ]; then
      echo "threaded suite $suite is defined nowhere" >&2
      missing=1
      continue
    fi
    for file in $files; do
      dir=${file%%/tests/*}
      module=$(sed -n 's/^[[:space:]]*kem_\(module\|platform\)(\([A-Za-z0-9_]*\).*/\2/p' "$dir/CMakeLists.txt" | head -n1)
      if [ -n "$module" ] && grep -qx "${module}Tests" <<<"$all"; then found+="${module}Tests"$'\n'; fi
    done
  done
  printf '%s' "$found" | sort -u
  return $missing
}

# The program roads of the configured build $1 that scripts/test runs in lanes (the tests labelled
# ProgramRoad), less the cases of scripts/soak-only-tests: "media <name>" for the roads whose
# program shows conference media (also labelled MediaRoad), "windows <name>" for the others.
kem_program_roads()
{
  local soak_only
  soak_only=$(kem_soak_only_regex)
  ctest --test-dir "$1" --show-only=json-v1 | python3 -c '
import json, re, sys
skip = re.compile(sys.argv[1])
for test in json.load(sys.stdin)["tests"]:
    labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
    if "ProgramRoad" in labels and not skip.search(test["name"]):
        print("media" if "MediaRoad" in labels else "windows", test["name"])
' "$soak_only"
}

# The same roads as a ctest regular expression of exact names (^$, which matches no test, when
# there are none).
kem_program_roads_regex()
{
  local names
  names=$(kem_program_roads "$1" | awk '{ print $2 }' | paste -sd '|')
  if [ -n "$names" ]; then printf '^(%s)$' "$names"; else printf '^$'; fi
}

# Runs the program roads of build $1 (kem_program_roads) through ctest, each road alone in its
# ctest, in $2 lanes at once (1 or 2): with two, the media roads one after another in one lane and
# the window roads one after another in the other, so that at most one road at a time encodes and
# decodes video; with one, all of them one after another. Prints each road's result line as it
# ends (its whole output when it fails) and the failed roads at the end; fails when one failed.
kem_run_program_roads()
{
  local build=$1 lanes=$2 roads dir pids=() pid status=0 lane names
  roads=$(kem_program_roads "$build")
  if [ -n "$roads" ]; then kem_stage_count_cases "$(wc -l <<<"$roads")"; fi
  dir=$(mktemp -d)
  if [ "$lanes" -ge 2 ]; then
    set -- media windows
  else
    set -- "media|windows"
  fi
  for lane in "$@"; do
    names=$(awk -v lane="^($lane)\$" '$1 ~ lane { print $2 }' <<<"$roads")
    (
      failed=0
      for name in $names; do
        if ctest --test-dir "$build" --output-on-failure --timeout "$KEM_CTEST_TIMEOUT" -R "^${name}\$" \
             --no-tests=error >"$dir/$name.log" 2>&1; then
          flock "$dir/.print" grep -E '^ *[0-9]+/[0-9]+ Test +#' "$dir/$name.log" || true
        else
          failed=1
          echo "$name" >>"$dir/.failed"
          flock "$dir/.print" cat "$dir/$name.log"
        fi
      done
      exit $failed
    ) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
  if [ -s "$dir/.failed" ]; then
    printf '\nThe following program roads FAILED:\n'
    sed 's/^/\t/' "$dir/.failed"
  fi
  rm -rf "$dir"
  return $status
}
