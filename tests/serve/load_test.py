"""Load on loopback, bounded in count and time: 50 readers of one image at once
while writers change several others. Nothing a writer was told is done may be
lost, and no answer may show a disk half changed."""

import json
import threading
import unittest

from serve_support import Server, ServeTestCase, pattern, run_tool

READERS = 50
WRITERS = 4
PUTS = 6      # files each writer puts, one request each
WATCHES = 4  # reads of each written image while it changes


def content(writer, n):
    return pattern(500 + 700 * n, writer * 16 + n)


class LoadTest(ServeTestCase):
    def test_readers_and_writers_at_once(self):
        files = [("one", pattern(4000, 1)), ("two", pattern(9000, 2)), ("three", b"3\n")]
        self.make_disk("read.d64", "read", files)
        for w in range(WRITERS):
            self.make_disk("w%d.d64" % w, "written %d" % w)
        expected_image = json.loads(run_tool(["dir", "--json", "read.d64"], self.dir).stdout)
        failures = []
        start = threading.Barrier(READERS + WRITERS * 2)

        def guarded(work):
            def run(*args):
                try:
                    work(*args)
                except Exception as e:  # every thread's failure is reported at the end
                    failures.append(repr(e))
            return run

        with Server([self.dir]) as server:
            @guarded
            def reader(r):
                start.wait()
                image = server.get_json("/api/images/read.d64")
                if image["files"] != expected_image:
                    failures.append("reader %d saw %r" % (r, image["files"]))
                name, data = files[r % len(files)]
                status, _, body = server.request("GET", "/api/images/read.d64/files/" + name)
                if (status, body) != (200, data):
                    failures.append("reader %d read %s: %d, %d bytes" % (r, name, status, len(body)))

            @guarded
            def writer(w):
                start.wait()
                for n in range(PUTS):
                    status, _, body = server.change("PUT", "/api/images/w%d.d64/files/f%d" % (w, n), content(w, n))
                    if status != 200:
                        failures.append("writer %d put f%d: %d %s" % (w, n, status, body))

            @guarded
            def watcher(w):
                # A written image as it is at one moment: the files put so far,
                # in order and whole, and the counts to match.
                start.wait()
                for _ in range(WATCHES):
                    image = server.get_json("/api/images/w%d.d64" % w)
                    names = [f["name"] for f in image["files"]]
                    whole = names == ["f%d" % n for n in range(len(names))] and all(
                        f["bytes"] == len(content(w, n)) for n, f in enumerate(image["files"]))
                    counted = image["used"] == 19 + sum(f["blocks"] for f in image["files"])
                    if not (whole and counted and image["check"] == "consistent"):
                        failures.append("watcher %d saw %r" % (w, image))

            threads = [threading.Thread(target=reader, args=(r,)) for r in range(READERS)]
            threads += [threading.Thread(target=writer, args=(w,)) for w in range(WRITERS)]
            threads += [threading.Thread(target=watcher, args=(w,)) for w in range(WRITERS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(timeout=300)
            self.assertFalse(any(t.is_alive() for t in threads), "requests still running")
        self.assertEqual(failures, [])
        for w in range(WRITERS):
            listing = json.loads(run_tool(["dir", "--json", "w%d.d64" % w], self.dir).stdout)
            self.assertEqual([f["name"] for f in listing], ["f%d" % n for n in range(PUTS)])
            for n in range(PUTS):
                got = run_tool(["cat", "w%d.d64" % w, "f%d" % n], self.dir).stdout
                self.assertEqual(got, content(w, n))
            self.assertEqual(run_tool(["check", "w%d.d64" % w], self.dir).returncode, 0)


if __name__ == "__main__":
    unittest.main()
