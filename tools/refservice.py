#!/usr/bin/env python3
"""Reference service for quorvel: the HTTP side of every server exchange, on loopback.

It speaks what the program sends (scrambled JSON bodies, Base64 on top for the login) and
keeps its state in one data folder (--data; by default quorvel-refservice in the user's data
location, outside the source tree):

  accounts.json      accounts: [{"accout", "password" (MD5 hex), "channelId", ...}]
                     (created with the account demo / demo when missing)
  apps/*.apk         the catalogue: every APK file becomes one application
  catalogue.json     optional: packages, categories and per-file details (see below)
  helper/*.apk       the phone-side helper application (the first file found)
  update/latest.json optional: {"version": "1.2.0", "file": "setup.exe"}; the file lies in update/
  icons/             optional icon files, served like the rest
  records.jsonl      accepted install records, one JSON object a line
  versions.jsonl     version commits, one JSON object a line
  uploads/           files stored by PUT /upload/<name> (HTTP Basic authentication)

catalogue.json may hold "combos" and "categorys" ([{"id", "name", "description", "icon",
"apps": [file names]}]) and "apps" ({file name: {any application key, e.g. "resourceId",
"packageName", or "sign" to announce a wrong signature}}). Without it there is one package
(id 1) and one category (id 101), each holding every file.

With --control, tests steer it over HTTP: POST /control/fault {"path", "mode", "times", "ms",
"lead", "status", "body" (Base64)}, POST /control/reset, GET /control/requests. Fault modes:
delay (wait ms, then answer), stall (send the head, wait lead ms, send half the body, wait ms,
send the rest), drop (close without answering), hang (answer nothing for ms), status (answer
with that HTTP status), body (answer 200 with that body), unsized (answer without a length and
close the connection after it), refuse (an install record whose request body contains the
text "match" is answered "success" false and not kept; the others are taken as usual).
"times" -1 keeps the fault until reset.
Hostile answers: redirect (answer "status", default 302, with Location "location"), trickle
(announce "size" bytes, default 1000, and send one every "ms"), endless (200 without a length,
then zeros until the client goes away), unsigned and badsig (update check only: leave out the
update's "signature", or send one that does not match).

With --sign-updates the update check signs its file: the service makes an Ed25519 key in its
data folder on first start (update-key.pem, never committed anywhere) and writes the public
key, Base64 of its 32 raw bytes, to update-key.pub; that is the value of "updatePublicKey" in
the program's config.ini. The reply then carries "signature": Base64 of the Ed25519 signature
of the file's SHA-512 digest. The operator signs a real update the same way:
  openssl dgst -sha512 -binary setup.exe > digest
  openssl pkeyutl -sign -rawin -inkey key.pem -in digest | base64 -w0

Without --port it listens on 9210, 8082 and 8081 of 127.0.0.1, the program's default service
addresses. --port 0 picks a free port. Each listening port is announced as "READY <port>".
"""

import argparse
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The program's key has ten characters, but only the first eight are ever used.
SCRAMBLE_KEY = b"kqwvnbtr"

LOGIN_PATH = "/rs/pclogin/authenticate"
COMBO_PATH = "/rs/pc/adm/getcombo"
CATEGORY_PATH = "/rs/pc/adm/getcategory"
RECORD_PATH = "/rs/pc/log/localPhoneLogs"
COMMIT_PATH = "/rs/box/boxProcedureLog"
UPDATE_PATH = "/interface/getUpdateProcedure.jsp"
SERVED_FOLDERS = ("apps", "helper", "update", "icons")
# Channel ids are numbers, as the real service gives them; the records carry them as numbers.
DEMO_ACCOUNT = {"accout": "demo", "password": hashlib.md5(b"demo").hexdigest(),
                "channelId": "10086", "fatherChannelId": "1000",
                "province": "广东", "city": "深圳", "region": "南山"}
CHUNK = 256 * 1024


def unscramble(body, base64_step):
    if base64_step:
        body = base64.b64decode(body)
    return bytes(b ^ SCRAMBLE_KEY[i & 7] for i, b in enumerate(body))


_sign_cache = {}
_sign_lock = threading.Lock()


def file_signature(path, name=None):
    """MD5 of the content, then MD5 of that hex text followed by the file name and size."""
    try:
        stat = os.stat(path)
    except OSError:
        return ""
    if stat.st_size == 0:
        return ""
    name = name or os.path.basename(path)
    key = (path, name, stat.st_size, stat.st_mtime_ns)
    with _sign_lock:
        if key in _sign_cache:
            return _sign_cache[key]
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    salted = digest.hexdigest() + name + str(stat.st_size)
    sign = hashlib.md5(salted.encode("utf-8")).hexdigest()
    with _sign_lock:
        _sign_cache[key] = sign
    return sign


class UpdateSigner:
    """The operator's update key, played by a key made on this machine (openssl CLI)."""

    def __init__(self, folder):
        self.key = os.path.join(folder, "update-key.pem")
        self.public_file = os.path.join(folder, "update-key.pub")
        if not os.path.exists(self.key):
            subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.key],
                           check=True, capture_output=True)
            os.chmod(self.key, 0o600)
        der = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        # An Ed25519 public key's DER form ends with its 32 raw bytes.
        self.public_key = base64.b64encode(der[-32:]).decode("ascii")
        with open(self.public_file, "w", encoding="ascii") as f:
            f.write(self.public_key + "\n")
        self._cache = {}

    def sign(self, path):
        stat = os.stat(path)
        key = (path, stat.st_size, stat.st_mtime_ns)
        if key in self._cache:
            return self._cache[key]
        digest = hashlib.sha512()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        with tempfile.NamedTemporaryFile() as message:
            message.write(digest.digest())
            message.flush()
            raw = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.key,
                                  "-in", message.name], check=True, capture_output=True).stdout
        signature = base64.b64encode(raw).decode("ascii")
        self._cache[key] = signature
        return signature


class Service:
    def __init__(self, data_dir, control, put_user, put_password, sign_updates=False):
        self.data = os.path.abspath(data_dir)
        self.control = control
        self.put_user = put_user
        self.put_password = put_password
        self.lock = threading.Lock()
        self.faults = []
        self.requests = []
        for folder in SERVED_FOLDERS + ("uploads",):
            os.makedirs(os.path.join(self.data, folder), exist_ok=True)
        self.signer = UpdateSigner(self.data) if sign_updates else None
        accounts = os.path.join(self.data, "accounts.json")
        if not os.path.exists(accounts):
            self.write_json(accounts, [DEMO_ACCOUNT])
        else:
            # Data folders made before the demo channel id was numeric.
            listed = self.read_json("accounts.json", [])
            if any(a.get("accout") == "demo" and a.get("channelId") == "demo" for a in listed):
                self.write_json(accounts, [DEMO_ACCOUNT if a.get("channelId") == "demo" else a
                                           for a in listed])

    # --- files -------------------------------------------------------------------------
    def path(self, *parts):
        return os.path.join(self.data, *parts)

    def read_json(self, name, default):
        try:
            with open(self.path(name), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return default

    @staticmethod
    def write_json(path, value):
        with open(path, "w", encoding="utf-8") as f:
            json.dump(value, f, ensure_ascii=False, indent=1)

    def append_line(self, name, value):
        with self.lock, open(self.path(name), "a", encoding="utf-8") as f:
            f.write(json.dumps(value, ensure_ascii=False) + "\n")

    # --- faults and the request log ----------------------------------------------------
    def take_fault(self, path):
        with self.lock:
            for fault in self.faults:
                if path.startswith(fault.get("path", "")) and fault.get("times", 1) != 0:
                    if fault.get("times", 1) > 0:
                        fault["times"] -= 1
                    return dict(fault)
        return None

    def note_request(self, entry):
        with self.lock:
            self.requests.append(entry)

    # --- catalogue ---------------------------------------------------------------------
    def files_in(self, folder):
        full = self.path(folder)
        if not os.path.isdir(full):
            return []
        return sorted(f for f in os.listdir(full) if os.path.isfile(os.path.join(full, f)))

    def app_objects(self, base):
        details = self.read_json("catalogue.json", {}).get("apps", {})
        files = self.files_in("apps")
        apps = {}
        for index, name in enumerate(files, start=1):
            full = self.path("apps", name)
            stem = os.path.splitext(name)[0]
            app = {
                "resourceId": index, "resourceName": stem, "packageName": "com.example." + stem.lower(),
                "brief": "", "cpId": 1, "cpName": "quorvel", "createTime": "2024-01-01 00:00:00",
                "free": "1", "logo": "", "starts": 4, "tags": "", "versionName": "1.0",
                "needToPay": False, "fileSize": os.path.getsize(full),
                "url": base + "/files/apps/" + urllib.parse.quote(name),
                "sign": file_signature(full),
            }
            app.update(details.get(name, {}))
            apps[name] = app
        return apps

    def packages(self, kind, base):
        owner_key = "category_id" if kind == "categorys" else "combo_id"
        apps = self.app_objects(base)
        defaults = {"combos": [{"id": 1, "name": "常用应用", "apps": sorted(apps)}],
                    "categorys": [{"id": 101, "name": "全部应用", "apps": sorted(apps)}]}
        listed = self.read_json("catalogue.json", {}).get(kind, defaults[kind])
        result = []
        for entry in listed:
            package = {"id": entry["id"], "name": entry.get("name", ""),
                       "description": entry.get("description", ""), "icon": entry.get("icon", ""),
                       "apks": []}
            for name in entry.get("apps", []):
                if name in apps:
                    app = dict(apps[name])
                    app[owner_key] = entry["id"]
                    package["apks"].append(app)
            result.append(package)
        return result

    def helper(self, base):
        files = self.files_in("helper")
        if not files:
            return {}
        name = files[0]
        folder = self.path("helper")
        return {"pluginUrl": base + "/files/helper/" + urllib.parse.quote(name),
                "pluginSign": file_signature(os.path.join(folder, name), name)}


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True
    verbose = False

    def handle_error(self, request, client_address):
        # A client that gave up (time-out tests) breaks the pipe; that is expected here.
        if self.verbose:
            super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "refservice/1"
    service = None  # set in main()

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("refservice: " + (fmt % args) + "\n")

    # --- plumbing ----------------------------------------------------------------------
    def base_url(self):
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_port
        return "http://" + host

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send_bytes(self, status, body, content_type="application/json; charset=utf-8", fault=None):
        if fault and fault["mode"] == "status":
            status, body = fault.get("status", 500), b"fault"
        if fault and fault["mode"] == "body":
            status, body = 200, base64.b64decode(fault.get("body", ""))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if fault and fault["mode"] == "unsized":
            # No length: the body ends when the connection closes, so its size is unknown.
            self.close_connection = True
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if fault and fault["mode"] == "stall":
            time.sleep(fault.get("lead", 0) / 1000.0)
            half = len(body) // 2
            self.wfile.write(body[:half])
            self.wfile.flush()
            time.sleep(fault.get("ms", 0) / 1000.0)
            self.wfile.write(body[half:])
        else:
            self.wfile.write(body)

    def send_json(self, value, fault=None):
        self.send_bytes(200, json.dumps(value, ensure_ascii=False).encode("utf-8"), fault=fault)

    def before_answer(self, path, body_text):
        """Logs the request and applies a fault; returns (answer?, fault)."""
        query = urllib.parse.urlsplit(self.path).query
        self.service.note_request({"method": self.command, "path": path, "query": query,
                                   "body": body_text, "headers": dict(self.headers.items()),
                                   "time": time.time()})
        fault = self.service.take_fault(path)
        if not fault:
            return True, None
        mode = fault.get("mode")
        if mode == "delay":
            time.sleep(fault.get("ms", 0) / 1000.0)
            return True, None
        if mode == "drop":
            self.close_connection = True
            return False, None
        if mode == "hang":
            time.sleep(fault.get("ms", 60000) / 1000.0)
            self.close_connection = True
            return False, None
        if mode in ("redirect", "trickle", "endless"):
            self.hostile_answer(fault)
            return False, None
        return True, fault

    def hostile_answer(self, fault):
        """Answers that never give a usable body; the client's limits must end them."""
        mode = fault["mode"]
        if mode == "redirect":
            self.send_response(fault.get("status") or 302)
            self.send_header("Location", fault.get("location", "/"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        try:
            if mode == "trickle":
                size = fault.get("size") or 1000
                self.send_header("Content-Length", str(size))
                self.end_headers()
                for _ in range(size):
                    self.wfile.write(b"{")
                    self.wfile.flush()
                    time.sleep((fault.get("ms") or 1000) / 1000.0)
            else:
                self.send_header("Connection", "close")
                self.end_headers()
                block = b"\0" * CHUNK
                # Stops when the client hangs up, or after an hour at the latest.
                end = time.time() + 3600
                while time.time() < end:
                    self.wfile.write(block)
        except OSError:
            pass

    # --- methods -----------------------------------------------------------------------
    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if path.startswith("/control/") and self.service.control:
            self.control_get(path)
            return
        go, fault = self.before_answer(path, "")
        if not go:
            return
        if path == UPDATE_PATH:
            self.update_check(fault)
        elif path.startswith("/files/"):
            self.serve_file(path[len("/files/"):], fault)
        else:
            self.send_bytes(404, b"not found", "text/plain", fault)

    def do_POST(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        raw = self.read_body()
        if path.startswith("/control/") and self.service.control:
            self.control_post(path, raw)
            return
        try:
            text = unscramble(raw, path == LOGIN_PATH).decode("utf-8")
            request = json.loads(text)
            if not isinstance(request, dict):
                raise ValueError("not an object")
        except (ValueError, UnicodeDecodeError):
            text, request = None, None
        go, fault = self.before_answer(path, text)
        if not go:
            return
        if request is None:
            self.send_json({"success": False, "msg": "bad request body"}, fault)
            return
        handlers = {LOGIN_PATH: self.login, COMBO_PATH: self.combos, CATEGORY_PATH: self.categories,
                    RECORD_PATH: self.record, COMMIT_PATH: self.commit}
        handler = handlers.get(path)
        if fault and fault.get("mode") == "refuse":
            if path == RECORD_PATH and fault.get("match", "") in text:
                self.send_json({"success": False, "msg": "record refused"})
                return
            fault = None
        if handler:
            self.send_json(handler(request), fault)
        else:
            self.send_bytes(404, b"not found", "text/plain", fault)

    def do_PUT(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        expected = "Basic " + base64.b64encode(
            (self.service.put_user + ":" + self.service.put_password).encode("utf-8")).decode("ascii")
        if self.headers.get("Authorization") != expected:
            # Read what was sent so the connection stays usable for the retry with credentials.
            self.read_body()
            self.service.note_request({"method": "PUT", "path": path, "query": "", "body": None,
                               "headers": dict(self.headers.items()), "time": time.time()})
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="quorvel"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        raw = self.read_body()
        go, fault = self.before_answer(path, None)
        if not go:
            return
        name = os.path.basename(path)
        if not path.startswith("/upload/") or name in ("", ".", ".."):
            self.send_bytes(404, b"not found", "text/plain", fault)
            return
        with open(self.service.path("uploads", name), "wb") as f:
            f.write(raw)
        self.send_bytes(201, b"stored", "text/plain", fault)

    # --- exchanges ---------------------------------------------------------------------
    def login(self, request):
        for account in self.service.read_json("accounts.json", []):
            # After a login the program knows the account by its channel id, and logs in with it.
            names = (account.get("accout"), str(account.get("channelId", "")))
            if request.get("accout") in names and account.get("password") == request.get("password"):
                reply = {"success": True, "msg": ""}
                for key in ("channelId", "fatherChannelId", "province", "city", "region"):
                    reply[key] = account.get(key, "")
                return reply
        return {"success": False, "msg": ""}

    def combos(self, request):
        base = self.base_url()
        reply = {"combos": self.service.packages("combos", base)}
        reply.update(self.service.helper(base))
        return reply

    def categories(self, request):
        return {"categorys": self.service.packages("categorys", self.base_url())}

    def record(self, request):
        records = request.get("localPhoneLogs")
        if not isinstance(records, list) or not records or request.get("totalCnt") != len(records) \
                or not all(isinstance(r, dict) for r in records):
            return {"success": False, "msg": "malformed install record"}
        for record in records:
            self.service.append_line("records.jsonl", record)
        return {"success": True, "msg": ""}

    def commit(self, request):
        if not request.get("versionName"):
            return {"success": False, "msg": "no versionName"}
        self.service.append_line("versions.jsonl", request)
        return {"success": True, "msg": ""}

    def update_check(self, fault):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        running = (query.get("vn") or [""])[0]
        latest = self.service.read_json(os.path.join("update", "latest.json"), {})
        version, name = latest.get("version"), latest.get("file")
        if not version or not name or version == running:
            self.send_json({"islatest": True}, fault)
            return
        full = self.service.path("update", name)
        reply = {"vn": version, "url": self.base_url() + "/files/update/" + urllib.parse.quote(name),
                 "sign": latest.get("sign") or file_signature(full)}
        mode = fault.get("mode") if fault else None
        if self.service.signer and os.path.isfile(full) and mode != "unsigned":
            signature = self.service.signer.sign(full)
            if mode == "badsig":
                raw = bytearray(base64.b64decode(signature))
                raw[0] ^= 1
                signature = base64.b64encode(bytes(raw)).decode("ascii")
            reply["signature"] = signature
        self.send_json(reply, None if mode in ("unsigned", "badsig") else fault)

    def serve_file(self, relative, fault):
        folder = relative.split("/", 1)[0]
        full = os.path.realpath(self.service.path(relative))
        root = os.path.realpath(self.service.path(folder))
        if folder not in SERVED_FOLDERS or os.path.commonpath([full, root]) != root \
                or not os.path.isfile(full):
            self.send_bytes(404, b"not found", "text/plain", fault)
            return
        if fault:
            with open(full, "rb") as f:
                self.send_bytes(200, f.read(), "application/octet-stream", fault)
            return
        size = os.path.getsize(full)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(full, "rb") as f:
            for block in iter(lambda: f.read(CHUNK), b""):
                self.wfile.write(block)

    # --- control -----------------------------------------------------------------------
    def control_get(self, path):
        if path == "/control/requests":
            with self.service.lock:
                value = list(self.service.requests)
            self.send_json(value)
        else:
            self.send_bytes(404, b"not found", "text/plain")

    def control_post(self, path, raw):
        if path == "/control/fault":
            with self.service.lock:
                self.service.faults.append(json.loads(raw.decode("utf-8")))
        elif path == "/control/reset":
            with self.service.lock:
                self.service.faults.clear()
                self.service.requests.clear()
        else:
            self.send_bytes(404, b"not found", "text/plain")
            return
        self.send_json({"success": True})


def main():
    parser = argparse.ArgumentParser(description="Reference service for quorvel (loopback only).")
    default_data = os.path.join(os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share"),
                                "quorvel-refservice")
    parser.add_argument("--data", default=default_data,
                        help="data folder (default: %(default)s)")
    parser.add_argument("--port", type=int, action="append",
                        help="port to listen on (repeatable; 0 picks a free one)")
    parser.add_argument("--control", action="store_true", help="accept the /control/ requests")
    parser.add_argument("--sign-updates", action="store_true",
                        help="sign the update with a key made in the data folder (update-key.pub)")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    Handler.service = Service(args.data, args.control,
                              os.environ.get("REFSERVICE_PUT_USER", "wnuser"),
                              os.environ.get("REFSERVICE_PUT_PASSWORD", "wnwn482*"),
                              sign_updates=args.sign_updates)
    servers = []
    for port in args.port or [9210, 8082, 8081]:
        server = QuietServer(("127.0.0.1", port), Handler)
        server.verbose = args.verbose
        servers.append(server)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    for server in servers:
        print("READY %d" % server.server_port, flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
