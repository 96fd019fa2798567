#!/usr/bin/env python3
"""Runs the program against a demo world on this machine: no phone and no server needed.

Starts, all on loopback and all private to this run:
  - the reference service (tools/refservice.py) with a small demo catalogue: a few apps of
    our own making (tools/phonesim.py make-apk), two packages, three categories, and the
    phone-side helper's file;
  - an adb server on a private port (the program restarts it itself at start);
  - three simulated phones (tools/phonesim.py) that attach to that server;
  - the program, with a config.ini pointing at the service and its own data folder;
    under Xvfb with a window manager when there is no display, saving screenshots.
Closing the program stops everything this script started.

  demo.py --build BUILD_DIR [--workdir DIR] [--no-program]
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
HELPER_PACKAGE = "ror.oraduza.vir.iz"

APPS = [
    # file, package, label, version, size, colour
    ("weather.apk", "com.quorvel.demo.weather", "晴雨天气", "2.3.1", 900_000, "3ab9ff"),
    ("notes.apk", "com.quorvel.demo.notes", "随手记事", "1.8.0", 650_000, "f5a623"),
    ("calculator.apk", "com.quorvel.demo.calc", "简易计算器", "3.0.2", 420_000, "7ed321"),
    ("music.apk", "com.quorvel.demo.music", "悦听音乐", "5.1.0", 1_400_000, "d0021b"),
    ("reader.apk", "com.quorvel.demo.reader", "书香阅读", "4.2.7", 1_100_000, "9013fe"),
    ("maps.apk", "com.quorvel.demo.maps", "出行地图", "6.0.1", 1_800_000, "417505"),
]

CATALOGUE = {
    "combos": [
        {"id": 1, "name": "门店常用套餐", "description": "天气、记事、计算器、音乐",
         "apps": ["weather.apk", "notes.apk", "calculator.apk", "music.apk"]},
        {"id": 2, "name": "出行阅读套餐", "description": "地图与阅读",
         "apps": ["maps.apk", "reader.apk"]},
    ],
    "categorys": [
        {"id": 101, "name": "实用工具", "apps": ["weather.apk", "notes.apk", "calculator.apk"]},
        {"id": 102, "name": "影音娱乐", "apps": ["music.apk"]},
        {"id": 103, "name": "出行阅读", "apps": ["maps.apk", "reader.apk"]},
    ],
}

PHONES = [
    {"name": "phone1", "kind": "modern", "maker": "Vexa", "model": "Vexa Nine", "imei": "860000000000011",
     "mac": "02:1a:11:f0:00:11", "android": "9", "sdk": 28,
     "storage": {"internal": [32 * 1024 ** 3, 18 * 1024 ** 3], "card": None},
     "apps": [{"package": "com.vendor.gallery", "name": "相册", "version": "1.0", "size": 3_000_000}],
     "installDelayMs": 600, "linkBytesPerSec": 35_000_000},
    {"name": "phone2", "kind": "old", "maker": "Lumora", "model": "LM-210", "imei": "860000000000022",
     "mac": "02:1a:11:f0:00:22", "android": "4.4.2", "sdk": 19,
     "storage": {"internal": [8 * 1024 ** 3, 3 * 1024 ** 3], "card": [16 * 1024 ** 3, 12 * 1024 ** 3]},
     "installResults": {"com.quorvel.demo.maps": "INSTALL_FAILED_OLDER_SDK"},
     "installDelayMs": 800, "linkBytesPerSec": 20_000_000},
    {"name": "phone3", "kind": "modern", "maker": "Kestrel", "model": "K5 Lite", "imei": "860000000000033",
     "mac": "02:1a:11:f0:00:33", "android": "11", "sdk": 30,
     "storage": {"internal": [64 * 1024 ** 3, 40 * 1024 ** 3], "card": None},
     "installDelayMs": 500, "linkBytesPerSec": 35_000_000},
]


def free_port():
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if not (5555 <= port <= 5585) and port != 5037:
            return port


def make_catalogue(service_dir):
    apps_dir = os.path.join(service_dir, "apps")
    helper_dir = os.path.join(service_dir, "helper")
    os.makedirs(apps_dir, exist_ok=True)
    os.makedirs(helper_dir, exist_ok=True)
    phonesim = os.path.join(TOOLS, "phonesim.py")
    details = {}
    for name, package, label, version, size, colour in APPS:
        out = os.path.join(apps_dir, name)
        if not os.path.exists(out):
            subprocess.run([sys.executable, phonesim, "make-apk", "--package", package, "--version", version,
                            "--label", label, "--size", str(size), "--color", colour, out], check=True)
        details[name] = {"resourceName": label, "packageName": package, "versionName": version}
    helper = os.path.join(helper_dir, "TovuBox.apk")
    if not os.path.exists(helper):
        subprocess.run([sys.executable, phonesim, "make-apk", "--package", HELPER_PACKAGE, "--version", "1.0",
                        "--label", "助手", "--size", "200000", helper], check=True)
    catalogue = dict(CATALOGUE)
    catalogue["apps"] = details
    with open(os.path.join(service_dir, "catalogue.json"), "w", encoding="utf-8") as f:
        json.dump(catalogue, f, ensure_ascii=False, indent=1)


def wait_line(process, prefix, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = process.stdout.readline()
        if not line:
            if process.poll() is not None:
                raise RuntimeError("process ended early")
            continue
        line = line.strip()
        if line.startswith(prefix):
            return line
    raise RuntimeError("no %r line in time" % prefix)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--workdir")
    parser.add_argument("--no-program", action="store_true", help="start the world only; wait for Ctrl-C")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    work = os.path.abspath(args.workdir or os.path.join(build, "demo"))
    for sub in ("service", "data", "home", "screenshots"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    make_catalogue(os.path.join(work, "service"))

    started = []

    def stop_all(*_):
        for p in reversed(started):
            if p.poll() is None:
                p.terminate()
        for p in reversed(started):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()

    signal.signal(signal.SIGTERM, lambda *a: (stop_all(), sys.exit(0)))

    env = dict(os.environ)
    adb_port = free_port()
    env["ANDROID_ADB_SERVER_PORT"] = str(adb_port)
    env["HOME"] = os.path.join(work, "home")          # the adb server keeps its key there
    env["XDG_DATA_HOME"] = os.path.join(work, "data")  # the program's data folder
    try:
        service = subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, "refservice.py"), "--data", os.path.join(work, "service"),
             "--port", "0"], stdout=subprocess.PIPE, text=True, env=env)
        started.append(service)
        service_port = int(wait_line(service, "READY").split()[1])
        base = "http://127.0.0.1:%d" % service_port
        config = os.path.join(work, "config.ini")
        with open(config, "w", encoding="utf-8") as f:
            f.write("[General]\n")
            f.write("loginUrl=%s/rs/pclogin/authenticate\n" % base)
            f.write("resourceUrl=%s/rs/pc/adm/getcombo\n" % base)
            f.write("categoryUrl=%s/rs/pc/adm/getcategory\n" % base)
            f.write("postLogUrl=%s/rs/pc/log/localPhoneLogs\n" % base)
            f.write("commitVersionUrl=%s/rs/box/boxProcedureLog\n" % base)
            f.write("updataSoftWareUrl=%s/interface/getUpdateProcedure.jsp\n" % base)
        env["QUORVEL_CONFIG"] = config

        adb = os.path.join(build, "bin", "qvrk")
        subprocess.run([adb, "start-server"], env=env, check=False, capture_output=True)
        phones = subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, "phonesim.py"), "--adb-port", str(adb_port), "--watch-stdin",
             json.dumps(PHONES, ensure_ascii=False)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        started.append(phones)
        announced = json.loads(wait_line(phones, "{"))

        print("Demo world is up:")
        print("  service     %s   (data: %s)" % (base, os.path.join(work, "service")))
        print("  adb server  127.0.0.1:%d (private)" % adb_port)
        for phone in announced.get("phones", []):
            print("  phone       %s on port %s" % (phone.get("serial"), phone.get("port")))
        print("  account     demo / demo   (用户名 demo, 密码 demo)")
        print("  data folder %s" % os.path.join(work, "data", "quorvel"))
        sys.stdout.flush()

        if args.no_program:
            print("Press Ctrl-C to stop.")
            while all(p.poll() is None for p in started):
                time.sleep(1)
            return 0

        program_env = dict(env)
        shots = os.path.join(work, "screenshots")
        if not os.environ.get("DISPLAY"):
            display = ":%d" % (90 + os.getpid() % 50)
            xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            started.append(xvfb)
            time.sleep(1)
            program_env["DISPLAY"] = display
            if shutil.which("openbox"):
                started.append(subprocess.Popen(["openbox"], env=program_env, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
            print("No display: the program runs under Xvfb on %s." % display)
            print("Screenshots are saved every 5 s to %s (view one with any image viewer)." % shots)
            print("To see it live from this machine: DISPLAY=%s xwd -root | convert xwd:- shot.png" % display)
            sys.stdout.flush()
        program = subprocess.Popen([os.path.join(build, "bin", "quorvel")], env=program_env)
        count = 0
        while program.poll() is None:
            time.sleep(1)
            count += 1
            if "DISPLAY" in program_env and not os.environ.get("DISPLAY") and count % 5 == 0 and shutil.which("import"):
                subprocess.run(["import", "-window", "root", os.path.join(shots, "screen-%04d.png" % (count // 5))],
                               env=program_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("The program ended with code %s; stopping the demo world." % program.returncode)
        return program.returncode
    finally:
        stop_all()
        subprocess.run([os.path.join(build, "bin", "qvrk"), "kill-server"], env=env, capture_output=True)


if __name__ == "__main__":
    sys.exit(main())
