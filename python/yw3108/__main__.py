"""python3 -m yw3108: a quick look at the boards through the service."""

from __future__ import annotations

import argparse
import json
import sys

from . import connect
from .errors import Error


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m yw3108", description="The YW3108 demo boards through the board service.")
    parser.add_argument("--service", metavar="ADDRESS", help="a socket path or tls://HOST:PORT (default: the local service)")
    parser.add_argument("--token-file", metavar="FILE", help="the token for a remote service")
    parser.add_argument("--cafile", metavar="FILE", help="the CA of a remote service's certificate")
    selector = parser.add_mutually_exclusive_group()
    selector.add_argument("--serial", help="the board with this serial number")
    selector.add_argument("--index", type=int, help="the board of this number in boards' list, from 1")
    selector.add_argument("--device", metavar="PATH", help="the board at this path")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("boards", help="list the boards present, one JSON object a line")
    read = commands.add_parser("read", help="print registers' values, as 0x.. (a field's in decimal)")
    read.add_argument("registers", nargs="+", metavar="REGISTER", help='an address, "0x34", a name, or NAME.6:4')
    watch = commands.add_parser("watch", help="print the board's events, one JSON object a line")
    watch.add_argument("--timeout", type=float, default=None, help="end after so many seconds without an event")
    options = parser.parse_args(argv)
    try:
        with connect(options.service, options.token_file, options.cafile) as service:
            if options.command == "boards":
                for listed in service.boards():
                    print(json.dumps(listed))
                return 0
            board = service.board(options.serial, options.index, options.device)
            if options.command == "read":
                for register in options.registers:
                    value = board.read(register)
                    print(value if "." in str(register) else f"0x{value:02x}")
                return 0
            for event in board.events(options.timeout):
                print(json.dumps(event), flush=True)
            return 0
    except Error as error:
        print(f"yw3108: {error.message}", file=sys.stderr)
        return error.code
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
