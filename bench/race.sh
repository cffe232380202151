# Shared by the whole-run benchmarks (sourced): runs commands in turn, alternating, and prints
# the median wall time and peak resident memory of each with its ratios to the others named.
#
# race TITLE RUNS NAME=FUNCTION ...   runs each FUNCTION once to warm up, then RUNS times in
# turn; prints one line per NAME: its median, its peak memory (the largest process), and its
# ratio to the medians of "ffmpeg" and "decoding" where those are among the names. The
# functions run in a child shell: export them (export -f) and what they use. Before each run,
# untimed, the command in $race_setup runs (the benchmarks remove earlier outputs with it, so
# that every run writes a new file rather than first freeing the last one's gigabyte).

race_once() {  # FUNCTION: prints "seconds peak-kilobytes"
  local t0 t1 rss
  rss=$(mktemp)
  bash -c "${race_setup:-true}"
  t0=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$rss" bash -c "$1" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  echo "$(echo "$t1 - $t0" | bc -l) $(tail -1 "$rss")"
  rm -f "$rss"
}

race() {
  local title=$1 runs=$2
  shift 2
  local entry name fn
  declare -A times=() peaks=()
  for entry in "$@"; do race_once "${entry#*=}" >/dev/null; done  # warm up
  for run in $(seq "$runs"); do
    for entry in "$@"; do
      name=${entry%%=*} fn=${entry#*=}
      read -r seconds peak < <(race_once "$fn")
      times[$name]+="$seconds "
      peaks[$name]+="$peak "
    done
  done
  local args=()
  for entry in "$@"; do
    name=${entry%%=*}
    args+=("$name=${times[$name]}=${peaks[$name]}")
  done
  python3 - "$title" "${args[@]}" <<'PY'
import statistics, sys
title, rows = sys.argv[1], [a.split("=") for a in sys.argv[2:]]
medians = {name: statistics.median(map(float, t.split())) for name, t, _ in rows}
peaks = {name: max(map(int, p.split())) / 1024 for name, _, p in rows}
print(title)
for name, _, _ in rows:
    line = f"  {name:10s} median {medians[name]:7.3f} s  peak {peaks[name]:6.0f} MB"
    for base in ("ffmpeg", "decoding"):
        if base in medians and base != name:
            line += f"  {medians[name] / medians[base]:5.2f} of {base}"
    print(line)
PY
}
