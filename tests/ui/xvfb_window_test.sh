#!/usr/bin/env bash
# The real program in a virtual X display (Qt's X11 platform, not the
# offscreen one): a click on "Add NRG", a click in the field, and the
# screenshot shows the new energy source where the click was. Then two
# wheel notches zoom in about the cursor, and a press with "Add Bot"
# elsewhere shows the bot under the cursor; a middle-button drag moves the
# picture by the drag, and Ctrl+S saves the scenario under a typed name.
# Usage: xvfb_window_test.sh PATH/TO/swarmfield
set -euo pipefail
program="$1"
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
convert_im="$(command -v convert-im6.q16 || command -v convert)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR="$work/xdg"
# What the program remembers stays in the test's folder.
export XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=xcb

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -euo pipefail
  program="$1" work="$2" convert_im="$3"
  "$program" --out "$work/out" 2>"$work/log" &
  pid=$!
  window="$(timeout 20 xdotool search --sync --name "^FormMain$" | head -n 1)"
  sleep 1
  # Screenshots into $1 until the pixel at ($2, $3) matches the pattern $4,
  # for up to 20 s: the program paints when it gets to it, later under load.
  shot_until() {
    local file="$1" x="$2" y="$3" pattern="$4" colour=""
    for _ in $(seq 100); do
      import -window root "$file"
      colour="$("$convert_im" "$file" -format "%[pixel:p{$x,$y}]" info:)"
      [[ "$colour" =~ $pattern ]] && return 0
      sleep 0.2
    done
    echo "pixel at $x,$y stayed $colour"
  }
  yellow="^(yellow|srgb\(255,255,0\))$" cyan="^(cyan|aqua|srgb\(0,255,255\))$"
  # Where the window placed its field: the menu bar and the 113-pixel tool
  # panel above it. "Add NRG" is at (128, 8) in the panel, 65 x 17.
  top="$(xdotool getwindowgeometry "$window" | sed -n "s/.*Position: [0-9]*,\([0-9]*\).*/\1/p")"
  xdotool mousemove --window "$window" 160 40 click 1
  # Pause the run, so nothing moves the source before the picture.
  xdotool mousemove --window "$window" 300 40 click 1
  xdotool mousemove --window "$window" 640 500 click 1
  shot_until "$work/shot.png" $((640 - 7)) $((top + 500)) "$yellow"
  # Zoom about (400, 300) of the window, then "Add Bot" at (56, 24) in the
  # panel and a press at (600, 450), whose world point is not its own.
  xdotool mousemove --window "$window" 400 300 click 4 click 4
  sleep 0.5
  xdotool mousemove --window "$window" 90 56 click 1
  xdotool mousemove --window "$window" 600 450 click 1
  xdotool mousemove --window "$window" 900 120
  shot_until "$work/zoomed.png" $((600 - 16)) $((top + 450)) "$cyan"
  # Pan: 100 pixels to the left with the middle button held.
  xdotool mousemove --window "$window" 700 300 mousedown 2
  xdotool mousemove --window "$window" 650 300
  xdotool mousemove --window "$window" 600 300 mouseup 2
  xdotool mousemove --window "$window" 900 120
  shot_until "$work/panned.png" $((600 - 16 - 100)) $((top + 450)) "$cyan"
  # Save Scenario by its shortcut, the name typed into the dialog once it
  # is there, and the file waited for.
  xdotool key --window "$window" ctrl+s
  timeout 20 xdotool search --sync --name "^Save Scenario" >/dev/null
  sleep 0.5
  xdotool type --delay 20 "$work/keys.scn"
  xdotool key Return
  for _ in $(seq 100); do [[ -s "$work/keys.scn" ]] && break; sleep 0.2; done
  kill -TERM "$pid"
  wait "$pid"
  # Left of the centre, clear of the label: the source'"'"'s yellow.
  x=$((640 - 7)) y=$((top + 500))
  colour="$("$convert_im" "$work/shot.png" -format "%[pixel:p{$x,$y}]" info:)"
  echo "pixel at $x,$y: $colour"
  case "$colour" in
    yellow|"srgb(255,255,0)") ;;
    *) echo "no energy source where the click placed it"; cat "$work/log"; exit 1 ;;
  esac
  # At 156 %, 16 pixels left of the centre is inside the bot (20 pixels to
  # its outline) and clear of its label.
  x=$((600 - 16)) y=$((top + 450))
  colour="$("$convert_im" "$work/zoomed.png" -format "%[pixel:p{$x,$y}]" info:)"
  echo "zoomed pixel at $x,$y: $colour"
  case "$colour" in
    cyan|aqua|"srgb(0,255,255)") ;;
    *) echo "no bot under the cursor after the wheel zoomed in"; cat "$work/log"; exit 1 ;;
  esac
  # The same place before the zoom was the empty field: the bot is new there.
  colour="$("$convert_im" "$work/shot.png" -format "%[pixel:p{$x,$y}]" info:)"
  case "$colour" in
    white|"srgb(255,255,255)") ;;
    *) echo "the field at $x,$y was not empty before: $colour"; exit 1 ;;
  esac
  # The bot, 100 pixels further left after the pan.
  x=$((600 - 16 - 100)) y=$((top + 450))
  colour="$("$convert_im" "$work/panned.png" -format "%[pixel:p{$x,$y}]" info:)"
  echo "panned pixel at $x,$y: $colour"
  case "$colour" in
    cyan|aqua|"srgb(0,255,255)") ;;
    *) echo "the drag did not move the picture by the drag"; cat "$work/log"; exit 1 ;;
  esac
  grep -q "^bot " "$work/keys.scn" || { echo "Ctrl+S saved no scenario with the bot"; cat "$work/log"; exit 1; }
' _ "$program" "$work" "$convert_im"
