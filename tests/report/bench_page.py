#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""How fast the report page of morvalen-synth opens in headless Chromium, and what it holds in
memory: a benchmark run by hand, not a test.

bench_page.py MORVALEN_SYNTH EXAMPLES_DIR WORK_DIR [CASE...]

CASE is one of examples, fir5000, fir200000, taps200000 (all by default):
  examples    the bundled examples
  fir5000     5,000 FIR instances (the FIR examples, renamed)
  fir200000   200,000 FIR instances
  taps200000  one FIR filter of 200,000 taps, its row opened
For each it writes the page with morvalen-synth (a synthesis run in WORK_DIR/CASE), opens it in a
fresh headless Chromium and prints: the page's size; the time from the start of the navigation
to the first frame after the summary and the table are drawn; for taps200000 the time from the
click on its row to the first frame after its charts are drawn; the time a sort of the table by
its design column takes to the next frame; then the JavaScript heap in use, the
proportional set size (PSS) of the page's renderer process and of all Chromium's processes."""
import glob
import json
import math
import os
import shutil
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

FIRST_FRAME = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => setTimeout(() => done(performance.now())));
"""
SORT = """
const done = arguments[arguments.length - 1];
const start = performance.now();
document.querySelector("button[data-sort='design']").click();
requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));
"""
OPEN_ROW = """
const done = arguments[arguments.length - 1];
const link = document.querySelector('#instances a.open');
if (!link) return done(null); // a page that draws every row as it opens
if (link.getAttribute('aria-expanded') === 'true') link.click(); // a page of one row opens it
const start = performance.now();
link.click();
requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));
"""


def instances_of(paths):
    instances = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            content = json.load(f)
        instances += content if isinstance(content, list) else [content]
    return instances


def fir_instances(examples, count):
    firs = instances_of(sorted(glob.glob(os.path.join(examples, "fir_*.json"))))
    return [dict(firs[i % len(firs)], instance_name=f"bench::fir{i}") for i in range(count)]


def long_filter(taps):
    """A windowed-sinc low-pass filter of `taps` integer taps, cut off at a tenth of the rate."""
    middle = (taps - 1) / 2
    def tap(k):
        x = k - middle
        sinc = 1.0 if x == 0 else math.sin(0.2 * math.pi * x) / (0.2 * math.pi * x)
        return round(16384 * sinc * (0.54 - 0.46 * math.cos(2 * math.pi * k / (taps - 1))))
    coefficients = "{" + ", ".join(str(tap(k)) for k in range(taps)) + "}"
    return [{
        "instance_name": "bench::long_filter",
        "class_name": "tq::morvalen::fir::FirSrAsym",
        "tmpl_params": [{"name": "DataType", "value": "cint16"}, {"name": "CoefType", "value": "int16"},
                        {"name": "FirLength", "value": str(taps)}, {"name": "Shift", "value": "15"},
                        {"name": "InputWindowSize", "value": "256"}],
        "ctor_params": [{"name": "Coeffs", "value": coefficients}, {"name": "SamplingRate", "value": "1000"}],
    }]


def inputs(case, examples, folder):
    if case == "examples":
        return sorted(glob.glob(os.path.join(examples, "*.json")))
    instances = {"fir5000": lambda: fir_instances(examples, 5000),
                 "fir200000": lambda: fir_instances(examples, 200000),
                 "taps200000": lambda: long_filter(200000)}[case]()
    path = os.path.join(folder, f"{case}.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(instances, f)
    return [path]


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, [])
    return found


def pss_mb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def is_renderer(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"--type=renderer" in f.read()
    except OSError:
        return False


def measure(page, open_row):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for argument in ("--headless=new", "--disable-gpu", "--window-size=1280,1000", "--disable-dev-shm-usage",
                     "--enable-precise-memory-info", "--no-sandbox"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(600)
    driver.set_script_timeout(600)
    try:
        driver.get("file://" + os.path.abspath(page))
        figures = {"open_ms": driver.execute_async_script(FIRST_FRAME)}
        if open_row:
            figures["row_ms"] = driver.execute_async_script(OPEN_ROW)
        figures["sort_ms"] = driver.execute_async_script(SORT)
        figures["heap_mb"] = driver.execute_script("return performance.memory.usedJSHeapSize") / 2**20
        tree = [pid for pid in process_tree(driver.service.process.pid) if pid != driver.service.process.pid]
        figures["renderer_pss_mb"] = max(pss_mb(pid) for pid in tree if is_renderer(pid))
        figures["chromium_pss_mb"] = sum(pss_mb(pid) for pid in tree)
        figures["rows_shown"] = driver.execute_script("return document.querySelectorAll('#instances tbody tr[data-index]').length")
    finally:
        driver.quit()
    return figures


def main():
    synth, examples, work = sys.argv[1:4]
    cases = sys.argv[4:] or ["examples", "fir5000", "fir200000", "taps200000"]
    print(f"{'case':<11} {'page MB':>8} {'tool s':>7} {'open ms':>8} {'row ms':>7} {'sort ms':>8} {'heap MB':>8} "
          f"{'renderer MB':>12} {'chromium MB':>12}")
    for case in cases:
        folder = os.path.join(work, case)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        files = inputs(case, examples, folder)
        page = os.path.join(folder, "report.html")
        start = time.monotonic()
        subprocess.run([synth, "-q", "-C", folder, "-o", os.path.join(folder, "out.json"), "--report", page, *files],
                       check=True)
        tool = time.monotonic() - start
        figures = measure(page, case == "taps200000")
        row = f"{figures['row_ms']:7.0f}" if figures.get("row_ms") is not None else f"{'':>7}"
        print(f"{case:<11} {os.path.getsize(page) / 1e6:8.1f} {tool:7.1f} {figures['open_ms']:8.0f} {row} "
              f"{figures['sort_ms']:8.0f} "
              f"{figures['heap_mb']:8.1f} {figures['renderer_pss_mb']:12.0f} {figures['chromium_pss_mb']:12.0f}",
              flush=True)
        shutil.rmtree(os.path.join(folder, "morvalen"), ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
