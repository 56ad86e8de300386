#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The report pages of morvalen-synth in headless Chromium: the bundled examples' run and a run
with refusals and markup in its names. Each page must load without a console error, list every
instance with its label as text, draw each FIR block's response, filter by outcome and sort; a
screenshot of each goes to the output folder.

browser_test.py MORVALEN_SYNTH EXAMPLES_DIR REFUSALS_JSON OUTPUT_DIR
Exits 77 (skipped) when Chromium is missing; with Chromium but without its driver or Selenium,
which come with it in the packages the test command installs, it fails."""
import glob
import html.parser
import json
import os
import shutil
import subprocess
import sys

SKIPPED = 77
CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    webdriver = None


class RunData(html.parser.HTMLParser):
    """The run's JSON as the page holds it, read straight from the file."""

    def __init__(self, page):
        super().__init__()
        self.inside, self.text = False, None
        self.feed(page)

    def handle_starttag(self, tag, attrs):
        self.inside = tag == "script" and ("id", "run-data") in attrs

    def handle_data(self, data):
        if self.inside:
            self.text = data
            self.inside = False


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def write_report(synth, folder, files, expected_status):
    os.makedirs(folder, exist_ok=True)
    page = os.path.join(folder, "report.html")
    result = subprocess.run(
        [synth, "-q", "-C", folder, "-o", os.path.join(folder, "synthesised.json"),
         "--report", page, *files], capture_output=True, text=True, timeout=60)
    check(result.returncode == expected_status,
          f"morvalen-synth answered {result.returncode}: {result.stderr}")
    with open(page, encoding="utf-8") as f:
        text = RunData(f.read()).text
    check(text is not None and "<" not in text, "the run's JSON holds a '<' or is missing")
    return page, json.loads(text)


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--disable-gpu", "--window-size=1280,1000",
                     "--disable-dev-shm-usage"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    return driver


def visible_outcomes(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#instances tbody tr')]"
        ".filter(r => !r.hidden).map(r => r.dataset.outcome)")


def check_page(driver, page, run, screenshot):
    driver.get("file://" + os.path.abspath(page))
    severe = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    check(not severe, f"console errors: {severe}")
    try:
        alert = driver.switch_to.alert.text
        raise AssertionError(f"the page opened an alert: {alert}")
    except NoAlertPresentException:
        pass

    instances = run["instances"]
    labels = [row.text for row in driver.find_elements(By.CSS_SELECTOR, "#instances tbody tr td:first-child")]
    check(labels == [i["label"] for i in instances], f"instance rows {labels}")
    outcomes = [row.text for row in driver.find_elements(By.CSS_SELECTOR, "#instances tbody tr td:last-child")]
    for instance, shown in zip(instances, outcomes):
        told = instance["outcome"] + ("" if instance["outcome"] == "synthesised" else " " + instance["reason"])
        check(shown == told, f"{instance['label']}: the row says {shown!r}, the run {told!r}")
    for selector in ("main script", "main b", "main img"):
        check(not driver.find_elements(By.CSS_SELECTOR, selector), f"markup from the data: {selector}")

    for index, instance in enumerate(instances):
        section = driver.find_element(By.ID, f"instance-{index}")
        params = {p["name"]: p["value"] for p in instance["description"].get("ctor_params", [])}
        coeffs = params.get("Coeffs", "")
        if "::fir::" in instance.get("class_name", "") and coeffs and "<" not in coeffs:
            listed = len(coeffs.strip("{} ").split(","))
            stems = section.find_elements(By.CSS_SELECTOR, ".stem-plot circle")
            check(len(stems) == listed, f"{instance['label']}: {len(stems)} stems of {listed}")
            points = driver.execute_script(
                "const p = arguments[0].querySelector('path.response');"
                "return p ? p.getTotalLength() : 0;", section)
            check(points > 100, f"{instance['label']}: no response drawn")

    counts = run["counts"]
    for outcome in ("synthesised", "refused", "failed"):
        box = driver.find_element(By.ID, f"show-{outcome}")
        box.click()
        shown = visible_outcomes(driver)
        check(outcome not in shown and len(shown) == len(instances) - counts[outcome],
              f"hiding {outcome} shows {shown}")
        check(all(not driver.find_element(By.ID, f"instance-{i}").is_displayed()
                  for i, instance in enumerate(instances) if instance["outcome"] == outcome),
              f"hiding {outcome} leaves its sections")
        box.click()
    check(len(visible_outcomes(driver)) == len(instances), "not every row is back")

    driver.find_element(By.CSS_SELECTOR, "button[data-sort='label']").click()
    driver.find_element(By.CSS_SELECTOR, "button[data-sort='label']").click()
    labels = [row.text for row in driver.find_elements(By.CSS_SELECTOR, "#instances tbody tr td:first-child")]
    check(labels == sorted(labels, key=str.lower, reverse=True) or len(set(labels)) < len(labels),
          f"descending sort gives {labels}")

    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(1280, min(height + 100, 16000))
    driver.save_screenshot(screenshot)
    driver.set_window_size(1280, 1000)
    severe = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    check(not severe, f"console errors after the clicks: {severe}")


def main():
    synth, examples, refusals, output = sys.argv[1:5]
    if CHROMIUM is None:
        print("skipped: chromium is not installed")
        return SKIPPED
    if webdriver is None or DRIVER is None:
        print("chromium is installed, but not chromium-driver or python3-selenium")
        return 1
    shutil.rmtree(output, ignore_errors=True)
    runs = [
        ("examples", sorted(glob.glob(os.path.join(examples, "*.json"))), 0),
        ("refusals", [refusals], 1),
    ]
    driver = browser()
    try:
        for name, files, status in runs:
            page, run = write_report(synth, os.path.join(output, name), files, status)
            screenshot = os.path.join(output, f"{name}.png")
            check_page(driver, page, run, screenshot)
            print(f"{name}: {len(run['instances'])} instances checked, screenshot {screenshot}")
    finally:
        driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
