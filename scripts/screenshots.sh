#!/usr/bin/env bash
# Takes the README's screenshots under Xvfb: the login dialog, the main window with two
# simulated phones attached, and the management tab after an install on both. Everything
# runs on loopback in a scratch folder: the reference service, a private adb server and the
# phone simulator; nothing touches adb port 5037.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${SCREENSHOT_DIR:-$root/docs}
program="$build/bin/quorvel"
adb="$build/bin/qvrk"
[ -x "$program" ] || { echo "build the program first (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${ANDROID_ADB_SERVER_PORT:-}" ] && "$adb" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
make_apk() { python3 "$root/tools/phonesim.py" make-apk "$@" >/dev/null; }

export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$XDG_DATA_HOME/quorvel" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME" "$TMPDIR"
data=$XDG_DATA_HOME/quorvel

# The service's catalogue: a few applications in two packages and two categories.
ref=$work/ref
mkdir -p "$ref/apps" "$ref/helper"
declare -A labels=([weather]="天气通" [notes]="随手记" [reader]="掌上阅读" [music]="悦听音乐"
                   [maps]="出行地图" [camera]="美颜相机" [wallet]="生活缴费" [video]="轻视频")
for stem in "${!labels[@]}"; do
  make_apk --package "com.example.$stem" --label "${labels[$stem]}" --size $((2 + RANDOM % 6))000000 \
    "$ref/apps/$stem.apk"
done
make_apk --package ror.oraduza.vir.iz --label TovuBox "$ref/helper/TovuBox.apk"
cp "$ref/helper/TovuBox.apk" "$data/TovuBox.apk"
python3 - "$ref" <<'EOF'
import json, sys
names = {"weather": "天气通", "notes": "随手记", "reader": "掌上阅读", "music": "悦听音乐",
         "maps": "出行地图", "camera": "美颜相机", "wallet": "生活缴费", "video": "轻视频"}
apps = {stem + ".apk": {"resourceName": name} for stem, name in names.items()}
catalogue = {
    "apps": apps,
    "combos": [{"id": 1, "name": "新机必备", "apps": ["weather.apk", "notes.apk", "maps.apk", "wallet.apk"]},
               {"id": 2, "name": "影音娱乐", "apps": ["music.apk", "video.apk", "camera.apk", "reader.apk"]}],
    "categorys": [{"id": 101, "name": "生活", "apps": ["weather.apk", "maps.apk", "wallet.apk", "notes.apk"]},
                  {"id": 102, "name": "影音", "apps": ["music.apk", "video.apk", "camera.apk", "reader.apk"]}],
}
with open(sys.argv[1] + "/catalogue.json", "w", encoding="utf-8") as f:
    json.dump(catalogue, f, ensure_ascii=False)
EOF

python3 "$root/tools/refservice.py" --data "$ref" --port 0 >"$work/ref.out" 2>"$work/ref.err" &
pids+=($!)
for _ in $(seq 50); do grep -q READY "$work/ref.out" 2>/dev/null && break; sleep 0.2; done
service_port=$(sed -n 's/^READY \([0-9]*\).*/\1/p' "$work/ref.out" | head -1)
[ -n "$service_port" ] || { echo "reference service did not start" >&2; cat "$work/ref.err" >&2; exit 1; }
base=http://127.0.0.1:$service_port
cat >"$work/config.ini" <<EOF
[General]
loginUrl=$base/rs/pclogin/authenticate
resourceUrl=$base/rs/pc/adm/getcombo
categoryUrl=$base/rs/pc/adm/getcategory
postLogUrl=$base/rs/pc/log/localPhoneLogs
commitVersionUrl=$base/rs/box/boxProcedureLog
updataSoftWareUrl=$base/interface/getUpdateProcedure.jsp
EOF
export QUORVEL_CONFIG=$work/config.ini

export ANDROID_ADB_SERVER_PORT=$(free_port)
"$adb" start-server >/dev/null 2>&1

display=":${QUORVEL_XVFB_DISPLAY:-91}"
Xvfb "$display" -screen 0 1280x800x24 -br -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
sleep 1

touch "$data/agreefile.b"
shot() { # window-name output
  import -window root "$work/root.png"
  convert "$work/root.png" -trim +repage "$2"
  echo "saved $2"
}

# 1. The login dialog, with the account remembered.
printf '[General]\nrememberUser=true\nchannelId=demo\n' >"$data/user.ini"
"$program" >/dev/null 2>&1 &
login_pid=$!
pids+=($login_pid)
sleep 4
mkdir -p "$out"
shot login "$out/login.png"
kill "$login_pid"; wait "$login_pid" 2>/dev/null || true

# 2. The main window: logged in at once with the stored account, two phones attached.
cat >"$data/user.ini" <<EOF
[General]
rememberUser=true
rememberPwd=true
showLoginWindow=false
channelId=demo
enPwd=$(printf demo | md5sum | cut -d' ' -f1)
EOF
profiles='[{"name": "a", "maker": "Xiaomi", "model": "Redmi Note 12", "imei": "868123045678901",
            "storage": {"internal": [64000000000, 23500000000], "card": [32000000000, 30100000000]},
            "apps": [{"package": "com.example.chat", "name": "Chat", "version": "8.0", "size": 180000000}]},
           {"name": "b", "kind": "old", "maker": "HUAWEI", "model": "Mate 20", "imei": "862987065432104",
            "storage": {"internal": [128000000000, 41200000000], "card": null},
            "installResults": {"com.example.maps": "INSTALL_FAILED_OLDER_SDK"}}]'
python3 "$root/tools/phonesim.py" --adb-port "$ANDROID_ADB_SERVER_PORT" "$profiles" >"$work/phones.out" 2>&1 &
sim_pid=$!
pids+=($sim_pid)
"$program" >/dev/null 2>&1 &
main_pid=$!
pids+=($main_pid)
# Sign-in, catalogue sync, the adb restart, and both helpers coming up.
sleep "${SCREENSHOT_WAIT:-25}"
shot main "$out/mainwindow.png"

# 3. The management tab after the first package went onto both phones: the window's
#    "一键安装" of the first card, then the tab button in the title bar.
window=$(xdotool search --onlyvisible --name '^途沃助手$' | head -1)
xdotool mousemove --sync --window "$window" 147 195 click 1
for _ in $(seq 120); do
  [ -f "$ref/records.jsonl" ] && [ "$(wc -l <"$ref/records.jsonl")" -ge 2 ] && break
  sleep 1
done
sleep 2
xdotool mousemove --sync --window "$window" 530 36 click 1
sleep 2
shot manage "$out/manage.png"
kill "$main_pid"; wait "$main_pid" 2>/dev/null || true
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true

# 4. The phone area through a batch: a phone waiting for the "allow USB debugging" tap, live
# progress, a refusal with its reason and "重试失败项", and a phone pulled out mid-job.
[ -n "${SCREENSHOT_PHONE_STATES:-1}" ] || exit 0
profiles='[{"name": "a", "maker": "Xiaomi", "model": "Redmi Note 12", "android": "13", "imei": "861234567890123",
            "installDelayMs": 1500, "installResults": {"com.example.maps": "INSTALL_FAILED_USER_RESTRICTED"}},
           {"name": "b", "maker": "OPPO", "model": "Reno 8", "android": "12", "imei": "862345678901234",
            "installDelayMs": 2500},
           {"name": "c", "maker": "vivo", "model": "Y77", "authorized": false}]'
python3 "$root/tools/phonesim.py" --adb-port "$ANDROID_ADB_SERVER_PORT" "$profiles" >"$work/phones.out" 2>&1 &
sim_pid=$!
pids+=($sim_pid)
for _ in $(seq 50); do grep -q control "$work/phones.out" 2>/dev/null && break; sleep 0.2; done
control=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["control"])' "$work/phones.out")
phone() { # JSON control request
  python3 -c 'import socket,sys; s=socket.create_connection(("127.0.0.1", int(sys.argv[1]))); s.sendall(sys.argv[2].encode()+b"\n"); s.recv(65536)' "$control" "$1"
}
"$program" >/dev/null 2>&1 &
main_pid=$!
pids+=($main_pid)
sleep "${SCREENSHOT_WAIT:-25}"
window=$(xdotool search --onlyvisible --name '^途沃助手$' | head -1)
area() { # output: the phone area of the main window
  import -window root "$work/root.png"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  convert "$work/root.png" -crop "335x590+$((X + 692))+$((Y + 100))" +repage "$1"
  echo "saved $1"
}
area "$out/phones-unauthorized.png"
# The first package card's 一键安装.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool mousemove --sync --window "$window" 147 195 click 1
sleep 4
area "$out/phones-installing.png"
sleep 16
area "$out/phones-results.png"
# Again, and phone b is pulled out half way.
xdotool mousemove --sync --window "$window" 147 195 click 1
sleep 4
phone '{"cmd": "unplug", "phone": "b"}'
sleep 3
area "$out/phones-disconnected.png"
kill "$main_pid"; wait "$main_pid" 2>/dev/null || true
