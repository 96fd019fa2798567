#!/usr/bin/env python3
"""Simulated Android phones for the real adb server.

Each simulated phone plays the device side of the adb transport on a loopback TCP port and
is attached to a running adb server the way an emulator is: it listens on 127.0.0.1:P and
sends the host request "host:emulator:P" to the server, which connects back at once and
lists the phone as "emulator-(P-1)". From then on every adb command (shell, install,
uninstall, reboot, forward, track-devices) is real adb talking to this program. Written
from the measured behaviour of adb 29 only; it shares no code with the product on purpose,
so that a misreading of a protocol on one side is not mirrored on the other.

Usage
  phonesim.py [--adb-port N] [--control-port N] [--watch-stdin] [-v] PROFILE...
      PROFILE: a JSON file holding one profile object or a list of them, or inline JSON
      text starting with "{" or "[". The adb server port comes from --adb-port or
      $ANDROID_ADB_SERVER_PORT; there is no default, so a developer's own server on 5037
      is only used when asked for. When everything listens, one JSON line goes to stdout:
      {"control": PORT, "phones": [{"name", "port", "serial"}, ...]}. --watch-stdin ends the
      simulator when its standard input closes (the test that started it died).
  phonesim.py make-apk --package NAME [--version V] [--label L] [--size BYTES]
                       [--color RRGGBB] OUT.apk
      Writes a fake APK: a ZIP with a plain-text AndroidManifest.xml naming the package,
      an icon and padding. The simulated package manager reads it back; anything that is
      not such a ZIP is refused as INSTALL_FAILED_INVALID_APK.

Profiles (every key optional)
  name            phone name used by the control surface (default phone1, phone2, ...)
  kind            "old": legacy shell (exit code always 0, CRLF line ends), push install
                  through sync, netcfg present; "modern": shell v2 (real exit codes),
                  streamed install, no netcfg. Default "modern".
  port            loopback port P (0 or absent: any free port; never 5555-5585)
  features        overrides the feature list of the CNXN banner
  authorized      false: the phone answers CNXN with AUTH until "authorize" (user taps Allow)
  plugged         false: created but not attached until "plug"
  maker, model, device, android, sdk, serialno
  wifiInterface   value of the property wifi.interface (default "wlan0"; "" allowed)
  mac             MAC address of that interface (in netcfg and sysfs)
  macProperty     value of ro.mac.wifi (default absent)
  netcfg          whether the netcfg command exists
  netcfgText      full netcfg output instead of the generated one
  sysfsAddress    raw content of /sys/class/net/<if>/address instead of mac + "\\n"
  imei            the IMEI
  imeiSource      "dumpsys" (Device ID line), "ril" (ro.ril.oem.imei), "persist"
                  (persist.radio.imei) or "none"; default "dumpsys"
  dumpsysText     full "dumpsys iphonesubinfo" output instead of the generated one
  props           extra or overriding getprop properties
  storage         {"internal": [total, free], "card": [total, free] or null}
  preferCard      where an install without -f/-s goes (default false: internal)
  apps            installed apps: [{"package", "name", "version", "size", "card", "color"}]
  installResults  {package: "INSTALL_FAILED_X" or a whole "Failure [...]" line}
  uninstallFailure  text printed for an uninstall of a package that is not installed
  installDelayMs  time the package manager takes per install
  broadcastDelayMs  time "am broadcast" takes to deliver (a busy or slow phone)
  linkBytesPerSec emulated link speed for pushed and streamed APK bytes (0: no limit)
  rebootReturnMs  after "reboot" the phone comes back after this many ms (absent: never)
  crlf            legacy shell output with CRLF line ends (default: true for old phones)
  endless         shell commands (first word, e.g. ["getprop"]) whose output never ends: the
                  phone prints property lines until the host closes the stream
  helper          the phone-side helper app: {"package", "activity", "port", "running",
                  "channelId", "otherChannel", "behaviour"}; see "Helper" below

Helper
  Starts when "am start -n PACKAGE/ACTIVITY" runs while its package is installed (or with
  "running": true) and serves "adb forward" connections to its phone port (10086).
  Requests are ASCII: "1000" storage figures, "1001" app list, "1002|PACKAGE" details.
  Reply frame: code (int32 LE), body length (int64 BE), body. Bodies: 1000 JSON with
  systemAvailSize, systemSize, sdcardAvailSize, sdcarSize, isOrtherChannelInstalled,
  channelId; 1001 JSON {"appList": [{"package", "name", "versionName"}]}, the helper
  itself included; 1002 size (int64 BE), card flag (int32 LE), PNG icon.
  behaviour: {"mode": "normal" | "slow" | "never" | "split" | "zero" | "garbage" | "close"
                      | "refuse" | "flood",
              "delayMs": wait before a reply (slow, split pauses),
              "chunk": bytes per piece (split),
              "codes": [request codes the mode applies to; empty: all]}
  "refuse" refuses the forwarded connection; "close" closes it instead of answering.
  "flood" plays a hostile listener on the helper's port: a header declaring "length" bytes
  (default 2**40), then bytes without end, as fast as the host takes them.

Control surface: one JSON object per line over TCP on 127.0.0.1:control port; every
request gets one JSON line back, {"ok": true, ...} or {"ok": false, "error": text}.
  {"cmd": "list"}                                   phones: name, port, serial, plugged,
                                                    connected, authorized
  {"cmd": "state", "phone": N}                      everything the phone received and holds
  {"cmd": "add", "profile": {...}}                  a new phone, plugged unless told not
  {"cmd": "unplug"|"plug"|"remove", "phone": N}
  {"cmd": "authorize", "phone": N}                  the user taps Allow
  {"cmd": "set", "phone": N, "key": K, "value": V}  changes one profile key at run time
  {"cmd": "install_result", "phone": N, "package": P, "result": R}  R null or "": Success
  {"cmd": "helper", "phone": N, "behaviour": {...}} helper misbehaviour, see above
  {"cmd": "clear", "phone": N}                      forgets what was recorded so far
  {"cmd": "quit"}
"state" records: commands (every shell line with its service), am (start/broadcast with
extras parsed the way the phone's shell and am would), installs (package, size, location,
result, how), uninstalls, files (phone files and sizes), helperRequests, forwardOpens,
reboots, plus apps and storage as they are now.
"""

import argparse
import hashlib
import io
import json
import os
import random
import re
import shlex
import socket
import struct
import sys
import threading
import time
import zipfile
import zlib

# --- adb transport ---------------------------------------------------------------------

A_CNXN = 0x4E584E43
A_OPEN = 0x4E45504F
A_OKAY = 0x59414B4F
A_WRTE = 0x45545257
A_CLSE = 0x45534C43
A_AUTH = 0x48545541
A_VERSION = 0x01000001
MAX_PAYLOAD = 1024 * 1024
AUTH_TOKEN, AUTH_SIGNATURE, AUTH_RSAPUBLICKEY = 1, 2, 3

OLD_FEATURES = ""
MODERN_FEATURES = "shell_v2,cmd"

HELPER_PACKAGE = "ror.oraduza.vir.iz"
HELPER_ACTIVITY = ".ui.TovuBoxActivity"
HELPER_PORT = 10086

VERBOSE = False


def log(*parts):
    if VERBOSE:
        sys.stderr.write("phonesim: " + " ".join(str(p) for p in parts) + "\n")
        sys.stderr.flush()


def pack_message(command, arg0, arg1, payload=b""):
    checksum = sum(payload) & 0xFFFFFFFF
    header = struct.pack("<6I", command, arg0, arg1, len(payload), checksum,
                         command ^ 0xFFFFFFFF)
    return header + payload


def recv_exact(sock, n):
    # Received straight into one buffer: dozens of phones stream installs through this.
    data = bytearray(n)
    view = memoryview(data)
    got = 0
    while got < n:
        count = sock.recv_into(view[got:], n - got)
        if not count:
            raise ConnectionError("closed")
        got += count
    return data


class StreamClosed(Exception):
    pass


class Stream:
    """One adb stream opened by the host. Host data is a byte stream: WRTE boundaries mean
    nothing. With manual_ack the OKAY for host data is sent only once the service consumed
    it, which is how the link speed is emulated (adb waits for each OKAY)."""

    def __init__(self, transport, local_id, remote_id, service):
        self.transport = transport
        self.local_id = local_id
        self.remote_id = remote_id
        self.service = service
        self.cond = threading.Condition()
        self.inbuf = bytearray()
        self.unacked = 0          # host WRTEs whose OKAY waits for the service
        self.closed = False       # host closed or transport gone
        self.sent_close = False
        self.write_acked = threading.Event()
        self.manual_ack = False

    # called by the transport reader
    def feed(self, data):
        with self.cond:
            self.inbuf += data
            if self.manual_ack:
                self.unacked += 1
            self.cond.notify_all()
        if not self.manual_ack:
            self.transport.send(A_OKAY, self.local_id, self.remote_id)

    def host_closed(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()
        self.write_acked.set()

    def _ack_consumed(self):
        # Caller holds cond. One OKAY per pending host WRTE once its bytes are used up.
        if self.manual_ack and self.unacked and not self.inbuf:
            count, self.unacked = self.unacked, 0
            return count
        return 0

    def read(self, limit=None, timeout=None):
        """Some bytes, b"" at end of stream; None when the timeout passed first."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self.cond:
            while not self.inbuf and not self.closed:
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return None
                self.cond.wait(left)
            if not self.inbuf:
                return b""
            n = len(self.inbuf) if limit is None else min(limit, len(self.inbuf))
            if n == len(self.inbuf):
                data = bytes(self.inbuf)
                self.inbuf.clear()
            else:
                data = bytes(memoryview(self.inbuf)[:n])
                del self.inbuf[:n]
            acks = self._ack_consumed()
        if self.manual_ack:
            self.transport.link.link_delay(len(data))
        if acks:
            for _ in range(acks):
                self.transport.send(A_OKAY, self.local_id, self.remote_id)
        return data

    def read_exact(self, n):
        chunks = []
        got = 0
        while got < n:
            chunk = self.read(n - got)
            if not chunk:
                raise StreamClosed()
            chunks.append(chunk)
            got += len(chunk)
        return chunks[0] if len(chunks) == 1 else b"".join(chunks)

    def write(self, data):
        limit = max(1, min(self.transport.host_max_payload, 256 * 1024))
        for start in range(0, len(data), limit):
            if self.closed or self.transport.dead:
                raise StreamClosed()
            self.write_acked.clear()
            self.transport.send(A_WRTE, self.local_id, self.remote_id,
                                data[start:start + limit])
            while not self.write_acked.wait(0.5):
                if self.transport.dead:
                    raise StreamClosed()
            if self.closed:
                raise StreamClosed()

    def close(self):
        if self.sent_close:
            return
        self.sent_close = True
        self.transport.send(A_CLSE, self.local_id, self.remote_id)
        self.transport.forget(self.local_id)


class Transport:
    """One connection from the adb server to a phone: message framing and streams."""

    def __init__(self, link, sock):
        self.link = link
        self.sock = sock
        self.send_lock = threading.Lock()
        self.streams = {}
        self.streams_lock = threading.Lock()
        self.next_id = 1
        self.dead = False
        self.online = False          # CNXN sent
        self.host_max_payload = 4096
        self.auth_token = os.urandom(20)

    def send(self, command, arg0, arg1, payload=b""):
        message = pack_message(command, arg0, arg1, payload)
        with self.send_lock:
            if self.dead:
                return
            try:
                self.sock.sendall(message)
            except OSError:
                self.kill()

    def forget(self, local_id):
        with self.streams_lock:
            self.streams.pop(local_id, None)

    def kill(self):
        if self.dead:
            return
        self.dead = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass
        with self.streams_lock:
            streams = list(self.streams.values())
            self.streams.clear()
        for stream in streams:
            stream.host_closed()
        self.link.transport_gone(self)

    def send_connect(self):
        self.online = True
        self.send(A_CNXN, A_VERSION, MAX_PAYLOAD, self.link.banner().encode())

    def run(self):
        try:
            while not self.dead:
                header = recv_exact(self.sock, 24)
                command, arg0, arg1, length, _checksum, magic = struct.unpack("<6I", header)
                if magic != command ^ 0xFFFFFFFF:
                    log(self.link.phone.name, "bad magic, dropping the connection")
                    break
                payload = recv_exact(self.sock, length) if length else b""
                self.handle(command, arg0, arg1, payload)
        except (ConnectionError, OSError):
            pass
        finally:
            self.kill()

    def handle(self, command, arg0, arg1, payload):
        if command == A_CNXN:
            self.host_max_payload = max(4096, min(arg1, MAX_PAYLOAD))
            if self.link.authorized:
                self.send_connect()
            else:
                self.send(A_AUTH, AUTH_TOKEN, 0, self.auth_token)
        elif command == A_AUTH:
            # Never accept a key: only "authorize" from the control surface lets it in.
            if arg0 == AUTH_SIGNATURE and not self.online:
                self.send(A_AUTH, AUTH_TOKEN, 0, self.auth_token)
        elif command == A_OPEN:
            self.open_stream(arg0, payload.rstrip(b"\0").decode("utf-8", "replace"))
        elif command == A_WRTE:
            stream = self.streams.get(arg1)
            if stream:
                stream.feed(payload)
        elif command == A_OKAY:
            stream = self.streams.get(arg1)
            if stream:
                stream.write_acked.set()
        elif command == A_CLSE:
            with self.streams_lock:
                stream = self.streams.pop(arg1, None)
            if stream:
                stream.host_closed()

    def open_stream(self, remote_id, service):
        if not self.online:
            self.send(A_CLSE, 0, remote_id)
            return
        handler, manual_ack = self.link.phone.service_for(service)
        if handler is None:
            log(self.link.phone.name, "refused service", repr(service))
            self.send(A_CLSE, 0, remote_id)
            return
        with self.streams_lock:
            local_id = self.next_id
            self.next_id += 1
            stream = Stream(self, local_id, remote_id, service)
            stream.manual_ack = manual_ack
            self.streams[local_id] = stream
        self.send(A_OKAY, local_id, remote_id)

        def serve():
            try:
                handler(stream)
            except StreamClosed:
                pass
            except Exception as error:  # a simulator bug must not take the phone down
                log(self.link.phone.name, "service", repr(service), "failed:", repr(error))
            finally:
                if not self.dead:
                    stream.close()

        threading.Thread(target=serve, daemon=True).start()


class DeviceLink:
    """The phone's end of the adb transport: its loopback port, the connections the adb
    server makes to it, the CNXN banner, authorisation and the emulated link speed."""

    def __init__(self, phone, port, authorized):
        if 5554 <= port <= 5586:
            # Every adb server scans these at start: a developer's own server would adopt it.
            raise ValueError("port %d is in the range adb servers scan by themselves" % port)
        self.phone = phone
        self.p = phone.p
        self.lock = phone.lock
        self.port = port
        self.listener = None
        self.transports = []
        self.plugged = False
        self.authorized = authorized
        self.last_register = 0.0
        self.wake = threading.Event()       # set on unplug: interrupts waits of services
        self.link_next = 0.0

    @property
    def serial(self):
        return "emulator-%d" % (self.port - 1) if self.port else ""

    def features(self):
        if "features" in self.p:
            return self.p["features"]
        return OLD_FEATURES if self.phone.old else MODERN_FEATURES

    def has_feature(self, name):
        return name in [f for f in self.features().split(",") if f]

    def banner(self):
        text = "device::ro.product.name=%s;ro.product.model=%s;ro.product.device=%s;" % (
            self.p["device"], self.p["model"], self.p["device"])
        features = self.features()
        if features:
            text += "features=" + features
        return text

    def plug(self):
        with self.lock:
            if self.plugged:
                return
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", self.port))
            listener.listen(8)
            self.port = listener.getsockname()[1]
            self.listener = listener
            self.plugged = True
            self.wake.clear()
            self.last_register = 0.0
        threading.Thread(target=self.accept_loop, args=(listener,), daemon=True).start()
        self.phone.sim.supervisor_wake.set()

    def unplug(self):
        with self.lock:
            if not self.plugged:
                return
            self.plugged = False
            listener, self.listener = self.listener, None
            transports = list(self.transports)
            self.wake.set()
        # Closing alone leaves a listener blocked in accept() alive (and still accepting)
        # on Linux; shutdown wakes the accept and really stops listening.
        try:
            listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            listener.close()
        except OSError:
            pass
        for transport in transports:
            transport.kill()

    def accept_loop(self, listener):
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            with self.lock:
                if not self.plugged or self.listener is not listener:
                    sock.close()
                    return
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                transport = Transport(self, sock)
                self.transports.append(transport)
            log(self.phone.name, "server connected")
            threading.Thread(target=transport.run, daemon=True).start()

    def transport_gone(self, transport):
        with self.lock:
            if transport in self.transports:
                self.transports.remove(transport)
        log(self.phone.name, "server connection closed")
        self.phone.sim.supervisor_wake.set()

    def connected(self):
        with self.lock:
            return any(not t.dead for t in self.transports)

    def online(self):
        """Connected and past the CNXN exchange."""
        with self.lock:
            return any(not t.dead and t.online for t in self.transports)

    def authorize(self):
        with self.lock:
            self.authorized = True
            transports = list(self.transports)
        for transport in transports:
            if not transport.online:
                transport.send_connect()

    def link_delay(self, nbytes):
        speed = float(self.p.get("linkBytesPerSec") or 0)
        if speed <= 0:
            return
        with self.lock:
            now = time.monotonic()
            start = max(now, self.link_next)
            self.link_next = start + nbytes / speed
            until = self.link_next
        self.wake.wait(max(0.0, until - time.monotonic()))

    def pause(self, milliseconds):
        """Sleeps unless the phone is unplugged meanwhile; False when it was."""
        if milliseconds and milliseconds > 0:
            self.wake.wait(milliseconds / 1000.0)
        return self.plugged


# --- fake APK files and icons ----------------------------------------------------------

def png_image(rgb, size=16):
    """A solid-colour PNG, so that icons need no image library."""
    r, g, b = rgb
    row = b"\x00" + bytes([r, g, b]) * size
    raw = row * size

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def colour_of(text, fallback_seed):
    if isinstance(text, str) and re.fullmatch(r"#?[0-9a-fA-F]{6}", text):
        value = int(text.lstrip("#"), 16)
        return (value >> 16) & 255, (value >> 8) & 255, value & 255
    digest = hashlib.md5(fallback_seed.encode()).digest()
    return digest[0], digest[1], digest[2]


def make_apk(out, package, version="1.0", label=None, size=0, colour=None):
    manifest = ('<manifest package="%s" android:versionName="%s" android:label="%s"/>\n'
                % (package, version, label or package))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("AndroidManifest.xml", manifest)
        archive.writestr("res/icon.png", png_image(colour_of(colour, package)))
        used = len(buffer.getvalue()) + 200
        padding = max(0, int(size) - used)
        archive.writestr("classes.dex", random.Random(package).randbytes(padding))
    with open(out, "wb") as handle:
        handle.write(buffer.getvalue())


def read_apk(data):
    """(package, version, label, icon bytes) of a fake APK, or None."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            manifest = archive.read("AndroidManifest.xml").decode("utf-8", "replace")
            try:
                icon = archive.read("res/icon.png")
            except KeyError:
                icon = b""
    except (zipfile.BadZipFile, KeyError, ValueError, OSError):
        return None

    def attribute(name):
        match = re.search(r'\b%s="([^"]*)"' % re.escape(name), manifest)
        return match.group(1) if match else ""

    package = attribute("package")
    if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+", package):
        return None
    return package, attribute("android:versionName"), attribute("android:label"), icon


# --- the phone's shell -----------------------------------------------------------------

class ShellResult:
    def __init__(self, out="", err="", code=0):
        self.out = out
        self.err = err
        self.code = code


def split_command_line(line):
    """Splits a shell line into commands at ; && || | & with shell quoting rules, like the
    phone's sh would: a quoting mistake of the caller shows up as different words."""
    lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|<>()")
    lexer.whitespace_split = True
    lexer.commenters = ""
    commands, current = [], []
    for token in lexer:
        if token in (";", "&&", "||", "|", "&"):
            if current:
                commands.append(current)
            current = []
        else:
            current.append(token)
    if current:
        commands.append(current)
    return commands


AM_VALUE_OPTIONS = {"-e": "es", "--es": "es", "--ei": "ei", "--el": "el", "--ef": "ef",
                    "--ed": "ed", "--ez": "ez", "--eu": "eu", "--ecn": "ecn",
                    "--eia": "eia", "--ela": "ela", "--efa": "efa", "--esa": "esa"}
AM_ARG_OPTIONS = {"-n": "component", "-a": "action", "-d": "data", "-t": "type",
                  "-c": "category", "-f": "flags", "--user": "user", "-p": "package"}


def parse_am(args):
    """am start/broadcast arguments -> record with extras by key, as am would read them."""
    record = {"kind": args[0] if args else "", "args": list(args), "extras": {},
              "extraTypes": {}}
    i = 1
    while i < len(args):
        option = args[i]
        if option in AM_VALUE_OPTIONS:
            if i + 2 >= len(args):
                record["error"] = "missing value for " + option
                break
            key, value = args[i + 1], args[i + 2]
            kind = AM_VALUE_OPTIONS[option]
            if kind in ("ei", "el"):
                try:
                    int(value)
                except ValueError:
                    record["error"] = "bad number %r for %s" % (value, key)
            record["extras"][key] = value
            record["extraTypes"][key] = kind
            i += 3
        elif option in ("--esn",):
            record["extras"][args[i + 1] if i + 1 < len(args) else ""] = None
            i += 2
        elif option in AM_ARG_OPTIONS:
            if i + 1 >= len(args):
                record["error"] = "missing value for " + option
                break
            record[AM_ARG_OPTIONS[option]] = args[i + 1]
            i += 2
        elif option.startswith("-"):
            i += 1  # flags such as -W, -S, --activity-clear-top
        else:
            record.setdefault("rest", []).append(option)
            i += 1
    return record



class Shell:
    """The phone's shell: the adb services that run command lines (legacy shell, shell v2,
    exec) and the commands it knows, getprop, am and pm among them."""

    def __init__(self, phone):
        self.phone = phone
        self.p = phone.p
        self.lock = phone.lock
        self.commands = []
        self.am_records = []

    def clear(self):
        with self.lock:
            self.commands = []
            self.am_records = []

    def record_command(self, service, line):
        with self.lock:
            self.commands.append({"service": service, "line": line})

    def properties(self):
        p = self.p
        props = {
            "ro.product.manufacturer": p["maker"],
            "ro.product.brand": p["maker"].lower(),
            "ro.product.model": p["model"],
            "ro.product.name": p["device"],
            "ro.product.device": p["device"],
            "ro.build.version.release": p["android"],
            "ro.build.version.sdk": str(p["sdk"]),
            "ro.serialno": p.get("serialno", "SIM" + self.phone.name.upper()),
            "ro.product.locale": "zh-CN",
            "persist.sys.timezone": "Asia/Shanghai",
            "wifi.interface": p.get("wifiInterface", "wlan0"),
        }
        if "macProperty" in p:
            props["ro.mac.wifi"] = p["macProperty"]
        source = p.get("imeiSource", "dumpsys")
        if source == "ril":
            props["ro.ril.oem.imei"] = p.get("imei", "")
        elif source == "persist":
            props["persist.radio.imei"] = p.get("imei", "")
        for key, value in (p.get("props") or {}).items():
            if value is None:
                props.pop(key, None)
            else:
                props[key] = str(value)
        return props

    # --- adb services ---

    def endless_command(self, line):
        words = line.split()
        return bool(words) and words[0] in (self.p.get("endless") or [])

    def serve_endless(self, stream, wrap=lambda data: data):
        """Property lines until the host closes the stream (StreamClosed ends it); a broken
        or hostile phone."""
        lines = "".join("[persist.sim.endless.%d]: [%s]\n" % (i, "x" * 60) for i in range(4000))
        data = wrap(lines.encode("utf-8"))
        while True:
            stream.write(data)

    def serve_legacy(self, stream, line):
        self.record_command(stream.service, line)
        if self.endless_command(line):
            self.serve_endless(stream)
        result = self.run(line)
        text = result.out + result.err
        if self.p.get("crlf"):
            text = text.replace("\r\n", "\n").replace("\n", "\r\n")
        stream.write(text.encode("utf-8"))

    def serve_v2(self, stream, line):
        self.record_command(stream.service, line)

        def packet(kind, data):
            return struct.pack("<BI", kind, len(data)) + data

        if self.endless_command(line):
            self.serve_endless(stream, lambda data: packet(1, data))
        result = self.run(line)

        data = b""
        if result.out:
            data += packet(1, result.out.encode("utf-8"))
        if result.err:
            data += packet(2, result.err.encode("utf-8"))
        data += packet(3, bytes([result.code & 0xFF]))
        stream.write(data)

    def serve_exec(self, stream, line):
        self.record_command(stream.service, line)
        result = self.run(line)
        stream.write((result.out + result.err).encode("utf-8"))

    # --- command lines ---

    def run(self, line):
        out, err, code = "", "", 0
        try:
            commands = split_command_line(line)
        except ValueError as error:
            return ShellResult(err="/system/bin/sh: syntax error: %s\n" % error, code=2)
        for words in commands:
            result = self.run_words(words)
            out += result.out
            err += result.err
            code = result.code
        return ShellResult(out, err, code)

    def run_words(self, words):
        name, args = words[0], words[1:]
        if name == "getprop":
            props = self.properties()
            if args:
                return ShellResult(out=props.get(args[0], "") + "\n")
            return ShellResult(out="".join("[%s]: [%s]\n" % (k, props[k]) for k in sorted(props)))
        if name == "netcfg":
            if self.p.get("netcfg"):
                return self.netcfg()
            return ShellResult(err="/system/bin/sh: netcfg: not found\n", code=127)
        if name == "cat":
            return self.cat(args)
        if name == "dumpsys":
            return self.dumpsys(args)
        if name == "pm":
            return self.phone.packages.pm(args)
        if name == "cmd" and self.phone.link.has_feature("cmd"):
            if args[:1] == ["package"]:
                return self.phone.packages.pm(args[1:])
            return ShellResult(err="cmd: Can't find service: %s\n" % (args[:1] or [""])[0],
                               code=20)
        if name == "am":
            return self.am(args)
        if name == "rm":
            self.phone.files.remove([path for path in args if not path.startswith("-")])
            return ShellResult()
        if name == "echo":
            return ShellResult(out=" ".join(args) + "\n")
        if name == "reboot":
            self.phone.reboot()
            return ShellResult()
        return ShellResult(err="/system/bin/sh: %s: not found\n" % name, code=127)

    def am(self, args):
        if not args or args[0] not in ("start", "broadcast", "force-stop", "startservice"):
            return ShellResult(err="usage: am [start|broadcast|force-stop]\n", code=1)
        record = parse_am(args)
        if args[0] == "broadcast" and "error" not in record:
            started = time.time()
            if not self.phone.link.pause(int(self.p.get("broadcastDelayMs") or 0)):
                raise StreamClosed()
            record.update({"started": started, "ended": time.time()})
        with self.lock:
            self.am_records.append(record)
        if "error" in record:
            return ShellResult(err="Error: %s\n" % record["error"], code=1)
        if args[0] == "force-stop":
            if len(args) > 1:
                self.phone.helper.stop(args[1])
            return ShellResult()
        if args[0] == "broadcast":
            action = record.get("action", "")
            return ShellResult(out="Broadcasting: Intent { act=%s flg=0x400000%s }\n"
                                   "Broadcast completed: result=0\n"
                               % (action, " (has extras)" if record["extras"] else ""))
        component = record.get("component", "")
        package, _, activity = component.partition("/")
        with self.lock:
            installed = self.phone.packages.installed(package)
            if installed:
                self.phone.helper.start(package, activity)
        out = "Starting: Intent { cmp=%s%s }\n" % (
            component, " (has extras)" if record["extras"] else "")
        if not installed:
            return ShellResult(out=out, err="Error type 3\nError: Activity class {%s} does "
                               "not exist.\n" % component, code=1)
        return ShellResult(out=out)

    def netcfg(self):
        if "netcfgText" in self.p:
            return ShellResult(out=self.p["netcfgText"])
        lines = ["lo       UP                                   127.0.0.1/8   0x00000049 "
                 "00:00:00:00:00:00"]
        interface = self.p.get("wifiInterface", "wlan0")
        if interface:
            lines.append("%-8s UP                               192.168.1.23/24  0x00001043 %s"
                         % (interface, self.p.get("mac", "")))
        lines.append("rmnet0   DOWN                                   0.0.0.0/0   0x00001002 "
                     "3e:91:0c:55:12:aa")
        lines.append("p2p0     UP                                     0.0.0.0/0   0x00001003 "
                     "06:1a:11:f0:00:01")
        return ShellResult(out="\n".join(lines) + "\n")

    def cat(self, paths):
        out, err, code = "", "", 0
        interface = self.p.get("wifiInterface", "wlan0")
        for path in paths:
            data = self.phone.files.get(path)
            if interface and path == "/sys/class/net/%s/address" % interface:
                out += self.p.get("sysfsAddress", self.p.get("mac", "") + "\n")
            elif data is not None:
                out += data.decode("utf-8", "replace")
            else:
                err += "cat: %s: No such file or directory\n" % path
                code = 1
        return ShellResult(out, err, code)

    def dumpsys(self, args):
        if args[:1] != ["iphonesubinfo"]:
            return ShellResult()
        if "dumpsysText" in self.p:
            return ShellResult(out=self.p["dumpsysText"])
        if self.p.get("imeiSource", "dumpsys") != "dumpsys":
            return ShellResult(out="Phone Subscriber Info:\n  Phone Type = GSM\n")
        return ShellResult(out="Phone Subscriber Info:\n  Phone Type = GSM\n  Device ID = %s\n"
                           % self.p.get("imei", ""))


# --- the package manager ---------------------------------------------------------------

class PackageManager:
    """Installed apps and the storage they take, installs (streamed, or pm after a push) and
    uninstalls, with the refusals a real package manager gives."""

    def __init__(self, phone):
        self.phone = phone
        self.p = phone.p
        self.lock = phone.lock
        self.set_storage(self.p.get("storage") or {})
        self.apps = {}
        for app in self.p.get("apps") or []:
            self.apps[app["package"]] = {
                "package": app["package"], "name": app.get("name", app["package"]),
                "version": str(app.get("version", "1.0")), "size": int(app.get("size", 0)),
                "card": bool(app.get("card", False)),
                "icon": png_image(colour_of(app.get("color"), app["package"]))}
        self.installs = []
        self.uninstalls = []

    def clear(self):
        with self.lock:
            self.installs = []
            self.uninstalls = []

    def set_storage(self, storage):
        """[total, free] of internal storage and of the card (None: no card)."""
        with self.lock:
            self.internal = list(storage.get("internal") or [0, 0])
            card = storage.get("card")
            self.card = list(card) if card else None

    def set_install_result(self, package, result):
        with self.lock:
            results = dict(self.p.get("installResults") or {})
            if result:
                results[package] = result
            else:
                results.pop(package, None)
            self.p["installResults"] = results

    def installed(self, package):
        with self.lock:
            return package in self.apps

    def sorted_apps(self):
        with self.lock:
            return sorted(self.apps.values(), key=lambda a: a["package"])

    def install_bytes(self, data, options, how, remote_path=""):
        """Runs the package manager on APK bytes; returns the text pm prints."""
        location = "auto"
        if "-f" in options:
            location = "internal"
        elif "-s" in options:
            location = "card"
        delay = int(self.p.get("installDelayMs") or 0)
        if not self.phone.link.pause(delay):
            raise StreamClosed()
        record = {"how": how, "size": len(data), "location": location, "path": remote_path,
                  "crc32": zlib.crc32(data), "options": list(options)}
        parsed = read_apk(data)
        with self.lock:
            result = "Success"
            if parsed is None:
                result = "Failure [INSTALL_FAILED_INVALID_APK]"
                record["package"] = ""
            else:
                package, version, label, icon = parsed
                record["package"] = package
                configured = (self.p.get("installResults") or {}).get(package)
                target = location
                if target == "auto":
                    target = "card" if (self.p.get("preferCard") and self.card) else "internal"
                record["target"] = target
                old = self.apps.get(package)
                if configured:
                    result = configured if configured.startswith("Failure") else \
                        "Failure [%s]" % configured
                elif target == "card" and not self.card:
                    result = "Failure [INSTALL_FAILED_MEDIA_UNAVAILABLE]"
                elif "-r" not in options and old:
                    result = "Failure [INSTALL_FAILED_ALREADY_EXISTS]"
                else:
                    store = self.card if target == "card" else self.internal
                    refund = old["size"] if old and old["card"] == (target == "card") else 0
                    if store[1] + refund < len(data):
                        result = "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"
                    else:
                        if old:
                            old_store = self.card if old["card"] and self.card else self.internal
                            old_store[1] += old["size"]
                        store[1] -= len(data)
                        self.apps[package] = {
                            "package": package, "name": label or package,
                            "version": version or "1.0", "size": len(data),
                            "card": target == "card", "icon": icon}
            record["result"] = result
            record["ended"] = time.time()
            self.installs.append(record)
        return result

    def serve_streamed_install(self, stream, args):
        args = [a for a in args if a]
        size = 0
        if "-S" in args:
            index = args.index("-S")
            size = int(args[index + 1]) if index + 1 < len(args) else 0
        self.phone.shell.record_command(stream.service,
                                        stream.service.partition(":")[2].replace("\0", " "))
        data = stream.read_exact(size) if size else b""
        result = self.install_bytes(data, args, "streamed")
        stream.write((result + "\n").encode())

    def pm(self, args):
        if not args:
            return ShellResult(err="usage: pm [list|path|install|uninstall]\n", code=1)
        verb, rest = args[0], args[1:]
        if verb == "install":
            return self.pm_install(rest)
        if verb == "uninstall":
            return self.pm_uninstall(rest)
        if verb == "list" and rest[:1] == ["packages"]:
            with self.lock:
                names = sorted(self.apps)
            return ShellResult(out="".join("package:%s\n" % n for n in names))
        if verb == "path" and rest:
            with self.lock:
                app = self.apps.get(rest[0])
            if not app:
                return ShellResult(code=1)
            return ShellResult(out="package:/data/app/%s-1/base.apk\n" % rest[0])
        return ShellResult(err="Error: unknown command '%s'\n" % verb, code=1)

    def pm_install(self, args):
        paths = [a for a in args if not a.startswith("-")]
        if not paths:
            return ShellResult(err="Error: no package specified\n", code=1)
        path = paths[-1]
        data = self.phone.files.get(path)
        if data is None:
            return ShellResult(out="\tpkg: %s\nFailure [INSTALL_FAILED_INVALID_URI]\n" % path,
                               code=1)
        result = self.install_bytes(data, args, "push", path)
        prefix = "\tpkg: %s\n" % path if self.phone.old else ""
        return ShellResult(out=prefix + result + "\n", code=0 if result == "Success" else 1)

    def pm_uninstall(self, args):
        names = [a for a in args if not a.startswith("-")]
        if not names:
            return ShellResult(err="Error: package name not specified\n", code=1)
        package = names[-1]
        with self.lock:
            app = self.apps.pop(package, None)
            if app:
                store = self.card if app["card"] and self.card else self.internal
                store[1] += app["size"]
                self.phone.helper.stop(package)
            result = "Success" if app else self.p.get("uninstallFailure",
                                                       "Failure [DELETE_FAILED_INTERNAL_ERROR]")
            self.uninstalls.append({"package": package, "result": result})
        return ShellResult(out=result + "\n", code=0 if app else 1)


# --- files on the phone ----------------------------------------------------------------

class PhoneFiles:
    """Files pushed through the adb sync service (the push install of old phones), read by
    cat and pm install, removed by rm."""

    DIRECTORIES = ("/", "/data", "/data/local", "/data/local/tmp", "/data/local/tmp/",
                   "/sdcard", "/sdcard/")

    def __init__(self, phone):
        self.lock = phone.lock
        self.files = {}      # phone path -> bytes

    def get(self, path):
        with self.lock:
            return self.files.get(path)

    def remove(self, paths):
        with self.lock:
            for path in paths:
                self.files.pop(path, None)

    def sizes(self):
        with self.lock:
            return {path: len(data) for path, data in self.files.items()}

    def serve_sync(self, stream):
        def reply(tag, value=0, payload=b""):
            stream.write(tag + struct.pack("<I", value) + payload)

        while True:
            header = stream.read_exact(8)
            tag, length = header[:4], struct.unpack("<I", header[4:])[0]
            if tag == b"QUIT":
                return
            if tag in (b"STAT", b"LST2", b"STA2", b"LIST", b"RECV"):
                path = stream.read_exact(length).decode("utf-8", "replace")
                if tag == b"STAT":
                    data = self.get(path)
                    if data is not None:
                        stream.write(b"STAT" + struct.pack("<III", 0o100644, len(data),
                                                           int(time.time())))
                    elif path in self.DIRECTORIES:
                        stream.write(b"STAT" + struct.pack("<III", 0o40771, 4096,
                                                           int(time.time())))
                    else:
                        stream.write(b"STAT" + struct.pack("<III", 0, 0, 0))
                else:
                    message = b"not supported by this phone"
                    reply(b"FAIL", len(message), message)
                    return
                continue
            if tag != b"SEND":
                return
            target = stream.read_exact(length).decode("utf-8", "replace")
            path = target.rsplit(",", 1)[0]
            data = bytearray()
            while True:
                chunk_header = stream.read_exact(8)
                chunk_tag = chunk_header[:4]
                chunk_length = struct.unpack("<I", chunk_header[4:])[0]
                if chunk_tag == b"DATA":
                    data += stream.read_exact(chunk_length)
                elif chunk_tag == b"DONE":
                    break
                else:
                    message = b"unexpected sync request"
                    reply(b"FAIL", len(message), message)
                    return
            with self.lock:
                self.files[path] = bytes(data)
            reply(b"OKAY", 0)


# --- the phone-side helper -------------------------------------------------------------

class HelperApp:
    """The phone-side helper app: started by "am start" once installed, it answers requests
    on its phone port, which the host reaches through "adb forward"."""

    def __init__(self, phone):
        self.phone = phone
        self.lock = phone.lock
        config = {"package": HELPER_PACKAGE, "activity": HELPER_ACTIVITY,
                  "port": HELPER_PORT, "running": False, "channelId": "",
                  "otherChannel": 0, "behaviour": {"mode": "normal"}}
        config.update(phone.p.get("helper") or {})
        self.config = config
        self.running = bool(config.get("running"))
        self.requests = []
        self.forward_opens = 0

    def clear(self):
        with self.lock:
            self.requests = []
            self.forward_opens = 0

    def behaviour(self):
        return self.config.get("behaviour") or {"mode": "normal"}

    def configure(self, behaviour, running=None):
        with self.lock:
            self.config["behaviour"] = behaviour or {"mode": "normal"}
            if running is not None:
                self.running = bool(running)

    def start(self, package, activity):
        with self.lock:
            if package == self.config["package"] and activity == self.config["activity"]:
                self.running = True

    def stop(self, package):
        """Force-stopped or uninstalled."""
        with self.lock:
            if package == self.config["package"]:
                self.running = False

    def rebooted(self):
        # A reboot ends the helper unless the profile keeps it running for tests.
        with self.lock:
            self.running = bool(self.config.get("running"))

    def accepts_forward(self, port):
        """Whether a forwarded connection to this phone port reaches the helper."""
        with self.lock:
            running = self.running and port == int(self.config["port"])
            refused = self.behaviour().get("mode") == "refuse"
            if running:
                self.forward_opens += 1
        return running and not refused

    def body(self, code, argument):
        packages = self.phone.packages
        with self.lock:
            if code == 1000:
                card = packages.card or [0, 0]
                body = {"systemAvailSize": packages.internal[1],
                        "systemSize": packages.internal[0],
                        "sdcardAvailSize": card[1], "sdcarSize": card[0],
                        "isOrtherChannelInstalled": int(self.config.get("otherChannel", 0)),
                        "channelId": str(self.config.get("channelId", ""))}
                return json.dumps(body, ensure_ascii=False).encode("utf-8")
            if code == 1001:
                apps = [{"package": a["package"], "name": a["name"],
                         "versionName": a["version"]}
                        for a in packages.sorted_apps()]
                return json.dumps({"appList": apps}, ensure_ascii=False).encode("utf-8")
            app = packages.apps.get(argument)
            if not app:
                return struct.pack(">q", 0) + struct.pack("<i", 0)
            return (struct.pack(">q", app["size"]) + struct.pack("<i", 1 if app["card"] else 0)
                    + app["icon"])

    @staticmethod
    def take_request(buffer):
        """(code, argument, bytes used) of the first request in buffer, or None."""
        text = buffer.decode("latin-1")
        if text.startswith("1002|"):
            # No terminator on the wire: the name runs to the end of what arrived, or to
            # a following request code.
            rest = text[5:]
            match = re.search(r"100[012]", rest)
            end = len(rest) if match is None else match.start()
            return 1002, rest[:end], 5 + end
        if text[:4] in ("1000", "1001"):
            return int(text[:4]), "", 4
        if len(text) >= 4 or (text and not "1002|".startswith(text[:5])):
            return -1, text, len(buffer)
        return None

    def serve(self, stream):
        buffer = bytearray()
        while True:
            data = stream.read()
            if not data:
                return
            buffer += data
            # A details request carries no length: give the name the chance to arrive whole.
            while buffer.startswith(b"1002|") or b"1002|".startswith(bytes(buffer)):
                more = stream.read(timeout=0.02)
                if not more:
                    break
                buffer += more
            while buffer:
                taken = self.take_request(bytes(buffer))
                if taken is None:
                    break
                code, argument, used = taken
                del buffer[:used]
                with self.lock:
                    self.requests.append({"code": code, "argument": argument})
                if code < 0:
                    continue
                if not self.answer(stream, code, argument):
                    return

    def answer(self, stream, code, argument):
        behaviour = dict(self.behaviour())
        codes = behaviour.get("codes") or []
        mode = behaviour.get("mode", "normal") if (not codes or code in codes) else "normal"
        delay = int(behaviour.get("delayMs", 0) or 0)
        body = self.body(code, argument)
        frame = struct.pack("<i", code) + struct.pack(">q", len(body)) + body
        pause = self.phone.link.pause
        if mode == "never":
            return True
        if mode == "close":
            return False
        if mode == "slow":
            if not pause(delay or 2000):
                return False
            stream.write(frame)
        elif mode == "split":
            piece = max(1, int(behaviour.get("chunk", 5) or 5))
            for start in range(0, len(frame), piece):
                stream.write(frame[start:start + piece])
                if not pause(delay or 20):
                    return False
        elif mode == "zero":
            stream.write(struct.pack("<i", code) + struct.pack(">q", 0))
        elif mode == "garbage":
            stream.write(random.Random(code).randbytes(max(13, delay or 64)))
        elif mode == "flood":
            length = int(behaviour.get("length", 1 << 40))
            stream.write(struct.pack("<i", code) + struct.pack(">q", length))
            junk = bytes(range(256)) * 1024
            while True:
                stream.write(junk)
        else:
            stream.write(frame)
        return True


# --- one simulated phone ---------------------------------------------------------------

def default_profile(kind):
    old = kind == "old"
    return {
        "kind": kind,
        "authorized": True,
        "plugged": True,
        "maker": "Lumora" if old else "Vexa",
        "model": "LM-210" if old else "Vexa Nine",
        "device": "lm210" if old else "vexa9",
        "android": "4.4.2" if old else "9",
        "sdk": 19 if old else 28,
        "wifiInterface": "wlan0",
        "mac": "02:1a:11:f0:00:01",
        "netcfg": old,
        "imei": "860000000000001",
        "imeiSource": "dumpsys",
        "props": {},
        "storage": {"internal": [8 * 1024 ** 3, 4 * 1024 ** 3],
                    "card": [16 * 1024 ** 3, 12 * 1024 ** 3]},
        "preferCard": False,
        "apps": [],
        "installResults": {},
        "uninstallFailure": "Failure [DELETE_FAILED_INTERNAL_ERROR]",
        "installDelayMs": 0,
        "linkBytesPerSec": 0,
        "rebootReturnMs": None,
        "crlf": old,
        "helper": {},
    }



class Phone:
    """One simulated phone: its profile, the parts that play its concerns, and the adb
    services it offers, each handed to the part that serves it."""

    def __init__(self, simulator, profile, index):
        base = default_profile(profile.get("kind", "modern"))
        base.update(profile)
        self.sim = simulator
        self.p = base
        self.name = str(base.get("name") or "phone%d" % index)
        self.lock = threading.RLock()   # shared by the parts: one phone, one state
        self.link = DeviceLink(self, int(base.get("port") or 0), bool(base.get("authorized", True)))
        self.helper = HelperApp(self)
        self.packages = PackageManager(self)
        self.files = PhoneFiles(self)
        self.shell = Shell(self)
        self.reboots = 0

    def clear_records(self):
        with self.lock:
            self.shell.clear()
            self.packages.clear()
            self.helper.clear()
            self.reboots = 0

    @property
    def old(self):
        return self.p.get("kind") == "old"

    def service_for(self, service):
        """(handler, manual_ack) for an OPEN, or (None, False) to refuse it."""
        head, _, rest = service.partition(":")
        options = head.split(",")
        has_feature = self.link.has_feature
        if options[0] == "shell":
            v2 = "v2" in options
            if v2 and not has_feature("shell_v2"):
                return None, False
            if v2:
                return (lambda s: self.shell.serve_v2(s, rest)), False
            return (lambda s: self.shell.serve_legacy(s, rest)), False
        if head == "exec":
            if not has_feature("cmd"):
                return None, False
            words = shlex.split(rest)
            if words[:3] == ["cmd", "package", "install"]:
                return (lambda s: self.packages.serve_streamed_install(s, words[3:])), True
            return (lambda s: self.shell.serve_exec(s, rest)), False
        if head == "abb_exec":
            if not has_feature("abb_exec"):
                return None, False
            words = rest.split("\0")
            if words[:2] == ["package", "install"]:
                return (lambda s: self.packages.serve_streamed_install(s, words[2:])), True
            return None, False
        if head == "sync":
            return self.files.serve_sync, True
        if head == "reboot":
            return self.serve_reboot, False
        if head == "tcp":
            try:
                port = int(rest)
            except ValueError:
                return None, False
            if not self.helper.accepts_forward(port):
                return None, False
            return self.helper.serve, False
        return None, False

    def serve_reboot(self, stream):
        self.shell.record_command(stream.service, "reboot")
        self.reboot()

    def reboot(self):
        with self.lock:
            self.reboots += 1
            back = self.p.get("rebootReturnMs")
            self.helper.rebooted()
        # Let the OKAY leave before the line goes dead, as a real phone does.
        def later():
            time.sleep(0.05)
            self.link.unplug()
            if back is not None:
                time.sleep(float(back) / 1000.0)
                if self.name in self.sim.phones:
                    self.link.plug()
        threading.Thread(target=later, daemon=True).start()

    # --- what the control surface shows ---

    def describe(self):
        with self.lock:
            return {"name": self.name, "port": self.link.port, "serial": self.link.serial,
                    "kind": self.p.get("kind"), "plugged": self.link.plugged,
                    "connected": self.link.online(),
                    "authorized": self.link.authorized}

    def state(self):
        with self.lock:
            state = self.describe()
            packages = self.packages
            state.update({
                "commands": list(self.shell.commands), "am": list(self.shell.am_records),
                "installs": list(packages.installs), "uninstalls": list(packages.uninstalls),
                "files": self.files.sizes(),
                "helperRunning": self.helper.running,
                "helperRequests": list(self.helper.requests),
                "forwardOpens": self.helper.forward_opens, "reboots": self.reboots,
                "storage": {"internal": list(packages.internal),
                            "card": list(packages.card) if packages.card else None},
                "apps": [{k: v for k, v in app.items() if k != "icon"}
                         for app in packages.sorted_apps()],
            })
            return state


# --- the simulator: phones, registration, control surface ------------------------------

class Simulator:
    def __init__(self, adb_port):
        self.adb_port = adb_port
        self.phones = {}
        self.lock = threading.Lock()
        self.supervisor_wake = threading.Event()
        self.quit = threading.Event()
        self.count = 0

    def add(self, profile):
        with self.lock:
            self.count += 1
            phone = Phone(self, profile, self.count)
            if phone.name in self.phones:
                raise ValueError("phone %s exists already" % phone.name)
            self.phones[phone.name] = phone
        if profile.get("plugged", True):
            phone.link.plug()
        return phone

    def phone(self, name):
        phone = self.phones.get(name)
        if phone is None:
            raise KeyError("no phone named %r" % name)
        return phone

    def register(self, port):
        """host:emulator:P; the server connects back by itself and sends no reply."""
        request = ("host:emulator:%d" % port).encode()
        try:
            with socket.create_connection(("127.0.0.1", self.adb_port), timeout=1) as sock:
                sock.sendall(b"%04x" % len(request) + request)
                try:
                    sock.recv(64)
                except OSError:
                    pass
            return True
        except OSError:
            return False

    def supervise(self):
        # A plugged phone without a live server connection registers again: after a server
        # restart, at start, and after the server gave up on it. Refused attempts are
        # simply repeated: that is how a restarted server is noticed.
        while not self.quit.is_set():
            self.supervisor_wake.wait(0.2)
            self.supervisor_wake.clear()
            now = time.monotonic()
            for phone in list(self.phones.values()):
                link = phone.link
                if not link.plugged or link.connected():
                    continue
                if now - link.last_register < 1.0:
                    continue
                if self.register(link.port):
                    link.last_register = now
                    log(phone.name, "registered with the adb server as", link.serial)

    def control(self, request):
        command = request.get("cmd")
        if command == "list":
            return {"phones": [p.describe() for p in self.phones.values()]}
        if command == "add":
            return {"phone": self.add(request.get("profile") or {}).describe()}
        if command == "quit":
            self.quit.set()
            return {}
        phone = self.phone(request.get("phone"))
        if command == "state":
            return {"state": phone.state()}
        if command == "unplug":
            phone.link.unplug()
        elif command == "plug":
            phone.link.plug()
        elif command == "remove":
            phone.link.unplug()
            with self.lock:
                self.phones.pop(phone.name, None)
        elif command == "authorize":
            phone.link.authorize()
        elif command == "set":
            key = request["key"]
            with phone.lock:
                phone.p[key] = request.get("value")
                if key == "storage":
                    phone.packages.set_storage(request.get("value") or {})
        elif command == "install_result":
            phone.packages.set_install_result(request["package"], request.get("result"))
        elif command == "helper":
            phone.helper.configure(request.get("behaviour"),
                                   bool(request["running"]) if "running" in request else None)
        elif command == "clear":
            phone.clear_records()
        else:
            raise ValueError("unknown command %r" % command)
        return {"phone": phone.describe()}

    def serve_control_client(self, sock):
        with sock, sock.makefile("rwb") as stream:
            for line in stream:
                if not line.strip():
                    continue
                try:
                    request = json.loads(line)
                    reply = {"ok": True}
                    reply.update(self.control(request))
                except Exception as error:
                    reply = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
                stream.write(json.dumps(reply, ensure_ascii=False).encode("utf-8") + b"\n")
                stream.flush()
                if self.quit.is_set():
                    return

    def serve_control(self, listener):
        while not self.quit.is_set():
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve_control_client, args=(sock,), daemon=True).start()


def load_profiles(items):
    profiles = []
    for item in items:
        text = item if item.lstrip()[:1] in ("{", "[") else open(item, encoding="utf-8").read()
        value = json.loads(text)
        profiles.extend(value if isinstance(value, list) else [value])
    return profiles


def main_make_apk(argv):
    parser = argparse.ArgumentParser(prog="phonesim.py make-apk")
    parser.add_argument("--package", required=True)
    parser.add_argument("--version", default="1.0")
    parser.add_argument("--label")
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--color")
    parser.add_argument("out")
    options = parser.parse_args(argv)
    make_apk(options.out, options.package, options.version, options.label, options.size,
             options.color)
    return 0


def main(argv):
    global VERBOSE
    if argv[:1] == ["make-apk"]:
        return main_make_apk(argv[1:])
    parser = argparse.ArgumentParser(prog="phonesim.py")
    parser.add_argument("--adb-port", type=int)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--watch-stdin", action="store_true")
    parser.add_argument("-v", "--verbose", action="store_true")
    parser.add_argument("profiles", nargs="*")
    options = parser.parse_args(argv)
    VERBOSE = options.verbose
    adb_port = options.adb_port or int(os.environ.get("ANDROID_ADB_SERVER_PORT") or 0)
    if not adb_port:
        sys.stderr.write("phonesim: no adb server port: pass --adb-port or set "
                         "ANDROID_ADB_SERVER_PORT\n")
        return 2
    simulator = Simulator(adb_port)
    try:
        for profile in load_profiles(options.profiles):
            simulator.add(profile)
    except (OSError, ValueError) as error:
        sys.stderr.write("phonesim: %s\n" % error)
        return 2
    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    control.bind(("127.0.0.1", options.control_port))
    control.listen(8)
    threading.Thread(target=simulator.serve_control, args=(control,), daemon=True).start()
    threading.Thread(target=simulator.supervise, daemon=True).start()
    if options.watch_stdin:
        def watch():
            # The raw descriptor: a daemon thread parked in the buffered reader holds its
            # lock, and the interpreter then aborts at exit ("could not acquire lock").
            while os.read(sys.stdin.fileno(), 4096):
                pass
            simulator.quit.set()
        threading.Thread(target=watch, daemon=True).start()
    ready = {"control": control.getsockname()[1],
             "phones": [{"name": p.name, "port": p.link.port, "serial": p.link.serial}
                        for p in simulator.phones.values()]}
    sys.stdout.write(json.dumps(ready) + "\n")
    sys.stdout.flush()
    try:
        simulator.quit.wait()
    except KeyboardInterrupt:
        pass
    for phone in list(simulator.phones.values()):
        phone.link.unplug()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
