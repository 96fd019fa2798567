#!/usr/bin/env python3
"""Runs the program against a demo world on this machine: no phone and no server needed.

Starts, all on loopback and all private to this run:
  - the reference service (tools/refservice.py) with a small demo catalogue: a few apps of
    our own making (tools/phonesim.py make-apk), two packages, three categories, and the
    phone-side helper's file;
  - an adb server on a private port (the program restarts it itself at start);
  - three simulated phones (tools/phonesim.py) that attach to that server;
  - the program, with a config.ini pointing at the service and its own data folder.

With a display the program simply opens on it. Without one it runs under Xvfb with a window
manager, and the script walks the first steps the way a user would (xdotool: accept the
terms, log in as demo / demo, wait for the phones, press the first package's install button),
saving a screenshot of each step and one every few seconds. Closing the program (or Ctrl-C)
stops everything this script started.

The service signs its update with an Ed25519 key made for this demo in its data folder (never
committed), and config.ini carries the public half (updatePublicKey), so the program checks
the update's signature. --offer-update puts a newer version on the service: the program
downloads it, checks it and offers the hand-over (which ends the program).

  demo.py --build BUILD_DIR [--workdir DIR] [--no-program] [--walk | --no-walk]
          [--quit-after-walk] [--offer-update]
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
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
    # The old phone first: it attaches first, gets panel 1, and refuses one application.
    {"name": "lumora", "kind": "old", "maker": "Lumora", "model": "LM-210", "imei": "860000000000022",
     "mac": "02:1a:11:f0:00:22", "android": "4.4.2", "sdk": 19,
     "storage": {"internal": [8 * 1024 ** 3, 3 * 1024 ** 3], "card": [16 * 1024 ** 3, 12 * 1024 ** 3]},
     "installResults": {"com.quorvel.demo.music": "INSTALL_FAILED_OLDER_SDK"},
     "installDelayMs": 800, "linkBytesPerSec": 20_000_000},
    {"name": "vexa", "kind": "modern", "maker": "Vexa", "model": "Vexa Nine", "imei": "860000000000011",
     "mac": "02:1a:11:f0:00:11", "android": "9", "sdk": 28,
     "storage": {"internal": [32 * 1024 ** 3, 18 * 1024 ** 3], "card": None},
     "apps": [{"package": "com.vendor.gallery", "name": "相册", "version": "1.0", "size": 3_000_000}],
     "installDelayMs": 600, "linkBytesPerSec": 35_000_000},
    {"name": "kestrel", "kind": "modern", "maker": "Kestrel", "model": "K5 Lite", "imei": "860000000000033",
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


def say(text):
    print(text)
    sys.stdout.flush()


def start_xvfb():
    """An X server on a display number it picks itself; returns (process, ":N")."""
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    number = xvfb.stdout.readline().strip()
    if not number.isdigit():
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


class Screens:
    """Screenshots of the whole (virtual) screen: one per step, and latest.png every 5 s."""

    def __init__(self, folder, env):
        self.folder = folder
        self.env = env
        self.stop = threading.Event()
        self.available = shutil.which("import") is not None

    def shot(self, name):
        if not self.available:
            return None
        path = os.path.join(self.folder, name)
        subprocess.run(["import", "-window", "root", path], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def keep_latest(self):
        def loop():
            while not self.stop.wait(5):
                self.shot("latest.png")
        threading.Thread(target=loop, daemon=True).start()


class Walk:
    """Drives the program through xdotool as a user at the keyboard and mouse would, and
    follows what happens through the program's log, the phones and the service."""

    def __init__(self, env, program, screens, log_path, service_dir, control_port, phone_names):
        self.env = env
        self.program = program
        self.screens = screens
        self.log_path = log_path
        self.log_start = os.path.getsize(log_path) if os.path.exists(log_path) else 0
        self.records_path = os.path.join(service_dir, "records.jsonl")
        self.records_start = len(self.records())
        self.control_port = control_port
        self.phone_names = phone_names

    def xdotool(self, *args, check=True):
        done = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True,
                              text=True, timeout=30)
        if check and done.returncode != 0:
            raise RuntimeError("xdotool %s failed: %s" % (" ".join(map(str, args)), done.stderr.strip()))
        return done.stdout

    def window(self, title, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.alive()
            found = self.xdotool("search", "--onlyvisible", "--name", title, check=False).split()
            if found:
                return found[0]
            time.sleep(0.3)
        return None

    def focus(self, window):
        # The window manager gives the focus; the pointer inside helps without one.
        self.xdotool("windowactivate", "--sync", window, check=False)
        self.xdotool("mousemove", "--sync", "--window", window, 20, 60, check=False)

    def alive(self):
        if self.program.poll() is not None:
            raise RuntimeError("the program ended (code %s)" % self.program.returncode)

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self.log_start)
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def records(self):
        try:
            with open(self.records_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def phone_state(self, name):
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=5) as s:
            s.sendall((json.dumps({"cmd": "state", "phone": name}) + "\n").encode())
            return json.loads(s.makefile(encoding="utf-8").readline()).get("state", {})

    def until(self, what, condition, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.alive()
            if condition():
                return
            time.sleep(0.5)
        raise RuntimeError("no %s within %d s" % (what, timeout))

    def run(self, quit_after):
        first = None
        deadline = time.time() + 60
        while first is None and time.time() < deadline:
            first = self.window("^使用协议$", 1) or self.window("^登陆$", 1)
        if first is None:
            raise RuntimeError("neither the terms of use nor the login came up")
        terms = self.window("^使用协议$", 1)
        if terms:
            self.screens.shot("01-terms.png")
            self.focus(terms)
            # From the terms text: Tab to "同意本协议内容", tick it, Tab to "确定", press it.
            self.xdotool("key", "--delay", "150", "Tab", "space", "Tab", "space")
            say("  accepted the terms of use")
        login = self.window("^登陆$", 30)
        if not login:
            raise RuntimeError("no login dialog")
        self.focus(login)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "60", "demo")
        self.xdotool("key", "Tab", "ctrl+a")
        self.xdotool("type", "--delay", "60", "demo")
        self.screens.shot("02-login.png")
        self.xdotool("key", "Return")
        self.until("login", lambda: 'loginResult ""' in self.log(), 60)
        say("  logged in as demo")

        main = self.window("^途沃助手$", 30)
        if not main:
            raise RuntimeError("no main window")
        self.until("catalogue", lambda: "Sync Finished!" in self.log(), 180)
        say("  catalogue synchronised: " + re.findall(r'Sync Finished!:(\d+):(\d+)', self.log())[-1][0]
            + " files downloaded")

        def ready(name):
            codes = {r.get("code") for r in self.phone_state(name).get("helperRequests", [])}
            return {1000, 1001} <= codes
        for name in self.phone_names:
            self.until("helper on " + name, lambda: ready(name), 120)
        time.sleep(2)  # the panels show what the helper told them
        say("  %d phones ready" % len(self.phone_names))
        self.screens.shot("03-phones-ready.png")

        # The first package card's "一键安装": the card row starts at (97, 110) of the window.
        self.focus(main)
        self.xdotool("mousemove", "--sync", "--window", main, 147, 195, "click", "1")
        say("  pressed 一键安装 on the first package")
        wanted = self.records_start + len(self.phone_names)
        self.until("install records on the service", lambda: len(self.records()) >= wanted, 300)
        time.sleep(3)  # the title bar counts down to "安装记录上传完成"
        for record in self.records()[self.records_start:]:
            failed = record.get("appFalseNames") or "-"
            say("  %s %s: installed %s; failed %s" % (record.get("phoneVendor"), record.get("phoneModel"),
                                                     record.get("appSuccessNames"), failed))
        say("  install records uploaded to the service: %d" % (len(self.records()) - self.records_start))
        # "安装日志" of the first panel: the per-application results, newest on top.
        self.xdotool("mousemove", "--sync", "--window", main, 756, 355, "click", "1")
        time.sleep(1)
        self.screens.shot("04-installed.png")

        if quit_after:
            # The close button at the title bar's right end, then "退出程序" in the question.
            self.xdotool("mousemove", "--sync", "--window", main, 1003, 15, "click", "1")
            question = self.window("^提示$", 20)
            if not question:
                raise RuntimeError("no close question")
            shape = self.xdotool("getwindowgeometry", "--shell", question)
            width = int(re.search(r"WIDTH=(\d+)", shape).group(1))
            height = int(re.search(r"HEIGHT=(\d+)", shape).group(1))
            self.xdotool("mousemove", "--sync", "--window", question, width // 2 - 51, height - 30, "click", "1")
            say("  chose 退出程序")


def offer_update(service, offered):
    """A small stand-in for a newer version, or none (the program is then the latest)."""
    folder = os.path.join(service, "update")
    os.makedirs(folder, exist_ok=True)
    latest = os.path.join(folder, "latest.json")
    if not offered:
        if os.path.exists(latest):
            os.remove(latest)
        return
    with open(os.path.join(folder, "quorvel-setup-9.9.9.exe"), "wb") as f:
        f.write(b"MZ" + b"\0" * 4094)
    with open(latest, "w", encoding="utf-8") as f:
        json.dump({"version": "9.9.9", "file": "quorvel-setup-9.9.9.exe"}, f)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--workdir")
    parser.add_argument("--no-program", action="store_true", help="start the world only; wait for Ctrl-C")
    walk_choice = parser.add_mutually_exclusive_group()
    walk_choice.add_argument("--walk", dest="walk", action="store_true", default=None,
                             help="walk the first steps with xdotool even on a real display")
    walk_choice.add_argument("--no-walk", dest="walk", action="store_false",
                             help="leave every step to you")
    parser.add_argument("--quit-after-walk", action="store_true",
                        help="quit the program through its close question after the walk")
    parser.add_argument("--offer-update", action="store_true",
                        help="offer a signed newer version, which the program downloads and checks")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    work = os.path.abspath(args.workdir or os.path.join(build, "demo"))
    for sub in ("service", "data", "home", "screenshots"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    make_catalogue(os.path.join(work, "service"))
    offer_update(os.path.join(work, "service"), args.offer_update)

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
                p.wait()

    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))

    env = dict(os.environ)
    adb_port = free_port()
    env["ANDROID_ADB_SERVER_PORT"] = str(adb_port)
    env["HOME"] = os.path.join(work, "home")          # the adb server keeps its key there
    env["XDG_DATA_HOME"] = os.path.join(work, "data")  # the program's data folder
    adb = os.path.join(build, "bin", "qvrk")
    try:
        service = subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, "refservice.py"), "--data", os.path.join(work, "service"),
             "--port", "0", "--sign-updates"], stdout=subprocess.PIPE, text=True, env=env)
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
            with open(os.path.join(work, "service", "update-key.pub"), encoding="ascii") as key:
                f.write("updatePublicKey=%s\n" % key.read().strip())
        env["QUORVEL_CONFIG"] = config

        subprocess.run([adb, "start-server"], env=env, check=False, capture_output=True)
        phones = subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, "phonesim.py"), "--adb-port", str(adb_port), "--watch-stdin",
             json.dumps(PHONES, ensure_ascii=False)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        started.append(phones)
        announced = json.loads(wait_line(phones, "{"))

        say("Demo world is up:")
        say("  service     %s   (data: %s)" % (base, os.path.join(work, "service")))
        say("  adb server  127.0.0.1:%d (private)" % adb_port)
        for phone in announced.get("phones", []):
            say("  phone       %s on port %s" % (phone.get("serial"), phone.get("port")))
        say("  account     demo / demo   (用户名 demo, 密码 demo)")
        say("  data folder %s" % os.path.join(work, "data", "quorvel"))
        say("  update key  made for this demo: %s; its public half is updatePublicKey in %s"
            % (os.path.join(work, "service", "update-key.pem"), config))
        if args.offer_update:
            say("  update      version 9.9.9 offered, signed: the program downloads and checks it")
        control = announced["control"]
        ctl = "python3 %s --port %d" % (os.path.relpath(os.path.join(HERE, "phonectl.py")), control)
        say("  phones' control 127.0.0.1:%d (one JSON request a line); from another terminal:" % control)
        say("    %s list" % ctl)
        say("    %s unplug vexa        (then: plug vexa)" % ctl)
        say("    %s refuse vexa com.quorvel.demo.notes INSTALL_FAILED_INSUFFICIENT_STORAGE" % ctl)
        say("    %s accept vexa com.quorvel.demo.notes" % ctl)

        if args.no_program:
            say("Press Ctrl-C to stop.")
            while all(p.poll() is None for p in started):
                time.sleep(1)
            return 0

        program_env = dict(env)
        shots = os.path.join(work, "screenshots")
        headless = not os.environ.get("DISPLAY")
        if headless:
            xvfb, display = start_xvfb()
            started.append(xvfb)
            program_env["DISPLAY"] = display
            program_env["QT_QPA_PLATFORM"] = "xcb"
            if shutil.which("openbox"):
                started.append(subprocess.Popen(["openbox"], env=program_env, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
            say("No display: the program runs under Xvfb on %s with a window manager." % display)
            say("Screenshots go to %s (latest.png every 5 s, and one per step)." % shots)
            say("Look at it now:  DISPLAY=%s import -window root now.png" % display)
            say("Type into it:    DISPLAY=%s xdotool type demo" % display)
        walk = args.walk if args.walk is not None else headless
        if walk and not shutil.which("xdotool"):
            say("xdotool is missing (scripts/install-deps.sh installs it); not walking.")
            walk = False
        screens = Screens(shots, program_env)
        program = subprocess.Popen([os.path.join(build, "bin", "quorvel")], env=program_env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(program)
        if headless:
            screens.keep_latest()
        if walk:
            say("Walking the first steps as a user would:")
            try:
                Walk(program_env, program, screens, os.path.join(work, "data", "quorvel", "log.log"),
                     os.path.join(work, "service"), announced["control"],
                     [p["name"] for p in PHONES]).run(args.quit_after_walk)
                if screens.available:
                    say("Screenshots of the steps: %s" % ", ".join(
                        sorted(f for f in os.listdir(shots) if f[:2].isdigit())))
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                say("  the walk stopped: %s" % error)
        if program.poll() is None:
            say("The program is running; close it (title bar ×, then 退出程序) or press Ctrl-C to stop the demo.")
        program.wait()
        screens.stop.set()
        say("The program ended with code %s; stopping the demo world." % program.returncode)
        return program.returncode
    except KeyboardInterrupt:
        say("Stopping the demo world.")
        return 130
    finally:
        stop_all()
        # The program restarts the adb server itself; whichever server is up on the port goes.
        subprocess.run([adb, "kill-server"], env=env, capture_output=True)


if __name__ == "__main__":
    sys.exit(main())
