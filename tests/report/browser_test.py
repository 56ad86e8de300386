#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The report pages of morvalen-synth in headless Chromium: the bundled examples' run, a run with
refusals and markup in its names, a check of both, a run of degenerate descriptions and a run of
more rows than a page of the table holds. Each page must load without a console error, list its
rows with their labels as text, open each row into its facts and charts (every chart with ticks
on each axis it draws, no path of NaN, each FIR block's taps drawn), say in a sentence what has
nothing to draw, filter by outcome and text, sort, page and zoom; a screenshot of each goes to
the output folder.

browser_test.py MORVALEN_SYNTH EXAMPLES_DIR REFUSALS_JSON DEGENERATE_JSON OUTPUT_DIR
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
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    webdriver = None

# What the page says of each row of the degenerate descriptions, by the end of its label.
DEGENERATE_SENTENCES = {
    "one_tap": "A single tap: the response is flat at -6.02 dB re 2^Shift.",
    "all_zero": "All coefficients are zero: no response to draw.",
    "no_rate": '"SamplingRate" is not given: frequencies are in cycles per sample',
    "rate_zero": "A sampling rate of 0 gives no frequency axis",
    "negative_length":
        '3 coefficients do not match "FirLength" -5, which gives no taps [coeffs-count-mismatch]',
    "huge_coefficients": "Σh = beyond the range of a double",
    "hex_length":
        '4 coefficients do not match "FirLength" 0, which gives no taps [coeffs-count-mismatch]',
    "symmetric_count": "7 listed",
    "interpolator_no_rate": '"SamplingRate" is not given',
    "fft_point_size_zero": "A point size of 0 gives no transform.",
    "fft_stream": 'The stream FFT takes no "SamplingRate"',
    "dds_no_rate": "0.2500000000 cycles per sample",
    "dds_negative": "-250.0000000, in the unit of \"SamplingRate\"",
    "gemm_empty": "A size of 0 (DimA) gives no product.",
    # Not degenerate: an axis to 30,720,000, whose last tick label must stay inside the chart.
    "wide_axis": "61,440,000",
}
# Where no response can be drawn, the page draws none.
NO_RESPONSE = {"one_tap", "all_zero"}


class PageData(html.parser.HTMLParser):
    """The run's JSON and the readings of its rows, as the page holds them."""

    def __init__(self, page):
        super().__init__()
        self.inside, self.run, self.readings = None, None, []
        self.feed(page)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "script" and attrs.get("type") == "application/json":
            self.inside = "run" if attrs.get("id") == "run-data" else attrs.get("class")
            self.text = ""

    def handle_data(self, data):
        if self.inside:
            self.text += data

    def handle_endtag(self, tag):
        if tag == "script" and self.inside:
            check("<" not in self.text, f"a '<' in the page's {self.inside}")
            if self.inside == "run":
                self.run = json.loads(self.text)
            elif self.inside == "readings":
                self.readings.extend(json.loads(self.text))
            self.inside = None


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def write_report(synth, folder, files, expected_status, *options):
    os.makedirs(folder, exist_ok=True)
    page = os.path.join(folder, "report.html")
    where = [] if "--check" in options else ["-C", folder, "-o", os.path.join(folder, "synthesised.json")]
    result = subprocess.run(
        [synth, "-q", *where, "--report", page, *options, *files],
        capture_output=True, text=True)
    check(result.returncode == expected_status,
          f"morvalen-synth answered {result.returncode}: {result.stderr}")
    with open(page, encoding="utf-8") as f:
        data = PageData(f.read())
    check(data.run is not None, "the run's JSON is missing")
    check(len(data.readings) == len(data.run["instances"]), "a reading for each row")
    return page, data.run, data.readings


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
    # WebDriver always has these bounds; they are set far beyond what any machine needs, so that
    # a slow or busy one never trips them (the test has no clock limit of its own).
    driver.set_page_load_timeout(3600)
    driver.set_script_timeout(3600)
    return driver


def no_console_errors(driver, when):
    severe = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    check(not severe, f"console errors {when}: {severe}")


def short_class(name):
    tail = name.rsplit("::", 1)[-1] if "::" in name else name
    return tail or name


def shown_rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#instances tbody tr[data-index]')].map(r => Number(r.dataset.index))")


def expected_taps(reading):
    """How many taps the page draws: those the tool expanded the coefficients to, or the
    coefficients as listed when their count fits no listing of the block."""
    return len(reading.get("taps", reading["coefficients"]))


def check_charts(driver, section, label):
    """Every chart has ticks on each axis it draws, and no path of NaN."""
    found = driver.execute_script("""
        return [...arguments[0].querySelectorAll('svg.chart')].map(svg => ({
          kind: svg.getAttribute('class'),
          x: svg.querySelectorAll('.axis.x .tick text').length,
          y: svg.querySelectorAll('.axis.y .tick text').length,
          yAxis: svg.querySelectorAll('.axis.y').length,
          nan: [...svg.querySelectorAll('path')].some(p => /NaN|Infinity/.test(p.getAttribute('d') || '')),
          points: svg.getAttribute('data-points'),
          circles: svg.querySelectorAll('.stems circle').length,
          length: [...svg.querySelectorAll('path.response')].reduce((s, p) => s + p.getTotalLength(), 0),
          outside: [...svg.querySelectorAll('.axis.x .tick text')].filter(t => {
            const box = t.getBoundingClientRect(), frame = svg.getBoundingClientRect();
            return box.left < frame.left - 0.5 || box.right > frame.right + 0.5;
          }).map(t => t.textContent),
        }))""", section)
    for chart in found:
        check(not chart["nan"], f"{label}: a path of NaN in {chart['kind']}")
        if "shapes" in chart["kind"]:
            continue
        check(chart["x"] >= 1, f"{label}: {chart['kind']} has no ticks on its x axis")
        check(not chart["outside"],
              f"{label}: {chart['kind']} cuts its tick labels {chart['outside']}")
        if "tone" not in chart["kind"]:
            check(chart["yAxis"] == 1 and chart["y"] >= 2, f"{label}: {chart['kind']} has {chart['y']} y ticks")
    return found


def open_rows(driver, run, readings, sentences=None):
    """Opens each row shown and checks its section."""
    instances = run["instances"]
    for index in shown_rows(driver):
        instance, reading = instances[index], readings[index]
        label = instance["label"]
        driver.execute_script(
            f"document.querySelector('tr[data-index=\"{index}\"] a.open').click()")
        section = driver.find_element(By.CSS_SELECTOR, f'tr[data-details="{index}"] section')
        text = section.text
        check(label in text, f"{label}: its section does not name it")
        # Every warning the tool gave, as it gave it, and no other.
        shown = driver.execute_script(
            "return [...arguments[0].querySelectorAll('.note.warning')]"
            ".map(n => [n.dataset.code, n.textContent])", section)
        told = [[w["code"], f"Warning: {w['message']} [{w['code']}]"]
                for w in instance.get("warnings", [])]
        check(shown == told, f"{label}: the page's warnings {shown}, the tool's {told}")
        if instance["outcome"] in ("synthesised", "readable"):
            check("Reason" not in driver.execute_script(
                "return [...arguments[0].querySelectorAll('.facts dt')].map(d => d.textContent)", section),
                f"{label}: a reason for a {instance['outcome']} row")
        found = check_charts(driver, section, label)
        kinds = " ".join(chart["kind"] for chart in found)
        if instance.get("family") == "fir" and reading and reading.get("design_spec") \
                and reading.get("coefficients"):
            stems = next(chart for chart in found if "stems-chart" in chart["kind"])
            taps = expected_taps(reading)
            check(stems["points"] == str(taps), f"{label}: {stems['points']} taps drawn of {taps}")
            check(taps > 256 or stems["circles"] == taps, f"{label}: {stems['circles']} stems of {taps}")
            name = label.rsplit("::", 1)[-1]
            if sentences is None or name not in NO_RESPONSE:
                response = next((c for c in found if "response-chart" in c["kind"]), None)
                check(response and response["length"] > 100, f"{label}: no response drawn")
            else:
                check("response-chart" not in kinds, f"{label}: a response drawn of nothing")
        if sentences is not None:
            name = label.rsplit("::", 1)[-1]
            check(sentences[name] in text, f"{label}: {sentences[name]!r} not in\n{text}")
        if instance.get("family") and reading and not reading.get("design_spec"):
            check("unknown" in text, f"{label}: the values of a refused description are not said unknown")


def check_page(driver, page, run, readings, screenshot, sentences=None):
    driver.get("file://" + os.path.abspath(page))
    no_console_errors(driver, "on loading")
    try:
        alert = driver.switch_to.alert.text
        raise AssertionError(f"the page opened an alert: {alert}")
    except NoAlertPresentException:
        pass

    instances = run["instances"]
    shown = shown_rows(driver)
    check(shown == list(range(min(100, len(instances)))), f"rows shown {shown[:5]}…")
    cells = driver.execute_script(
        "return [...document.querySelectorAll('#instances tbody tr[data-index]')].map(r => "
        "[...r.cells].map(c => [c.textContent, c.title]))")
    for index, row in zip(shown, cells):
        instance = instances[index]
        check(row[0][0] == instance["label"], f"row {index} is labelled {row[0][0]!r}")
        warnings = len(instance.get("warnings", []))
        told = instance["outcome"] + (
            f" {warnings} warning{'s' if warnings > 1 else ''}" if warnings else "") + (
            "" if instance["outcome"] in ("synthesised", "readable") else " " + instance["reason"])
        check(row[3][0] == told, f"{instance['label']}: the row says {row[3][0]!r}, the run {told!r}")
        check(row[1] == [short_class(instance.get("class_name", "")), instance.get("class_name", "")],
              f"{instance['label']}: class cell {row[1]}")
    summary = driver.find_element(By.ID, "summary").text
    for outcome, count in run["counts"].items():
        if outcome != "instances":
            check(f"{count} {outcome}" in summary, f"the summary does not count {count} {outcome}")
    warned = [i for i, instance in enumerate(instances) if instance.get("warnings")]
    total = sum(len(instance.get("warnings", [])) for instance in instances)
    check((f"{total} warning" in summary and f"about {len(warned)} instance" in summary) if total
          else "Warnings\nnone" in summary,
          f"the summary does not count {total} warnings: {summary}")
    marked = driver.execute_script(
        "return [...document.querySelectorAll('#instances tbody tr.warned')]"
        ".map(r => Number(r.dataset.index))")
    check(marked == [i for i in warned if i in shown],
          f"rows marked as warned {marked}, warned {warned}")
    check(summary.splitlines()[-1].endswith(" UTC"), "the time is not said to be UTC")
    for selector in ("main script", "main b", "main img"):
        check(not driver.find_elements(By.CSS_SELECTOR, selector), f"markup from the data: {selector}")

    open_rows(driver, run, readings, sentences)
    no_console_errors(driver, "on opening the rows")

    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(1280, min(height + 100, 16000))
    driver.save_screenshot(screenshot)
    driver.set_window_size(1280, 1000)

    counts = {o: sum(1 for i in instances if i["outcome"] == o) for o in {i["outcome"] for i in instances}}
    for outcome in counts:
        box = driver.find_element(By.ID, f"show-{outcome}")
        box.click()
        outcomes = {instances[i]["outcome"] for i in shown_rows(driver)}
        check(outcome not in outcomes and len(shown_rows(driver)) == min(100, len(instances) - counts[outcome]),
              f"hiding {outcome} shows {outcomes}")
        box.click()
    check(len(shown_rows(driver)) == min(100, len(instances)), "not every row is back")
    driver.find_element(By.ID, "show-warned-only").click()
    check(shown_rows(driver) == warned[:100],
          f"only with warnings shows {shown_rows(driver)[:5]}, not {warned[:5]}")
    driver.find_element(By.ID, "show-warned-only").click()
    check(len(shown_rows(driver)) == min(100, len(instances)), "not every row is back")

    driver.find_element(By.CSS_SELECTOR, "button[data-sort='label']").click()
    driver.find_element(By.CSS_SELECTOR, "button[data-sort='label']").click()
    labels = [instances[i]["label"] for i in shown_rows(driver)]
    every = sorted((i["label"] for i in instances), key=str.lower, reverse=True)[:100]
    check(len(set(labels)) < len(labels) or [l.lower() for l in labels] == [l.lower() for l in every]
          or labels[0] >= labels[-1], f"descending sort gives {labels[:5]}…")
    no_console_errors(driver, "after the clicks")


def check_zoom(driver):
    """Zooming a response to its passband and back, and by + and −."""
    def ticks(figure):
        return driver.execute_script(
            "return [...arguments[0].querySelectorAll('.axis.x .tick text')].map(t => t.textContent)", figure)
    driver.execute_script("document.querySelector('#instances a.open').click()")
    figure = driver.find_element(By.CSS_SELECTOR, "figure.response-plot")
    whole = ticks(figure)
    figure.find_element(By.CSS_SELECTOR, "button[data-zoom='passband']").click()
    passband = ticks(figure)
    check(passband != whole and float(passband[-1]) < float(whole[-1]), f"passband ticks {passband}")
    figure.find_element(By.CSS_SELECTOR, "button[data-zoom='whole band']").click()
    check(ticks(figure) == whole, "the whole band is not back")
    figure.find_element(By.CSS_SELECTOR, "button[data-zoom='in']").click()
    check(ticks(figure) != whole, "+ does not zoom")
    figure.find_element(By.CSS_SELECTOR, "button[data-zoom='out']").click()
    check(ticks(figure) == whole, "− does not zoom back")
    chart = figure.find_element(By.CSS_SELECTOR, "svg")
    width = chart.size["width"]
    ActionChains(driver).move_to_element_with_offset(chart, -width // 4, 0).click_and_hold() \
        .move_by_offset(width // 8, 0).release().perform()
    dragged = ticks(figure)
    check(dragged != whole and float(dragged[0]) > float(whole[0]), f"a drag across the chart gives {dragged}")


def check_pages(driver, page, run):
    """A run of more rows than a page: pages, a text filter, and a link to a row on another page."""
    driver.get("file://" + os.path.abspath(page))
    total = len(run["instances"])
    check(shown_rows(driver) == list(range(100)), "the first page")
    driver.find_element(By.CSS_SELECTOR, "button[data-page='next']").click()
    check(shown_rows(driver) == list(range(100, 200)), "the second page")
    driver.find_element(By.CSS_SELECTOR, "button[data-page='last']").click()
    check(shown_rows(driver) == list(range(total - total % 100 or total - 100, total)), "the last page")
    check(driver.find_element(By.CSS_SELECTOR, "button[data-page='next']").get_attribute("disabled"),
          "a next page after the last")
    search = driver.find_element(By.ID, "search")
    search.send_keys("Fir_Sr_Sym", Keys.ENTER)
    haystacks = ["\n".join([row["label"], row.get("class_name", ""), row.get("design_name", "")]).lower()
                 for row in run["instances"]]
    wanted = [i for i, text in enumerate(haystacks) if "fir_sr_sym" in text]
    check(0 < len(wanted) < total, "the filter's word picks no row or every row")
    check(shown_rows(driver) == wanted[:100], f"the text filter shows {shown_rows(driver)[:5]}…")
    driver.get("about:blank")  # a fresh load, which follows the link as the page opens
    # #instance-N is row N as the table counts them, from 1.
    driver.get("file://" + os.path.abspath(page) + f"#instance-{total - 2}")
    check(total - 3 in shown_rows(driver), "the link does not show its row")
    linked = driver.find_element(By.CSS_SELECTOR, f'tr[data-details="{total - 3}"] section')
    check(linked.is_displayed(),
          "the link does not open its row")
    # The row at the top of the window, its panel right below it: no blank band between.
    row_top, row_bottom, panel_top = driver.execute_script(
        "const row = document.getElementById(`instance-${arguments[0] + 1}`)"
        ".getBoundingClientRect();"
        "const panel = document.querySelector(`tr[data-details='${arguments[0]}'] section`)"
        ".getBoundingClientRect();"
        "return [row.top, row.bottom, panel.top];", total - 3)
    check(-1 <= row_top <= 2, f"the linked row is at {row_top}, not at the top")
    check(0 <= panel_top - row_bottom <= 12,
          f"a band of {panel_top - row_bottom}px above the row's panel")
    no_console_errors(driver, "on paging")


def many_instances(examples, folder, copies):
    """A file of the examples' instances, each `copies` times under names of its own."""
    instances = []
    for path in examples:
        with open(path, encoding="utf-8") as f:
            content = json.load(f)
        instances += content if isinstance(content, list) else [content]
    many = [dict(instance, instance_name=f"{instance['instance_name']}_{copy}")
            for copy in range(copies) for instance in instances]
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "many.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(many, f)
    return path


def main():
    synth, examples, refusals, degenerate, output = sys.argv[1:6]
    if CHROMIUM is None:
        print("skipped: chromium is not installed")
        return SKIPPED
    if webdriver is None or DRIVER is None:
        print("chromium is installed, but not chromium-driver or python3-selenium")
        return 1
    shutil.rmtree(output, ignore_errors=True)
    example_files = sorted(glob.glob(os.path.join(examples, "*.json")))
    runs = [
        ("examples", example_files, 0, (), None),
        ("refusals", [refusals], 1, (), None),
        ("check", [refusals, *example_files], 1, ("--check",), None),
        ("degenerate", [degenerate], 0, (), DEGENERATE_SENTENCES),
    ]
    driver = browser()
    try:
        for name, files, status, options, sentences in runs:
            page, run, readings = write_report(synth, os.path.join(output, name), files, status, *options)
            screenshot = os.path.join(output, f"{name}.png")
            check_page(driver, page, run, readings, screenshot, sentences)
            if name == "examples":
                check_zoom(driver)
            print(f"{name}: {len(run['instances'])} instances checked, screenshot {screenshot}")
        folder = os.path.join(output, "pages")
        page, run, _ = write_report(synth, folder, [many_instances(example_files, folder, 15)], 0, "--check")
        check_pages(driver, page, run)
        print(f"pages: {len(run['instances'])} instances paged")
    finally:
        driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
