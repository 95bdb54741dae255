#!/usr/bin/env bash
# The real program in a virtual X display, started over a Learning_Output of
# 100,000 old swarm files: the window is up within two seconds, the old
# files go while it runs, and only what emptying the folder leaves is left.
# Then a termination request at the moment the window is up, and Ctrl+C
# while the Open dialog blocks the window, each end the program with status
# 0 and whole files.
# Usage: xvfb_startup_test.sh PATH/TO/swarmfield
set -euo pipefail
program="$1"
for tool in xvfb-run xdotool python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR="$work/xdg"
export QT_QPA_PLATFORM=xcb

# Old files as a previous run leaves them, and one that is not a swarm file.
fill() {
  python3 - "$1/Learning_Output" "$2" <<'PY'
import os, sys
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for i in range(1, int(sys.argv[2]) + 1):
    with open(os.path.join(folder, f"SwarmFile_{i}.txt"), "w") as f:
        f.write("old")
with open(os.path.join(folder, "notes.dat"), "w") as f:
    f.write("keep")
PY
}

# Statistics rows are whole: every line ends, and has the header's fields.
whole_statistics() {
  python3 - "$1" <<'PY'
import sys
text = open(sys.argv[1], newline="").read()
assert text == "" or text.endswith("\n"), "torn last row"
lines = text.split("\n")[:-1]
assert all(l.count("\t") == lines[0].count("\t") for l in lines), "a row of other fields"
PY
}

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -euo pipefail
  program="$1" work="$2"
  source "$3"

  echo "--- the window within two seconds, the old files swept"
  fill "$work/a" 100000
  start=$(date +%s%N)
  "$program" --out "$work/a" 2>"$work/log" &
  pid=$!
  timeout 20 xdotool search --sync --name "^FormMain$" >/dev/null
  up_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "window up after $up_ms ms"
  [ "$up_ms" -lt 2000 ] || { echo "the window took $up_ms ms"; exit 1; }
  for i in $(seq 600); do [ -e "$work/a/Learning_Output.emptying-1" ] || break; sleep 0.1; done
  [ ! -e "$work/a/Learning_Output.emptying-1" ] || { echo "the sweep did not finish"; exit 1; }
  kill -TERM "$pid"
  status=0; wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "status $status"; cat "$work/log"; exit 1; }
  left="$(ls -A "$work/a/Learning_Output" | grep -v "^SwarmFile_[0-9]*\.txt$" || true)"
  [ "$left" = "notes.dat" ] || { echo "left: $left"; exit 1; }
  if grep -l "^old$" "$work/a/Learning_Output"/SwarmFile_*.txt 2>/dev/null; then echo "an old file stayed"; exit 1; fi
  whole_statistics "$work/a/statistics.txt"

  echo "--- SIGTERM as the window comes up"
  fill "$work/b" 20000
  "$program" --out "$work/b" 2>"$work/log" &
  pid=$!
  timeout 20 xdotool search --sync --name "^FormMain$" >/dev/null
  kill -TERM "$pid"
  status=0; timeout 10 tail --pid="$pid" -f /dev/null || status=124
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "status $status"; cat "$work/log"; exit 1; }
  whole_statistics "$work/b/statistics.txt"
  [ "$(cat "$work/b/Learning_Output/notes.dat" 2>/dev/null || cat "$work/b/Learning_Output.emptying-1/notes.dat")" = keep ]
  # The next start finishes what the stopped sweep left.
  "$program" --out "$work/b" 2>"$work/log" &
  pid=$!
  timeout 20 xdotool search --sync --name "^FormMain$" >/dev/null
  for i in $(seq 600); do [ -e "$work/b/Learning_Output.emptying-1" ] || break; sleep 0.1; done
  kill -TERM "$pid"; wait "$pid"
  [ ! -e "$work/b/Learning_Output.emptying-1" ] && [ ! -e "$work/b/Learning_Output.emptying-2" ]
  [ "$(cat "$work/b/Learning_Output/notes.dat")" = keep ]

  echo "--- SIGINT while the Open dialog blocks the window"
  "$program" --out "$work/c" 2>"$work/log" &
  pid=$!
  window="$(timeout 20 xdotool search --sync --name "^FormMain$" | head -n 1)"
  sleep 0.5
  # File, then its first item, Open Scenario.
  xdotool mousemove --window "$window" 20 10 click 1
  sleep 0.5
  xdotool mousemove --window "$window" 40 35 click 1
  timeout 20 xdotool search --sync --name "^Open Scenario$" >/dev/null
  kill -INT "$pid"
  status=0; timeout 10 tail --pid="$pid" -f /dev/null || status=124
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "status $status"; cat "$work/log"; exit 1; }
  whole_statistics "$work/c/statistics.txt"

  echo "--- SIGINT during a long start-up"
  python3 -c "import sys; sys.stdout.write(\"\".join(f\"nrg {i % 900} {i % 400}\\n\" for i in range(300000)))" >"$work/many.scn"
  "$program" --out "$work/d" --scenario "$work/many.scn" 2>"$work/log" &
  pid=$!
  # Once the window is being made, while its things are placed.
  for i in $(seq 1000); do [ -e "$work/d/statistics.txt" ] && break; sleep 0.01; done
  kill -INT "$pid"
  status=0; timeout 20 tail --pid="$pid" -f /dev/null || status=124
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "status $status"; cat "$work/log"; exit 1; }
  whole_statistics "$work/d/statistics.txt"

  echo "--- a second Ctrl+C ends it at once"
  # A first step of 20,000 bots on one point runs for seconds; the first
  # request cuts it short only after a moment, the second comes before.
  python3 -c "import sys; sys.stdout.write(\"bot 100 100\\n\" * 20000)" >"$work/pile.scn"
  "$program" --out "$work/e" --scenario "$work/pile.scn" 2>"$work/log" &
  pid=$!
  timeout 20 xdotool search --sync --name "^FormMain$" >/dev/null
  sleep 1
  kill -INT "$pid"; sleep 0.05; kill -INT "$pid"
  status=0; wait "$pid" || status=$?
  [ "$status" -eq 130 ] || { echo "status $status"; exit 1; }
  echo ok
' _ "$program" "$work" <(declare -f fill whole_statistics)
