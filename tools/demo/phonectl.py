#!/usr/bin/env python3
"""Sends one request to the simulated phones' control port and prints the reply.

  phonectl.py --port N list
  phonectl.py --port N unplug PHONE | plug PHONE | authorize PHONE | state PHONE
  phonectl.py --port N refuse PHONE PACKAGE [RESULT]   the phone refuses that install
                                                        (default INSTALL_FAILED_INSUFFICIENT_STORAGE)
  phonectl.py --port N accept PHONE PACKAGE            installs of PACKAGE succeed again
  phonectl.py --port N '{"cmd": ...}'                  any request of tools/phonesim.py as it stands

The run command (scripts/run.sh) prints the port and these lines ready to paste.
"""

import argparse
import json
import socket
import sys


def request(words):
    if len(words) == 1 and words[0].lstrip().startswith("{"):
        return json.loads(words[0])
    command, rest = words[0], words[1:]
    if command == "list" and not rest:
        return {"cmd": "list"}
    if command in ("unplug", "plug", "authorize", "state", "clear") and len(rest) == 1:
        return {"cmd": command, "phone": rest[0]}
    if command == "refuse" and len(rest) in (2, 3):
        result = rest[2] if len(rest) == 3 else "INSTALL_FAILED_INSUFFICIENT_STORAGE"
        return {"cmd": "install_result", "phone": rest[0], "package": rest[1], "result": result}
    if command == "accept" and len(rest) == 2:
        return {"cmd": "install_result", "phone": rest[0], "package": rest[1], "result": None}
    raise ValueError("unknown request: " + " ".join(words))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True, help="the simulator's control port")
    parser.add_argument("words", nargs="+")
    args = parser.parse_args()
    try:
        line = json.dumps(request(args.words), ensure_ascii=False) + "\n"
    except ValueError as error:
        parser.error(str(error))
    with socket.create_connection(("127.0.0.1", args.port), timeout=10) as s:
        s.sendall(line.encode("utf-8"))
        reply = b""
        while not reply.endswith(b"\n"):
            piece = s.recv(65536)
            if not piece:
                break
            reply += piece
    text = reply.decode("utf-8", "replace").strip()
    try:
        print(json.dumps(json.loads(text), ensure_ascii=False, indent=2))
        return 0 if json.loads(text).get("ok") else 1
    except ValueError:
        print(text)
        return 1


if __name__ == "__main__":
    sys.exit(main())
