# Runs inside dbus-run-session (bench/session.conf: no activatable services,
# so there is no accessibility bus and asking for one fails at once).
# Arguments: BUILD OUT ROUNDS. Writes OUT/raw.txt.
set -euo pipefail
build=$1 out=$2 rounds=$3
bench=$(cd "$(dirname "$0")" && pwd)
harness=$out/harness
raw=$out/raw.txt
log=$out/programs.log
work=$out/work
rm -rf "$work"
mkdir -p "$work/home" "$work/runtime" "$work/first"
chmod 700 "$work/runtime"
: >"$raw"
: >"$log"

xvfb_pid="" wm_pid=""
stop() {
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  return 0
}
trap stop EXIT

# -displayfd: the server picks a free display and writes its number when ready.
mkfifo "$work/displayfd"
exec {dfd}<>"$work/displayfd"  # read-write: opening never blocks
Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >>"$log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 20 -u "$dfd" display || { echo "bench: Xvfb did not start" >&2; exit 1; }
exec {dfd}<&-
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
run_env() {  # HOME, then the command
  local home=$1
  shift
  env -i DISPLAY="$DISPLAY" HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$@"
}

declare -A cmd=(
  [floor]="$out/floor"
  [edgeshow_first]="$build/edgeshow"
  [edgeshow_later]="$build/edgeshow"
  [qt5]="$out/qt"
  [tk]="wish $bench/tk/tk.tcl"
)
order=(floor edgeshow_first edgeshow_later qt5 tk)

measure() {  # PROGRAM PHASE ROUND MODE [ARG]
  local name=$1 phase=$2 round=$3 home=$work/home line
  shift 3
  if [[ $name == edgeshow_first ]]; then
    home=$(mktemp -d "$work/first/home.XXXXXX")  # no kept copy yet
  fi
  echo "== $name $phase $round" >>"$log"
  # shellcheck disable=SC2086
  line=$(run_env "$home" "$harness" "$@" -- ${cmd[$name]} 2>>"$log") || true
  if [[ $name == edgeshow_first ]]; then
    if cmp -s "$home/.fmxlinux/libfmux-1.37.so" "$build/carried/libfmux.so"; then
      line+=" kept=written"
    else
      line+=" kept=missing"
    fi
    rm -rf "$home"
  fi
  echo "program=$name phase=$phase round=$round ${line:-status=fail}" >>"$raw"
}

kept=$work/home/.fmxlinux/libfmux-1.37.so
stamp() { stat -c 'inode=%i mtime=%.9Y size=%s' "$kept" 2>/dev/null || echo missing; }

# Other work on the machine skews the times; the report shows it.
echo "load_before $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw"

# Warm-up, not counted: caches, and the kept copy in the shared HOME.
for name in "${order[@]}"; do measure "$name" warmup 0 start; done
before=$(stamp)

for ((r = 1; r <= rounds; r++)); do
  # A different program goes first in each round.
  for ((i = 0; i < ${#order[@]}; i++)); do
    measure "${order[(i + r) % ${#order[@]}]}" start "$r" start
  done
  echo -n "." >&2
done
echo >&2
after=$(stamp)
echo "kept_before $before" >>"$raw"
echo "kept_after $after" >>"$raw"

for name in floor edgeshow_later qt5 tk; do measure "$name" idle 1 idle 10; done
echo "bench: idle done" >&2
for name in floor edgeshow_later qt5 tk; do measure "$name" resize 1 resize 1000; done
echo "bench: resize done" >&2
echo "load_after $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw"
