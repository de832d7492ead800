#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# A stand-in for the line's collector, for the checks of what a gang sends:
# test_collector.py RECEIVED PORTFILE TOKEN. It takes the record lines POSTed
# with "Authorization: Bearer TOKEN", appends them to RECEIVED and answers 200
# as the collector does (401 without the token); a station's state gets 204.
# Once it listens on the loopback, its port goes to PORTFILE.
import http.server
import json
import sys

received, port_file, token = sys.argv[1:4]


class Collector(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.headers.get("Authorization") != "Bearer " + token:
            self.answer(401, b'{"error":"no token"}')
        elif self.path == "/api/v1/records":
            lines = [line for line in body.decode("utf-8").split("\n") if line]
            with open(received, "a", encoding="utf-8") as out:
                out.write("".join(line + "\n" for line in lines))
            self.answer(200, json.dumps({"stored": len(lines), "duplicates": 0}).encode())
        else:
            self.answer(204, b"")

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Collector)
with open(port_file, "w", encoding="ascii") as out:
    out.write(str(server.server_address[1]))
server.serve_forever()
