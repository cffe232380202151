#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The real program under an X server: it starts, shows the main dialog and ends with status 0
# on Escape, on Enter (Close is the default button) and on a click on Close.
set -u
program=$1
status=0
for how in escape enter click; do
  "$program" &
  pid=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Clipweave GUI$' | head -1)
  if [ -z "$window" ]; then
    echo "$how: the main dialog did not appear"
    kill "$pid"
    status=1
    continue
  fi
  timeout 30 xdotool windowfocus --sync "$window"
  case $how in
    escape) xdotool key Escape ;;
    enter) xdotool key Return ;;
    click)
      # Close lies at 262,215 (50x14) of the 319x237 dialog units: its centre, as a share of the size.
      eval "$(xdotool getwindowgeometry --shell "$window")"
      xdotool mousemove --window "$window" $((WIDTH * 287 / 319)) $((HEIGHT * 222 / 237)) click 1
      ;;
  esac
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$how: the program is still running"
    kill "$pid"
    status=1
  fi
  wait "$pid"
  code=$?
  echo "$how: exit status $code"
  [ "$code" -eq 0 ] || status=1
done
exit $status
