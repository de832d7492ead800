#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The line's page in a real browser.

Starts the built `tervane-record serve` on a free loopback port with a
temporary SQLite store, posts records and station states to it over HTTP as
stations do, and opens the page in headless Chromium (Debian's chromium and
chromium-driver, driven by python3-selenium). Ends with the line
"N passed, N failed"; exits non-zero when a test failed.

    tests/browser/line_page_test.py --record build/debug/src/record/tervane-record \
        [--screenshot docs/images/line-page.png] [--large 200000]
"""

import argparse
import datetime
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import uuid

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

OPTIONS = None
TOKEN = "browser-test-token-7d41"
TITLE = "tervane · the line"
HOSTILE_STATION = "<img src=x onerror=document.title='pwned'>"
HOSTILE_SLOT = "</script><script>alert(1)</script>"
HOSTILE_MESSAGE = "<b id=injected>bold</b><img src=x onerror=alert(2)>"
HOSTILE_BRIDGE = "i2c:\"><svg onload=alert(3)>"


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


def iso(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


def board_line(station, board, ended, passed, code=None, message=None, firmware="1.5.0.2", seq=1):
    """One board's record line as tervane-gang writes it."""
    total_ms = 4200 + (seq * 37) % 900
    if code is None:
        code = 0 if passed else -126
    if message is None:
        message = "Success." if passed else "ERROR: Verify failed."
    return {
        "id": str(uuid.uuid4()), "station": station, "board": board, "seq": seq,
        "started": iso(ended - datetime.timedelta(milliseconds=total_ms)), "ended": iso(ended),
        "bridge": "i2c:usb=1-2.%s" % board[-1], "pass": passed, "code": code, "message": message,
        "firmwareVersion": firmware if passed else None, "partition": 1 if passed else None,
        "totalMs": total_ms, "image": "dsp-%s.sfs" % firmware, "imageSize": 97 * 256,
        "imageSha256": "5f" * 32, "toolVersion": "1.1.0", "log": "gang-logs/%s-%d.log" % (board, seq),
    }


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Collector:
    """A tervane-record serve of its own, on a temporary SQLite store."""

    def __init__(self, folder, name):
        self.folder = folder
        self.db = os.path.join(folder, name + ".db")
        self.token_file = os.path.join(folder, "token")
        with open(self.token_file, "w") as out:
            out.write(TOKEN + "\n")
        self.log = open(os.path.join(folder, name + ".log"), "wb")
        self.process = None
        self.origin = None

    def import_lines(self, lines):
        path = os.path.join(self.folder, "import.jsonl")
        with open(path, "w") as out:
            for line in lines:
                out.write(json.dumps(line) + "\n")
        done = subprocess.run([OPTIONS.record, "import", "--db", "sqlite:" + self.db, path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise RuntimeError("tervane-record import: " + done.stderr)

    def start(self):
        for _ in range(5):
            port = free_port()
            self.process = subprocess.Popen(
                [OPTIONS.record, "serve", "--listen", "127.0.0.1:%d" % port, "--db", "sqlite:" + self.db,
                 "--token-file", self.token_file], stdout=self.log, stderr=self.log)
            self.origin = "http://127.0.0.1:%d" % port
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    with urllib.request.urlopen(self.origin + "/healthz", timeout=2) as answer:
                        if answer.status == 200:
                            return
                except OSError:
                    time.sleep(0.1)
            self.stop()  # another program took the port first, or the server is slow: once more
        raise RuntimeError("tervane-record serve did not start; see " + self.log.name)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def request(self, method, path, body=None, content_type=None):
        data = body.encode() if isinstance(body, str) else body
        request = urllib.request.Request(self.origin + path, data=data, method=method)
        if data is not None:
            request.add_header("Authorization", "Bearer " + TOKEN)
            request.add_header("Content-Type", content_type)
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.status, answer.read().decode()

    def post_records(self, lines):
        status, text = self.request("POST", "/api/v1/records", "".join(json.dumps(line) + "\n" for line in lines),
                                    "application/x-ndjson")
        assert status == 200, text
        return json.loads(text)

    def post_state(self, station, slots):
        path = "/api/v1/stations/%s/state" % urllib.parse.quote(station, safe="")
        status, _ = self.request("POST", path, json.dumps({"slots": slots}), "application/json")
        assert status == 204

    def get_json(self, path, **params):
        query = urllib.parse.urlencode({k: v for k, v in params.items() if v is not None})
        return json.loads(self.request("GET", path + ("?" + query if query else ""))[1])

    def get_lines(self, path, **params):
        query = urllib.parse.urlencode(params)
        text = self.request("GET", path + ("?" + query if query else ""))[1]
        return [json.loads(line) for line in text.splitlines() if line.strip()]


def slot_state(board, state, step="", boards=0, passed=0, bridge=None):
    return {"board": board, "bridge": bridge or "i2c:usb=1-2.%s" % board[-1], "state": state, "step": step,
            "boards": boards, "passed": passed, "failed": boards - passed}


def line_history(now):
    """A month of three stations of four slots each, most boards passing."""
    rng = random.Random(35)
    lines = []
    failures = [(-126, "ERROR: Verify failed."), (-119, "ERROR: I2C error."), (None, "timed out after 30.0 s")]
    for hours_ago in range(30 * 24, 0, -3):
        moment = now - datetime.timedelta(hours=hours_ago, minutes=rng.randint(0, 170))
        for station in ("line1-st1", "line1-st2", "line1-st3"):
            for slot in ("s1", "s2", "s3", "s4"):
                if rng.random() < 0.35:
                    continue
                passed = rng.random() < (0.93 if slot != "s3" else 0.8)
                code, message = (None, None) if passed else rng.choice(failures)
                firmware = "1.5.0.2" if hours_ago < 12 * 24 else "1.4.0.7"
                line = board_line(station, slot, moment, passed, code, message, firmware, seq=hours_ago)
                if not passed and code is None:
                    line["code"] = None
                    line["timedOut"] = True
                lines.append(line)
    # Today's boards, so that every station has a yield today.
    for index in range(1, 13):
        for station in ("line1-st1", "line1-st2", "line1-st3"):
            moment = now - datetime.timedelta(seconds=30 * index + len(station))
            if moment.date() == now.date():
                lines.append(board_line(station, "s%d" % (index % 4 + 1), moment, index % 6 != 0, seq=index))
    return lines


def new_browser():
    options = Options()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1400,1000", "--disable-background-networking", "--no-first-run",
                     "--disable-extensions"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                            options=options)


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("not within %.1f s: %s" % (timeout, what))
        time.sleep(0.05)


class LinePage(unittest.TestCase):
    """One collector with a month of a line's records, one browser on its page."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tervane-browser-")
        cls.collector = Collector(cls.folder, "line")
        cls.collector.start()
        cls.now = utc_now()
        history = line_history(cls.now)
        for start in range(0, len(history), 500):
            cls.collector.post_records(history[start:start + 500])
        cls.collector.post_state("line1-st1", [
            slot_state("s1", "updating", "pages 48/97", 10, 9), slot_state("s2", "pass", "", 11, 11),
            slot_state("s3", "fail", "", 9, 6), slot_state("s4", "waiting", "", 10, 10)])
        cls.collector.post_state("line1-st2", [
            slot_state("s1", "waiting", "", 4, 4), slot_state("s2", "updating", "erase", 5, 5),
            slot_state("s3", "gone", "", 3, 2), slot_state("s4", "pass", "", 6, 6)])
        cls.browser = new_browser()
        cls.browser.get(cls.collector.origin + "/")
        wait_until(lambda: cls.polls() >= 1, 10, "the page's first poll")

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.collector.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def polls(cls):
        return int(cls.browser.execute_script("return document.body.dataset.updated || 0"))

    @classmethod
    def wait_for_fresh_poll(cls, timeout=10):
        """Waits until the page has finished a poll that began after now."""
        begun = cls.polls() + 1
        wait_until(lambda: cls.polls() > begun, timeout, "the page finished a poll")

    # The page redraws a part when its data changes, so the tests read it in
    # one script each time rather than holding on to its elements.
    def cells(self, selector):
        return self.browser.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((row) => [...row.cells].map((c) => c.textContent))",
            selector)

    def attributes(self, selector, name):
        return self.browser.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((node) => node.getAttribute(arguments[1]))",
            selector, name)

    def stations(self):
        """Each station's card: its numbers, its slots and whether it is marked silent."""
        return self.browser.execute_script("""
            const stations = {};
            for (const card of document.querySelectorAll("article.station")) {
              const text = (selector) => card.querySelector(selector)?.textContent;
              const slots = {};
              for (const row of card.querySelectorAll("tr.slot")) {
                slots[row.querySelector(".slot-name").textContent] = {
                  state: row.querySelector(".badge").textContent, step: row.querySelector(".slot-step").textContent,
                  bridge: row.querySelector(".slot-bridge").textContent };
              }
              stations[text(".station-name")] = { boards: text(".boards-today"), yield: text(".yield-today"),
                silent: card.classList.contains("silent"), slots };
            }
            return stations;""")

    def choose(self, select, value):
        self.browser.find_element(By.CSS_SELECTOR, "%s option[value='%s']" % (select, value)).click()

    def test_numbers_match_the_api(self):
        # A fresh page: its first poll asks every question at once.
        self.browser.get(self.collector.origin + "/")
        wait_until(lambda: self.polls() >= 1, 10, "the page's first poll")
        stations = self.stations()
        today = iso(self.now.replace(hour=0, minute=0, second=0, microsecond=0))
        by_station = self.collector.get_json("/api/v1/yield", by="station", **{"from": today})
        self.assertEqual({row["key"] for row in by_station}, {"line1-st1", "line1-st2", "line1-st3"})
        for row in by_station:
            self.assertEqual(stations[row["key"]]["boards"], str(row["boards"]), row["key"])
            self.assertEqual(stations[row["key"]]["yield"], "%.1f%%" % row["yield"], row["key"])

        month = self.browser.execute_script(
            "return new Date(Math.floor(Date.now() / 86400000) * 86400000 - 29 * 86400000).toISOString()")
        failures = self.collector.get_json("/api/v1/failures", **{"from": month})
        self.assertGreaterEqual(len(failures), 3)
        self.assertEqual([row[:3] for row in self.cells("#failures tbody tr")],
                         [["–" if row["code"] is None else str(row["code"]), row["message"], str(row["boards"])]
                          for row in failures])

        firmware = self.collector.get_json("/api/v1/yield", by="firmware", **{"from": month})
        self.assertEqual(self.cells("#firmware tbody tr"),
                         [[row["key"] or "(none read)", str(row["passed"])] for row in firmware if row["passed"] > 0])

        for plot, by, start in (("#yield-day", "day", month), ("#yield-hour", "hour", iso(
                self.now.replace(minute=0, second=0, microsecond=0) - datetime.timedelta(hours=23)))):
            expected = {row["key"] for row in self.collector.get_json("/api/v1/yield", by=by, **{"from": start})}
            self.assertTrue(expected)
            self.assertEqual(set(self.attributes(plot + " rect.bar", "data-key")), expected, plot)

        newest = self.collector.get_lines("/api/v1/records", limit=100)
        self.assertEqual(self.attributes("#records tbody tr.record", "data-id"), [line["id"] for line in newest])

        # The live slots as posted, PASS and FAIL held; the step only while updating.
        slots = stations["line1-st1"]["slots"]
        self.assertEqual([slots[name]["state"] for name in ("s1", "s2", "s3", "s4")],
                         ["updating", "PASS", "FAIL", "waiting"])
        self.assertEqual(slots["s1"]["step"], "pages 48/97")
        self.assertEqual(stations["line1-st2"]["slots"]["s3"]["state"], "gone")
        self.assertFalse(stations["line1-st1"]["silent"])

    def test_filters_and_a_records_fields(self):
        browser = self.browser
        self.addCleanup(self.choose, "#filter-pass", "")
        self.addCleanup(self.choose, "#filter-station", "")
        self.choose("#filter-station", "line1-st2")
        self.choose("#filter-pass", "false")
        expected = self.collector.get_lines("/api/v1/records", station="line1-st2", limit=100, **{"pass": "false"})
        self.assertTrue(expected)
        wait_until(lambda: self.attributes("#records tbody tr.record", "data-id") ==
                   [line["id"] for line in expected], 5, "the filtered records")
        browser.find_element(By.CSS_SELECTOR, "#records tbody tr.record").click()
        fields = dict(zip([term.text for term in browser.find_elements(By.CSS_SELECTOR, "#record-fields dt")],
                          [value.text for value in browser.find_elements(By.CSS_SELECTOR, "#record-fields dd")]))
        self.assertEqual(fields["id"], expected[0]["id"])
        self.assertEqual(fields["imageSha256"], expected[0]["imageSha256"])
        self.assertEqual(fields["pass"], "false")
        browser.find_element(By.ID, "record-close").click()

    def test_a_new_record_and_state_arrive_without_a_reload(self):
        browser = self.browser
        browser.execute_script("window.tervaneSamePage = true")
        record = board_line("line2-st9", "s7", utc_now(), False, -119, "ERROR: I2C error.")
        posted = time.monotonic()
        self.collector.post_records([record])
        self.collector.post_state("line1-st2", [slot_state("s1", "updating", "pages 12/97", 5, 4)])
        wait_until(lambda: record["id"] in self.attributes("#records tbody tr.record", "data-id"),
                   5 - (time.monotonic() - posted), "the new record in the table")
        wait_until(lambda: self.stations().get("line2-st9", {}).get("boards") == "1",
                   5 - (time.monotonic() - posted), "the new station's board today")
        wait_until(lambda: self.stations()["line1-st2"]["slots"].get("s1", {}).get("step") == "pages 12/97",
                   5 - (time.monotonic() - posted), "the new state's step")
        self.assertTrue(browser.execute_script("return window.tervaneSamePage === true"))

    def test_hostile_text_is_only_text(self):
        browser = self.browser
        record = board_line(HOSTILE_STATION, "s1", utc_now(), False, -119, HOSTILE_MESSAGE)
        self.collector.post_records([record])
        self.collector.post_state(HOSTILE_STATION, [slot_state(HOSTILE_SLOT, "updating", HOSTILE_MESSAGE[:100],
                                                               bridge=HOSTILE_BRIDGE)])
        wait_until(lambda: HOSTILE_STATION in self.stations(), 5, "the hostile station's card")
        self.assertEqual(self.stations()[HOSTILE_STATION]["slots"],
                         {HOSTILE_SLOT: {"state": "updating", "step": HOSTILE_MESSAGE[:100], "bridge": HOSTILE_BRIDGE}})
        wait_until(lambda: record["id"] in self.attributes("#records tbody tr.record", "data-id"), 5,
                   "the hostile record")
        self.assertIn(HOSTILE_MESSAGE, self.cells("#records tbody tr.record")[0])
        browser.find_element(By.CSS_SELECTOR, "#records tbody tr.record[data-id='%s']" % record["id"]).click()
        self.assertIn(HOSTILE_MESSAGE, browser.find_element(By.ID, "record-fields").text)
        browser.find_element(By.ID, "record-close").click()
        self.wait_for_fresh_poll()
        self.assertEqual(browser.title, TITLE)
        counts = browser.execute_script(
            "return [document.images.length, document.querySelectorAll('#injected, b, script:not([src])').length,"
            " document.scripts.length, document.querySelectorAll('svg:not(.plot)').length]")
        self.assertEqual(counts, [0, 0, 1, 0])
        with self.assertRaises(NoAlertPresentException):
            browser.switch_to.alert.text

    def test_nothing_from_another_origin(self):
        # Runs last, after every other test has used the page.
        urls = []
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        self.assertTrue(any(url.startswith(self.collector.origin + "/api/v1/") for url in urls))
        self.assertEqual([url for url in urls if not url.startswith(self.collector.origin + "/")], [])
        resources = self.browser.execute_script(
            "return performance.getEntriesByType('resource').map((entry) => entry.name)")
        self.assertEqual([url for url in resources if not url.startswith(self.collector.origin + "/")], [])
        # Nothing the page did was refused by its policy or failed in its script.
        errors = [entry["message"] for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_screenshot(self):
        if not OPTIONS.screenshot:
            self.skipTest("no --screenshot")
        browser = self.browser
        browser.set_window_size(1400, 1500)
        self.wait_for_fresh_poll()
        browser.save_screenshot(OPTIONS.screenshot)
        browser.set_window_size(1400, 1000)


class LargeRecord(unittest.TestCase):
    """The page over a store of many records shows the line within 2 s."""

    def test_shows_the_line_within_two_seconds(self):
        if not OPTIONS.large:
            self.skipTest("no --large")
        folder = tempfile.mkdtemp(prefix="tervane-browser-large-")
        collector = Collector(folder, "large")
        browser = None
        try:
            now = utc_now()
            rng = random.Random(200)
            spread = 30 * 24 * 3600 * 1000
            lines = [board_line("line%d-st%d" % (i % 3 + 1, i % 8 + 1), "s%d" % (i % 16 + 1),
                                now - datetime.timedelta(milliseconds=rng.randrange(spread)), rng.random() < 0.9,
                                seq=i + 1) for i in range(OPTIONS.large)]
            collector.import_lines(lines)
            collector.start()
            collector.post_state("line1-st1", [slot_state("s%d" % i, "waiting") for i in range(1, 17)])
            browser = new_browser()
            browser.get(collector.origin + "/favicon.svg")  # the browser itself started and warmed
            started = time.monotonic()
            browser.get(collector.origin + "/")
            wait_until(lambda: browser.find_elements(By.CSS_SELECTOR, "article.station tr.slot") and
                       browser.find_elements(By.CSS_SELECTOR, "#records tbody tr.record") and
                       int(browser.execute_script("return document.body.dataset.updated || 0")) >= 1,
                       10, "the line shown")
            elapsed = time.monotonic() - started
            print("  %d records: the line shown in %.2f s" % (OPTIONS.large, elapsed), file=sys.stderr)
            self.assertLess(elapsed, 2.0)
        finally:
            if browser:
                browser.quit()
            collector.stop()
            shutil.rmtree(folder, ignore_errors=True)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", required=True, help="the tervane-record program")
    parser.add_argument("--screenshot", help="where to save a picture of the page")
    parser.add_argument("--large", type=int, default=0,
                        help="also time the page over a store of this many records (200000 for the mark)")
    OPTIONS = parser.parse_args()
    # In this order: the picture before the hostile names join the line, the
    # origins after every other test has used the page.
    suite = unittest.TestSuite([LinePage(name) for name in (
        "test_screenshot", "test_numbers_match_the_api", "test_filters_and_a_records_fields",
        "test_a_new_record_and_state_arrive_without_a_reload", "test_hostile_text_is_only_text",
        "test_nothing_from_another_origin")])
    suite.addTest(LargeRecord("test_shows_the_line_within_two_seconds"))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors)
    # A class whose setting up failed ran none of its tests: only its error counts.
    passed = max(result.testsRun - failed - len(result.skipped), 0)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
