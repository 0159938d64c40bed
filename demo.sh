#!/usr/bin/env bash
# Runs the whole system once: a simulated CAS CI indicator behind a serial-to-Ethernet converter
# on the loopback, the weight server TarvexSrv reading it and broadcasting, and the 1C host
# stand-in reading the broadcast through the background edition of the component. It prints what
# a 1C script would see twice a second for about 15 seconds, stops everything it started, and
# exits 0 only when the weights read match the load played.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

./scripts/install-packages.sh

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

echo "== building =="
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j "$(nproc)" --target TarvexSrv scale-sim addin-host tarvex_background

server_program=$top/build/server/app/TarvexSrv
simulator=$top/build/tools/scale-sim/scale-sim
host=$top/build/tools/addin-host/addin-host
library=$top/build/component/background/libTarvexBackground.so

# The server's own folder: the program, its settings file, and the component's registry.
demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo"
cp "$server_program" "$demo/TarvexSrv"
export TARVEX_COM_REGISTRY=$demo/registry.ini

sim_pid=
server_pid=
stop_all() {
    for pid in $server_pid $sim_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT

# The load: an empty platform, a load that rises to 12.34 t, swings, and settles at 12.34 t.
readonly top_weight=12520 final_weight=12340
script="stable:0:4s,rise:0..12.34:4s,motion:12.52:1s,motion:12.18:1s,stable:12.34:60s"
"$simulator" --tcp 127.0.0.1:0 --script "$script" >"$demo/scale-sim.txt" 2>&1 &
sim_pid=$!
indicator_port=
for _ in $(seq 100); do
    indicator_port=$(sed -n 's/^PORT=//p' "$demo/scale-sim.txt")
    [ -n "$indicator_port" ] && break
    sleep 0.05
done
[ -n "$indicator_port" ] || { echo "the indicator simulator did not start" >&2; exit 1; }
echo "indicator: CAS CI behind a converter at 127.0.0.1:$indicator_port"

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])'
}
listening() {
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
        "$1" 2>/dev/null
}

# A port that was free a moment ago; another program may take it meanwhile, so try a few.
server_port=
for _ in 1 2 3 4 5; do
    port=$(free_port)
    printf '[Setting]\r\nTCPServerPort=%s\r\nComCount=1\r\n[0]\r\nComPort=0\r\nHardwareType=7\r\nConfig=CAS_TCP_IP=127.0.0.1;CAS_TCP_PORT=%s;CAS_TCP_MOTION=1;\r\n' \
        "$port" "$indicator_port" >"$demo/TarvexSrv.conf"
    (cd "$demo" && exec ./TarvexSrv) >"$demo/server.txt" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do
        listening "$port" && { server_port=$port; break; }
        sleep 0.1
    done
    [ -n "$server_port" ] && break
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
done
[ -n "$server_port" ] || { echo "the server could not open a TCP port" >&2; exit 1; }
echo "server: $demo/TarvexSrv broadcasting on TCP port $server_port"

"$host" register "$library"

# About 15 seconds of a 1C script reading the four properties twice a second.
commands=("call Подключиться 127.0.0.1 $server_port")
for _ in $(seq 30); do
    commands+=("get СерверПодключен" "get ИндикаторПодключен" "get ДвижениеНаПлатформе"
        "get Вес" "wait 500")
done
commands+=("call Отключиться" "quit")
echo "== 1C host: background edition =="
"$host" run AddIn.Tarvex "${commands[@]}" | tee "$demo/host.txt"

# The weights read must be the load played: never above its top, some reading on the way up
# while the platform is in motion, and at the end the settled weight, stable, with both
# connections up.
mapfile -t weights < <(sed -n 's/^Вес = //p' "$demo/host.txt")
last() { sed -n "s/^$1 = //p" "$demo/host.txt" | tail -n 1; }
ok=true
[ "${#weights[@]}" -eq 30 ] || ok=false
rising=false
for w in "${weights[@]}"; do
    [[ $w =~ ^[0-9]+$ ]] && [ "$w" -le "$top_weight" ] || ok=false
    [[ $w =~ ^[0-9]+$ ]] && [ "$w" -gt 0 ] && [ "$w" -lt "$final_weight" ] && rising=true
done
$rising || ok=false
grep -q '^ДвижениеНаПлатформе = 1$' "$demo/host.txt" || ok=false
[ "${weights[-1]:-}" = "$final_weight" ] || ok=false
[ "$(last СерверПодключен)" = 1 ] || ok=false
[ "$(last ИндикаторПодключен)" = 1 ] || ok=false
[ "$(last ДвижениеНаПлатформе)" = 0 ] || ok=false

if $ok; then
    echo "demo passed: the weights read match the load played (last: ${weights[-1]} kg)"
else
    echo "demo FAILED: the weights read do not match the load played" >&2
    exit 1
fi
