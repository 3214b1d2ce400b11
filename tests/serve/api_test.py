"""The API of `tarnex serve`: each route's answers against the tool's own, its
errors with the tool's messages, and the refusals that keep it safe."""

import fcntl
import json
import os
import socket
import struct
import unittest
from urllib.parse import quote

from serve_support import (TOKEN, Server, ServeTestCase, pattern, run_tool, tool_message)


def segment(text):
    return quote(text, safe="")


class RoutesTest(ServeTestCase):
    def setUp(self):
        super().setUp()
        # "art~a6~a6": a name with two PETSCII graphics (a checkerboard) in the tool's escape form.
        self.make_disk("top.d64", "top disk,t1", [("notes", b"Buy milk.\n"), ("prog", pattern(3000)),
                                                  ("art~a6~a6", b"art\n")])
        self.make_disk("sub/deep.d64", "deep")
        self.server = Server([self.dir])

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def tool_json(self, *args):
        result = run_tool(list(args), self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_listing_and_image_hold_what_the_tool_says(self):
        listing = self.server.get_json("/api/images")
        self.assertEqual([i["id"] for i in listing], ["sub/deep.d64", "top.d64"])
        for image in listing:
            info = self.tool_json("info", "--json", image["id"])
            bam = self.tool_json("bam", "--json", image["id"])
            self.assertEqual({k: image[k] for k in info}, info)
            self.assertEqual(image["disk_id"], bam["disk_id"])
            self.assertEqual(image["tracks"], len(bam["tracks"]))
            self.assertEqual(image["check"], "consistent")
            one = self.server.get_json("/api/images/" + segment(image["id"]))
            self.assertEqual(one["files"], self.tool_json("dir", "--json", image["id"]))
            self.assertEqual(one["listing"], run_tool(["ls", "--color=never", "--unicode", image["id"]],
                                                      self.dir).stdout.decode())
            self.assertEqual({k: v for k, v in one.items() if k not in ("files", "listing")},
                             {k: v for k, v in image.items() if k != "files"})
            catalog = self.tool_json("catalog", "--json", "--jobs=1", image["id"])
            self.assertEqual({("image" if k == "id" else k): v for k, v in one.items() if k != "listing"}, catalog)
            self.assertEqual(image["files"], len(catalog["files"]))
        self.assertEqual(listing[1]["disk_id"], "t1")
        plain = run_tool(["ls", "--color=never", "top.d64"], self.dir).stdout.decode()
        self.assertIn('"art~a6~a6"', plain)
        self.assertNotIn("art~a6~a6", self.server.get_json("/api/images/top.d64")["listing"])

    def test_a_forty_track_disk_has_forty_tracks_in_its_map(self):
        self.assertEqual(run_tool(["format", "--tracks=40", "wide.d64", "wide"], self.dir).returncode, 0)
        status, _, body = self.server.change("PUT", "/api/images/wide.d64/files/big", pattern(170000))
        self.assertEqual(status, 200, body)
        image = [i for i in self.server.get_json("/api/images") if i["id"] == "wide.d64"][0]
        bam = self.server.get_json("/api/images/wide.d64/bam")
        self.assertEqual((image["tracks"], len(bam["tracks"])), (40, 40))
        self.assertEqual(bam, self.tool_json("bam", "--json", "wide.d64"))
        held = [s for track in bam["tracks"] for s in track if s["owner"] == "big"]
        self.assertEqual(len(held), self.tool_json("dir", "--json", "wide.d64")[0]["blocks"])

    def test_bam_marks_owners_chains_and_system_sectors(self):
        bam = self.server.get_json("/api/images/top.d64/bam")
        self.assertEqual(bam, self.tool_json("bam", "--json", "top.d64"))
        self.assertEqual(len(bam["tracks"]), 35)
        sectors = [s for track in bam["tracks"] for s in track]
        self.assertEqual(len(sectors), 683)
        self.assertTrue(bam["tracks"][17][0]["system"] and bam["tracks"][17][1]["system"])
        files = {f["name"]: f["blocks"] for f in self.tool_json("dir", "--json", "top.d64")}
        for name, blocks in files.items():
            held = [s for s in sectors if s["owner"] == name]
            self.assertEqual(sorted(s["index"] for s in held), list(range(blocks)))
            self.assertTrue(all(s["used"] for s in held))
        used = sum(1 for s in sectors if s["used"])
        self.assertEqual(used, sum(files.values()) + 2)
        self.assertFalse(any(s["used"] and s["owner"] is None and not s["system"] for s in sectors))

    def test_changes_reach_the_image_file(self):
        data = pattern(5000, 3)
        status, _, body = self.server.change("PUT", "/api/images/top.d64/files/new%20one?type=seq", data)
        self.assertEqual(status, 200, body)
        self.assertEqual(run_tool(["cat", "top.d64", "new one"], self.dir).stdout, data)
        status, headers, body = self.server.request("GET", "/api/images/top.d64/files/new%20one")
        self.assertEqual((status, body), (200, data))
        self.assertEqual(headers["Content-Type"], "application/octet-stream")
        kinds = {f["name"]: (f["type"], f["locked"]) for f in self.tool_json("dir", "--json", "top.d64")}
        self.assertEqual(kinds["new one"], ("SEQ", False))
        for lock in ["true", "false"]:
            status, _, body = self.server.change("POST", "/api/images/top.d64/files/prog?lock=" + lock)
            self.assertEqual(status, 200, body)
            locked = [f["locked"] for f in self.tool_json("dir", "--json", "top.d64") if f["name"] == "prog"]
            self.assertEqual(locked, [lock == "true"])
        steps = [
            ("POST", "/api/images/top.d64/files/new%20one?rename=renamed"),
            ("DELETE", "/api/images/top.d64/files/notes"),
            ("POST", "/api/images/top.d64?relabel=other%20name,zz"),
            ("PUT", "/api/images/sub%2Ffresh.d64?label=fresh,f1"),
        ]
        for method, path in steps:
            status, _, body = self.server.change(method, path)
            self.assertEqual(status, 200, (path, body))
        names = [f["name"] for f in self.tool_json("dir", "--json", "top.d64")]
        self.assertEqual(sorted(names), ["art~a6~a6", "prog", "renamed"])
        self.assertEqual(self.tool_json("info", "--json", "top.d64")["name"], "other name")
        self.assertEqual(self.server.get_json("/api/images/top.d64")["disk_id"], "zz")
        fresh = self.server.get_json("/api/images/sub%2Ffresh.d64")
        self.assertEqual((fresh["name"], fresh["disk_id"], fresh["files"]), ("fresh", "f1", []))

    def test_errors_carry_the_tools_message(self):
        self.make_disk("full.d64", "full", [("big", pattern(160000))])
        self.make_disk("locked.d64", "locked", [("kept", b"keep me\n")])
        # The first entry's type byte (track 18 sector 1, byte 2) with the lock bit, as the 1541 sets it.
        with open(self.path("locked.d64"), "r+b") as f:
            f.seek(358 * 256 + 2)
            f.write(bytes([0xC2]))
        with open(self.path("top.d64"), "rb") as f:
            before = f.read()
        # (method, path, body, status, the tool's command for the same failure, its input)
        cases = [
            ("PUT", "/api/images/top.d64/files/a%3Ab", b"x", 400, ["put", "--as", "a:b", "top.d64", "-"], b"x"),
            ("PUT", "/api/images/top.d64/files/a%2Fb", b"x", 400, ["put", "--as", "a/b", "top.d64", "-"], b"x"),
            ("PUT", "/api/images/top.d64/files/" + "n" * 17, b"x", 400,
             ["put", "--as", "n" * 17, "top.d64", "-"], b"x"),
            ("PUT", "/api/images/top.d64/files/%24", b"x", 400, ["put", "--as", "$", "top.d64", "-"], b"x"),
            ("POST", "/api/images/top.d64?relabel=" + "l" * 17, None, 400, ["relabel", "top.d64", "l" * 17], None),
            ("POST", "/api/images/top.d64?relabel=x,abc", None, 400, ["relabel", "top.d64", "x,abc"], None),
            ("PUT", "/api/images/top.d64/files/typed?type=bad", b"x", 400,
             ["put", "--type=bad", "--as", "typed", "top.d64", "-"], b"x"),
            ("POST", "/api/images/top.d64/files/nothing?lock=true", None, 404, ["lock", "top.d64", "nothing"], None),
            ("GET", "/api/images/top.d64/files/nothing", None, 404, ["cat", "top.d64", "nothing"], None),
            ("DELETE", "/api/images/top.d64/files/nothing", None, 404, ["rm", "top.d64", "nothing"], None),
            ("POST", "/api/images/top.d64/files/notes?rename=prog", None, 409, ["mv", "top.d64", "notes", "prog"],
             None),
            ("PUT", "/api/images/top.d64?label=again", None, 409, ["format", "top.d64", "again"], None),
            ("DELETE", "/api/images/locked.d64/files/kept", None, 409, ["rm", "locked.d64", "kept"], None),
            ("PUT", "/api/images/locked.d64/files/kept", b"new", 409, ["put", "--as", "kept", "locked.d64", "-"],
             b"new"),
            ("PUT", "/api/images/full.d64/files/more", pattern(20000), 507, ["put", "--as", "more", "full.d64", "-"],
             pattern(20000)),
            ("PUT", "/api/images/top.d64/files/huge", pattern(200000), 507, ["put", "--as", "huge", "top.d64", "-"],
             pattern(200000)),
        ]
        for method, path, body, status, command, data in cases:
            with self.subTest(path=path):
                got, _, answer = self.server.change(method, path, body)
                self.assertEqual(got, status, answer)
                self.assertEqual(json.loads(answer), {"error": tool_message(command, self.dir, data)})
        self.assertEqual(self.read("top.d64"), before)

    def test_unknown_images_routes_and_methods(self):
        cases = [
            ("GET", "/api/images/nothing.d64", 404),
            ("GET", "/api/images/sub%2Fnothing.d64/bam", 404),
            ("GET", "/api/nothing", 404),
            ("GET", "/api/images/top.d64/other", 404),
            ("PATCH", "/api/images/top.d64/files/notes", 405),
            ("POST", "/api/images/top.d64/files/notes?lock=maybe", 400),
            ("GET", "/api/images/top.d64/files/%zz", 400),
        ]
        for method, path, status in cases:
            with self.subTest(path=path):
                got, _, answer = self.server.change(method, path)
                self.assertEqual(got, status, answer)
                self.assertIn("error", json.loads(answer))

    def test_an_image_locked_by_another_program_is_busy(self):
        with Server([self.dir], "--wait=0") as server, open(self.path("top.d64"), "r+b") as image:
            # The image lock's byte, held as a command that changes the disk holds it.
            fcntl.fcntl(image, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 1, 0))
            for method, path in [("GET", "/api/images/top.d64"), ("PUT", "/api/images/top.d64/files/x"),
                                 ("GET", "/api/images/top.d64/files/notes")]:
                status, _, answer = server.change(method, path, b"")
                self.assertEqual(status, 409, answer)
                self.assertIn("in use by another program", json.loads(answer)["error"])


class SafetyTest(ServeTestCase):
    def setUp(self):
        super().setUp()
        self.make_disk("disk.d64", "disk", [("notes", b"Buy milk.\n")])
        self.make_disk("served/inside.d64", "inside")
        self.server = Server([self.path("disk.d64"), self.path("served")])
        self.before = self.read("disk.d64")

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def test_only_the_servers_own_host_is_answered(self):
        port = self.server.port
        cases = [("127.0.0.1:%d" % port, 200), ("localhost:%d" % port, 200), ("evil.example:%d" % port, 403),
                 ("127.0.0.1:%d" % (port + 1), 403), ("127.0.0.1", 403), ("", 403), ("10.0.0.1:%d" % port, 403)]
        for host, status in cases:
            with self.subTest(host=host):
                got, _, _ = self.server.request("GET", "/api/images", host=host)
                self.assertEqual(got, status)

    def test_a_change_needs_the_token_and_the_pages_origin(self):
        own = self.server.origin
        cases = [
            ({}, None, 403),
            ({}, "wrong-token", 403),
            ({}, TOKEN[:-1], 403),
            ({"Origin": "http://evil.example"}, TOKEN, 403),
            ({"Origin": "null"}, TOKEN, 403),
            ({"Origin": own}, TOKEN, 200),
            ({}, TOKEN, 200),
        ]
        for headers, token, status in cases:
            with self.subTest(headers=headers, token=token):
                got, _, answer = self.server.request("PUT", "/api/images/disk.d64/files/t", b"data", headers,
                                                     token=token)
                self.assertEqual(got, status, answer)
                if status == 403:
                    self.assertEqual(self.read("disk.d64"), self.before)

    def test_no_part_of_a_request_becomes_a_host_path(self):
        # The folder "served" is served; the test's folder around it is not.
        cases = [("GET", "/api/images/..%2Fdisk.d64", 404),
                 ("GET", "/api/images/" + segment(self.path("disk.d64")), 404),
                 ("GET", "/api/images/" + segment(self.path("served/inside.d64")), 404),
                 ("PUT", "/api/images/..%2Fescaped.d64?label=x", 400),
                 ("PUT", "/api/images/" + segment(self.path("escaped.d64")) + "?label=x", 400),
                 ("PUT", "/api/images/disk.d64/files/..%2F..%2Fescaped", 400),
                 ("GET", "/../../../etc/passwd", 404)]
        for method, path, status in cases:
            with self.subTest(path=path):
                got, _, answer = self.server.change(method, path, b"x")
                self.assertEqual(got, status, answer)
        self.assertEqual(sorted(os.listdir(self.dir)), ["disk.d64", "served"])
        self.assertEqual(os.listdir(self.path("served")), ["inside.d64"])
        self.assertEqual(self.read("disk.d64"), self.before)

    def test_an_oversized_upload_is_refused_unread(self):
        status, _, answer = self.server.change("PUT", "/api/images/disk.d64/files/big", pattern(256 * 1024 + 1))
        self.assertEqual(status, 413, answer)
        status, _, _ = self.server.change("PUT", "/api/images/disk.d64/files/big", pattern(256 * 1024))
        self.assertEqual(status, 507)
        self.assertEqual(self.read("disk.d64"), self.before)

    def test_read_only_refuses_every_change_with_the_tools_message(self):
        with Server([self.path("disk.d64"), self.path("served")], "--read-only") as server:
            cases = [
                ("PUT", "/api/images/disk.d64/files/new", b"x", ["put", "--read-only", "--as", "new", "disk.d64", "-"]),
                ("DELETE", "/api/images/disk.d64/files/notes", None, ["rm", "--read-only", "disk.d64", "notes"]),
                ("POST", "/api/images/disk.d64/files/notes?rename=n2", None,
                 ["mv", "--read-only", "disk.d64", "notes", "n2"]),
                ("POST", "/api/images/disk.d64?relabel=other", None, ["relabel", "--read-only", "disk.d64", "other"]),
            ]
            for method, path, body, command in cases:
                with self.subTest(path=path):
                    status, _, answer = server.change(method, path, body)
                    self.assertEqual(status, 403, answer)
                    self.assertEqual(json.loads(answer)["error"], tool_message(command, self.dir, body))
            self.assertEqual([i["state"] for i in server.get_json("/api/images")], ["write-protected"] * 2)
        self.assertEqual(self.read("disk.d64"), self.before)

    def test_a_stalled_client_is_cut_off(self):
        with socket.create_connection(("127.0.0.1", self.server.port)) as s:
            s.sendall(b"GET /api/images HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.server.port)
            s.settimeout(25)
            # The server closes the connection: recv returns nothing, or the reset.
            try:
                self.assertEqual(s.recv(4096), b"")
            except ConnectionResetError:
                pass

    def test_sixty_four_connections_are_served_at_once(self):
        sockets = [socket.create_connection(("127.0.0.1", self.server.port)) for _ in range(64)]
        try:
            request = b"GET /api/images/disk.d64/files/notes HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
            for s in sockets:
                s.sendall(request % self.server.port)
            for s in sockets:
                s.settimeout(60)
                answer = b""
                while chunk := s.recv(65536):
                    answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:100])
                self.assertTrue(answer.endswith(b"Buy milk.\n"))
        finally:
            for s in sockets:
                s.close()


if __name__ == "__main__":
    unittest.main()
