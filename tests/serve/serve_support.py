"""Starting `tarnex serve` for a test and speaking HTTP to it on loopback."""

import http.client
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

TOOL = os.environ.get("TARNEX_TOOL", "tarnex")
TOKEN = "test-token-0123456789"


def run_tool(args, cwd, data=None):
    """The tool itself, for what a test compares the server's answers with."""
    return subprocess.run([TOOL, *args], cwd=cwd, input=data or b"", capture_output=True, timeout=60)


def tool_message(args, cwd, data=None):
    """What the tool says when the command fails, after "tarnex: COMMAND: "."""
    result = run_tool(args, cwd, data)
    assert result.returncode != 0, (args, result)
    # The failure is its last line of that form (wrong usage adds a hint after it).
    prefix = "tarnex: " + args[0] + ": "
    lines = [line for line in result.stderr.decode().splitlines() if line.startswith(prefix)]
    assert lines, result.stderr
    return lines[-1][len(prefix):]


class Server:
    """A running `tarnex serve`, stopped by stop() or at the end of a with block."""

    def __init__(self, paths, *options, cwd=None):
        self.process = subprocess.Popen(
            [TOOL, "serve", "--port", "0", "--token", TOKEN, *options, *paths],
            cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The first line is the page's address, printed once the server listens.
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address.startswith("http://"):
            self.process.kill()
            raise RuntimeError("serve did not start: " + self.process.stderr.read().decode())
        hostport = self.address[len("http://"):].split("/")[0]
        self.host, port = hostport.rsplit(":", 1)
        self.port = int(port)
        self.origin = "http://" + hostport

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=30)
        errors = self.process.stderr.read().decode(errors="replace")
        self.process.stdout.close()
        self.process.stderr.close()
        # SIGTERM ends the server cleanly; anything else (a sanitizer's report
        # among them) is a fault.
        if status != 0:
            raise AssertionError("serve ended with status %d: %s" % (status, errors))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def request(self, method, path, body=None, headers=None, host=None, token=None):
        """(status, headers, body bytes). host None: the server's own."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if host != "":
            connection.putheader("Host", host or "%s:%d" % (self.host, self.port))
        if token:
            connection.putheader("X-Tarnex-Token", token)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), data

    def get_json(self, path):
        status, _, data = self.request("GET", path)
        assert status == 200, (path, status, data)
        return json.loads(data)

    def change(self, method, path, body=None, headers=None):
        """A change as the page makes it: with the token."""
        return self.request(method, path, body, headers, token=TOKEN)


class ServeTestCase(unittest.TestCase):
    """Each test in a folder of its own, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnex-serve-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def make_disk(self, name, label, files=()):
        """A disk made by the tool, with (disk name, bytes) files."""
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        result = run_tool(["format", name, label], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        for file_name, data in files:
            result = run_tool(["put", "--as", file_name, name, "-"], self.dir, data)
            self.assertEqual(result.returncode, 0, result.stderr)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def pattern(size, seed=0):
    """Bytes that do not repeat every sector."""
    return bytes((i * 7 + seed + i // 251) & 0xFF for i in range(size))
