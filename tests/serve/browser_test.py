"""The page of `tarnex serve` in a real browser (headless Chromium through
Selenium): it lists the images, takes a file through its own upload control,
shows it in the listing and the BAM picture, downloads it byte for byte, and
shows the tool's refusal when the disk is full."""

import os
import shutil
import sys
import tempfile
import unittest

from serve_support import Server, ServeTestCase, pattern, run_tool, tool_message

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    SELENIUM = True
except ImportError:
    SELENIUM = False

# What CTest reports as a skip.
SKIPPED = 77


class PageTest(ServeTestCase):
    def setUp(self):
        super().setUp()
        self.make_disk("disks/work.d64", "work disk,wd", [("notes", b"Buy milk.\n")])
        self.make_disk("disks/full.d64", "full", [("big", pattern(165000, 1))])
        self.server = Server([self.path("disks")])
        self.downloads = tempfile.mkdtemp(prefix="tarnex-downloads-")
        options = Options()
        options.binary_location = CHROMIUM
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1400,900"]:
            options.add_argument(argument)
        self.browser = webdriver.Chrome(service=Service(DRIVER), options=options)
        self.browser.execute_cdp_cmd("Browser.setDownloadBehavior",
                                     {"behavior": "allow", "downloadPath": self.downloads})

    def tearDown(self):
        self.browser.quit()
        self.server.stop()
        shutil.rmtree(self.downloads, ignore_errors=True)
        super().tearDown()

    def wait(self, condition):
        # Waits for what the page shows, not for a time; the page draws its
        # tables anew after each answer, so an element may go meanwhile.
        return WebDriverWait(self.browser, 30, poll_frequency=0.05,
                             ignored_exceptions=[StaleElementReferenceException]).until(lambda _: condition())

    def css(self, selector):
        return self.browser.find_elements(By.CSS_SELECTOR, selector)

    def open_image(self, image_id):
        row = self.wait(lambda: [r for r in self.css("#images tbody tr") if r.get_attribute("data-id") == image_id])
        row[0].click()
        self.wait(lambda: self.css("#disk-title")[0].text.startswith(image_id) and self.css("#bam .cell"))

    def upload(self, path, name):
        self.css("#upload-file")[0].send_keys(path)
        self.assertEqual(self.css("#upload-name")[0].get_attribute("value"), os.path.basename(path))
        field = self.css("#upload-name")[0]
        field.clear()
        field.send_keys(name)
        self.css("#upload button")[0].click()

    def test_upload_listing_bam_download_and_refusal(self):
        self.browser.get(self.server.address)
        ids = self.wait(lambda: [r.get_attribute("data-id") for r in self.css("#images tbody tr")])
        self.assertEqual(ids, ["full.d64", "work.d64"])
        self.open_image("work.d64")

        data = pattern(3000, 9)
        source = self.path("program.prg")
        with open(source, "wb") as f:
            f.write(data)
        self.upload(source, "program")
        blocks = self.wait(lambda: [int(r.find_elements(By.TAG_NAME, "td")[1].text) for r in self.css("#files tbody tr")
                                    if r.get_attribute("data-name") == "program"])[0]
        self.assertIn('"program"', self.css("#listing")[0].text)
        self.assertEqual(run_tool(["cat", "disks/work.d64", "program"], self.dir).stdout, data)

        # Its sectors in the picture: as many as its blocks, its chain in order.
        self.assertEqual(blocks, 12)
        cells = [c for c in self.css("#bam .cell") if c.get_attribute("data-owner") == "program"]
        self.assertEqual(sorted(int(c.get_attribute("data-index")) for c in cells), list(range(blocks)))

        self.css('#files tbody tr[data-name="program"] a.download')[0].click()
        target = os.path.join(self.downloads, "program")
        self.wait(lambda: os.path.exists(target) and not any(n.endswith(".crdownload")
                                                              for n in os.listdir(self.downloads)))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), data)

        self.open_image("full.d64")
        big = pattern(20000, 4)
        source = self.path("big.seq")
        with open(source, "wb") as f:
            f.write(big)
        before = self.read("disks/full.d64")
        self.upload(source, "more")
        expected = tool_message(["put", "--as", "more", "disks/full.d64", "-"], self.dir, big)
        # A failure is shown without the "done" mark that the last upload's
        # success message still carries while this one is under way.
        message = self.wait(lambda: [m for m in self.css("#message")
                                     if m.is_displayed() and m.text and m.get_attribute("class") != "done"])
        self.assertEqual(message[0].text, expected)
        self.assertIn("disk full", expected)
        self.assertEqual(self.read("disks/full.d64"), before)


if __name__ == "__main__":
    if not (CHROMIUM and DRIVER and SELENIUM):
        missing = [name for name, there in [("chromium", CHROMIUM), ("chromedriver (chromium-driver)", DRIVER),
                                            ("python3-selenium", SELENIUM)] if not there]
        print("skipped: the browser test needs " + ", ".join(missing) + " (scripts/install-deps installs them)")
        sys.exit(SKIPPED)
    unittest.main()
