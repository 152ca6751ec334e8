#!/usr/bin/env bash
# Builds the program and serves the simulated boards on a pseudo-terminal in
# command-line mode. A station, a terminal program or a script connects to
# the other end that is printed. Ctrl-C, SIGTERM and SIGHUP (its terminal
# closed) end it cleanly.
# VARNO_RUN_BUILD names a tree already built (its bin/ holds varno_cal and
# the simulated driver): it is used as it is, nothing installed or built.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNO_RUN_BUILD:-$root/build/run}"

if [ -z "${VARNO_RUN_BUILD:-}" ]; then
  if [ "$(id -u)" -eq 0 ] || ! command -v sudo >/dev/null; then
    "$root/scripts/install-deps.sh"
  else
    "$root/scripts/install-deps.sh" 2>/dev/null || sudo "$root/scripts/install-deps.sh"
  fi

  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target varno_cal klpxi_api_x64 klpxi_netapi_x64
fi

# A HOME of its own, so that the user's stored settings stay untouched.
home="$build/home"
links="$build/pty"
mkdir -p "$home" "$links"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$build/runtime"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
rm -f "$links/server" "$links/station"

# From here on the first signal only marks the stop, and the script itself
# stops what it started: the program first, the pseudo-terminal pair after
# it. Later signals are ignored, so that however many come, and whenever,
# none ends the script early or cuts a wait short; bash may also report a
# pending trap as a wait's status, so no wait is asked before its process
# is gone. A failing command must not end the script with its children left
# running either.
signals=0
trap 'signals=1; trap "" INT TERM HUP' INT TERM HUP
set +e

# A pause that a signal to the whole process group (Ctrl-C) may cut short.
pause() {
  sleep "$1" 2>/dev/null
  return 0
}

# Waits until the process has ended and gives its exit status. A wait asked
# while a signal's trap is pending may return that signal's number instead;
# bash keeps a reaped child's status for every later wait, so two answers
# in a row that agree are the status.
wait_ended() {
  local i last status
  while kill -0 "$1" 2>/dev/null; do
    pause 0.1
  done
  last=-1
  for ((i = 0; i < 10; i++)); do
    status=0
    wait "$1" 2>/dev/null || status=$?
    [ "$status" -eq "$last" ] && break
    last=$status
  done
  return "$status"
}

app_pid=
socat_pid=

# The program gets SIGINT, its Ctrl-C, and a while for its clean stop; one
# that has not installed its handler yet ignores SIGINT (background jobs of
# a script do), so SIGTERM follows.
stop_app() {
  [ -n "$app_pid" ] || return 0
  local i
  kill -INT "$app_pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    pause 0.1
  done
  kill -TERM "$app_pid" 2>/dev/null
  wait_ended "$app_pid"
}

stop_socat() {
  [ -n "$socat_pid" ] || return 0
  kill "$socat_pid" 2>/dev/null
  wait_ended "$socat_pid" >/dev/null
}

# setsid keeps Ctrl-C away from the children: the script forwards it to the
# program first and ends the pseudo-terminal last.
setsid socat pty,raw,echo=0,link="$links/server" pty,raw,echo=0,link="$links/station" &
socat_pid=$!
for ((i = 0; i < 50 && signals == 0; i++)); do
  [ -e "$links/server" ] && [ -e "$links/station" ] && break
  pause 0.1
done
if [ "$signals" -gt 0 ]; then
  stop_socat
  exit 0
fi
if ! [ -e "$links/server" ] || ! [ -e "$links/station" ]; then
  echo "run-sim-server: socat created no pseudo-terminal pair" >&2
  stop_socat
  exit 1
fi
server_end="$(readlink -f "$links/server")"
station_end="$(readlink -f "$links/station")"

# The simulator's files are named from where the script was started; the
# program then runs in its HOME, so that a backup to a relative path lands
# there and not in the checkout.
for name in VARNO_SIM_CONFIG VARNO_SIM_JOURNAL; do
  if [ -n "${!name:-}" ] && [ "${!name:0:1}" != / ]; then
    export "$name=$PWD/${!name}"
  fi
done
cd "$home" || { stop_socat; exit 1; }
if [ "$signals" -gt 0 ]; then
  stop_socat
  exit 0
fi
HOME="$home" setsid "$build/bin/varno_cal" -c -s 1 -p "$server_end" &
app_pid=$!

echo "Serving the simulated boards on $server_end (HOME=$home)."
echo "Connect the station to: $station_end (also $links/station)"
echo "Press Ctrl-C to stop."

# A closed terminal (SIGHUP) ends the script as Ctrl-C does. wait returns
# early on a trapped signal; the program is gone when kill -0 fails.
while [ "$signals" -eq 0 ] && kill -0 "$app_pid" 2>/dev/null; do
  wait "$app_pid" 2>/dev/null
done
if [ "$signals" -gt 0 ]; then
  stop_app
else
  wait_ended "$app_pid"
fi
status=$?
stop_socat
exit "$status"
