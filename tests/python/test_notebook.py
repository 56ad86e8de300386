# SPDX-License-Identifier: Apache-2.0
"""examples/design-a-filter.ipynb runs from start to end on Debian's ipykernel, and its figures
are scipy's for the same quantised taps."""
import nbformat
import pytest
from nbclient import NotebookClient

from conftest import ROOT

# Run in the notebook's kernel after its cells: its figures against scipy's on its own taps.
AGAINST_SCIPY = """
q = morvalen._figures.fir_setting(lowpass).taps
assert list(q[:32].astype(int)) == [int(v) for v in lowpass["Coeffs"].strip("{}").split(",")]
w, h = signal.freqz(q / 2.0 ** int(lowpass["Shift"]), worN=65536, fs=rate)
level = 20 * np.log10(np.abs(h) / np.max(np.abs(h)))
assert abs(figures["passband_ripple_db"] - np.ptp(level[w <= 0.1 * rate])) < 0.01
assert abs(figures["stopband_edge_attenuation_db"] + np.max(level[w >= 0.15 * rate])) < 0.01
assert abs(figures["minus3db"][1] - w[np.argmax(level < -3)]) <= rate / 65536 * 2
dc_gain_db = 20 * np.log10(abs(np.sum(q)) / 2 ** int(lowpass["Shift"]))
assert abs(figures["dc_gain_db"] - dc_gain_db) < 1e-12
assert (tone["phaseIncr"] == str(round(10.7e6 / rate * 2**32))
        and abs(tone.frequency_error) < rate / 2**33)
assert [r.outcome for r in results] == ["synthesised", "synthesised"]
assert (all(f.is_file() for r in results for f in r.design_files)
        and (work / "report.html").is_file())
print("against scipy: ok")
"""


def test_notebook_runs_and_agrees_with_scipy(tmp_path, monkeypatch):
    monkeypatch.setenv("PYDEVD_DISABLE_FILE_VALIDATION", "1")
    notebook = nbformat.read(ROOT / "examples" / "design-a-filter.ipynb", as_version=4)
    notebook.cells.append(nbformat.v4.new_code_cell("import morvalen._figures\n" + AGAINST_SCIPY))
    NotebookClient(notebook, kernel_name="python3",
                   resources={"metadata": {"path": str(tmp_path)}}).execute()
    outputs = [o for cell in notebook.cells if cell.cell_type == "code" for o in cell.outputs]
    assert not [o for o in outputs if o.output_type == "error"]
    assert "against scipy: ok" in notebook.cells[-1].outputs[0].text
    shown = {k for o in outputs if o.output_type == "execute_result" for k in o.data}
    displayed = {k for o in outputs if o.output_type == "display_data" for k in o.data}
    assert {"text/html", "image/png"} <= shown | displayed
    assert (tmp_path / "design-a-filter" / "report.html").is_file()
