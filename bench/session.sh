# Runs inside dbus-run-session (bench/session.conf: no activatable services,
# so there is no accessibility bus and asking for one fails at once).
# Arguments: BUILD OUT ROUNDS COUNTS. Writes OUT/raw.txt and OUT/profiles.
set -euo pipefail
build=$1 out=$2 rounds=$3 counts=$4
bench=$(cd "$(dirname "$0")" && pwd)
harness=$out/harness
raw=$out/raw.txt
log=$out/programs.log
work=$out/work
rm -rf "$work"
mkdir -p "$work/home" "$work/first"
: >"$raw"
: >"$log"

# shellcheck source=bench/desktop.sh
source "$bench/desktop.sh"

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
  line=$(run_env "$home" "${cmd[$name]%% *}" "$harness" "$@" -- ${cmd[$name]} 2>>"$log") || true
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

# Instructions to the first frame, in turns as the times. Homes of one
# length: GTK and fontconfig handle paths under HOME, and a longer path
# costs more instructions. The profiles stay for bench/breakdown.py.
profiles=$out/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
mkdir -m 700 "$work/home.fl" "$work/home.ll"
count_to_first_frame "$harness" "$work/home.ll" "${cmd[edgeshow_later]}" >/dev/null  # writes the kept copy
for ((r = 1; r <= counts; r++)); do
  for name in floor edgeshow_first edgeshow_later; do
    case $name in
      floor) home=$work/home.fl ;;
      edgeshow_first) home=$work/home.fi; rm -rf "$home"; mkdir -m 700 "$home" ;;
      edgeshow_later) home=$work/home.ll ;;
    esac
    n=$(count_to_first_frame "$harness" "$home" "${cmd[$name]}" "$profiles/$name.$r")
    result="status=fail"
    [[ -z $n ]] || result="status=ok instructions=$n"
    echo "program=$name phase=count round=$r $result" >>"$raw"
  done
  echo -n "." >&2
done
echo >&2
echo "bench: instruction counts done" >&2
echo "load_after $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw"
