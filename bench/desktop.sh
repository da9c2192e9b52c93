# shellcheck shell=bash disable=SC2154  # $work and $log: set by the sourcing script
# Sourced by bench/session.sh and bench/instructions, inside dbus-run-session
# with bench/session.conf (no activatable services, so there is no
# accessibility bus and asking for one fails at once). Starts a private X
# server and xfwm4, stopped by process id when the shell exits, and defines
# how every program is started and counted.
#
# Needs: $work (a private folder), $log (the servers' output).

xvfb_pid="" wm_pid=""
stop_desktop() {
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  return 0
}
trap stop_desktop EXIT

mkdir -p "$work/runtime"
chmod 700 "$work/runtime"

# -displayfd: the server picks a free display and writes its number when ready.
mkfifo "$work/displayfd"
exec {dfd}<>"$work/displayfd"  # read-write: opening never blocks
Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >>"$log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 20 -u "$dfd" display || { echo "bench: Xvfb did not start" >&2; exit 1; }
exec {dfd}<&-
rm -f "$work/displayfd"
export DISPLAY=:$display

xfwm4 --compositor=off --sm-client-disable >>"$log" 2>&1 &
wm_pid=$!
# Ready when it owns the WM_S0 selection (xfwm4 maps no window of its own).
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "bench: xfwm4 did not start" >&2; exit 1; }

# The same environment for every program: NO_AT_BRIDGE is unset (GTK asks
# for the accessibility bus and is refused at once), no XDG_SESSION_DESKTOP.
# A build of Edgeshow finds its data (its icon) beside it, in its build
# tree's share folder, as the installed program finds it in /usr/share.
run_env() {  # HOME, PROGRAM (the one measured), then the command
  local home=$1 data=/usr/local/share:/usr/share
  [[ -d $(dirname "$2")/share ]] && data=$(dirname "$2")/share:$data
  shift 2
  env -i DISPLAY="$DISPLAY" HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_DATA_DIRS="$data" \
    XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$@"
}

# Instructions executed up to the end of the first frame, every thread of
# the process counted: callgrind dumps its counts when the first
# gdk_window_end_draw_frame returns (GDK's end of painting a frame, the same
# call in every GTK 3 program). The harness starts the program, waits for
# that frame on the screen and closes the window, as for the times.
# Prints the count (nothing when the run failed); keeps the profile of the
# first frame as PROFILE when one is given.
count_to_first_frame() {  # HARNESS HOME PROGRAM [PROFILE]
  local harness=$1 home=$2 program=$3 profile=${4:-} dir first
  dir=$(mktemp -d "$work/callgrind.XXXXXX")
  run_env "$home" "$program" "$harness" start -- valgrind --tool=callgrind --dump-after=gdk_window_end_draw_frame \
    --callgrind-out-file="$dir/profile.%p" "$program" >"$dir/harness.txt" 2>"$dir/valgrind.txt" || true
  first=$(compgen -G "$dir/profile.*.1" | head -n 1 || true)
  if grep -q '^status=ok' "$dir/harness.txt" && [[ -n $first ]]; then
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$first"
    [[ -z $profile ]] || mv "$first" "$profile"
  else
    { echo "== count of $program failed"; cat "$dir/harness.txt" "$dir/valgrind.txt"; } >>"$log"
  fi
  rm -rf "$dir"
}
