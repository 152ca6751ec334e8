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

# setsid keeps Ctrl-C away from the children: the script forwards it to the
# program first and ends the pseudo-terminal last.
setsid socat pty,raw,echo=0,link="$links/server" pty,raw,echo=0,link="$links/station" &
socat_pid=$!
for _ in $(seq 50); do
  [ -e "$links/server" ] && [ -e "$links/station" ] && break
  sleep 0.1
done
if ! [ -e "$links/server" ] || ! [ -e "$links/station" ]; then
  echo "run-sim-server: socat created no pseudo-terminal pair" >&2
  kill "$socat_pid" 2>/dev/null || true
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
cd "$home"
HOME="$home" setsid "$build/bin/varno_cal" -c -s 1 -p "$server_end" &
app_pid=$!

echo "Serving the simulated boards on $server_end (HOME=$home)."
echo "Connect the station to: $station_end (also $links/station)"
echo "Press Ctrl-C to stop."

stop_all() {
  trap - INT TERM HUP
  kill -INT "$app_pid" 2>/dev/null || true
  # The program may not have installed its handler yet; then end it harder.
  for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$app_pid" 2>/dev/null || true
  status=0
  wait "$app_pid" || status=$?
  kill "$socat_pid" 2>/dev/null || true
  wait "$socat_pid" 2>/dev/null || true
  exit "$status"
}
# A closed terminal ends the script as Ctrl-C does, not leaving the
# program and socat behind.
trap stop_all INT TERM HUP

status=0
wait "$app_pid" || status=$?
# wait returns early when a trapped signal arrives; stop_all then exits.
kill "$socat_pid" 2>/dev/null || true
wait "$socat_pid" 2>/dev/null || true
exit "$status"
