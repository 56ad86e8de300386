// SPDX-License-Identifier: Apache-2.0
// morvalen._morvalen: the tool's rooms as the Python package sees them. The package's Python
// code shapes the answers; everything the tool knows (the blocks, the reading, the run, the
// cache, the page) is asked from here.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <csignal>

#include "common/catalogue.hpp"
#include "explain/describe.hpp"
#include "explain/explain.hpp"
#include "explain/reading.hpp"
#include "explain/taps.hpp"
#include "explain/warnings.hpp"
#include "input/numbers.hpp"
#include "run/plan.hpp"
#include "session.hpp"
#include "store/cache.hpp"
#include "text/json_memory.hpp"
#include "text/text.hpp"
#include "workers/pool.hpp"

namespace py = pybind11;
using namespace morvalen;
using namespace morvalen::synth;
using python::Run;

namespace {

// The outcome as the package names it.
const char* outcomeWord(const InstanceResult& result) {
  switch (result.outcome) {
    case Outcome::Synthesised:
      return "synthesised";
    case Outcome::Readable:
      return "readable";
    case Outcome::Unreadable:
      return "unreadable";
    case Outcome::Refused:
      return "refused";
    case Outcome::Failed:
      break;
  }
  return result.cause == Cause::Description ? "refused" : "failed";
}

// (path, code, message) of a warning, the path as its message names the place:
// ctor_params[0] "Coeffs".
py::tuple warningTuple(const Warning& warning) {
  std::string path = warning.path;
  const std::string& message = warning.message;
  if (message.starts_with(path + " \"")) {
    const size_t end = message.find("\": ", path.size() + 2);
    if (end != std::string::npos) path = message.substr(0, end + 1);
  }
  return py::make_tuple(path, warning.code, message);
}

py::list warningsOf(const InstanceResult& result) {
  py::list list;
  for (const Warning& warning : result.warnings) list.append(warningTuple(warning));
  return list;
}

// An instance's text parsed as the tool parses it again for the page (the document's strings
// point into `buffer`: neither is copied or moved).
struct Description {
  explicit Description(const std::string& text) {
    rapidjson::Document check;
    if (check.Parse(text.c_str(), text.size()).HasParseError() || !check.IsObject())
      throw python::RunRefused("an instance description is a JSON object");
    parseInstance(InstanceSource{text, 0, {}}, buffer, document, nullptr);
  }
  Description(const Description&) = delete;
  Description& operator=(const Description&) = delete;

  std::string buffer;
  DescriptionDocument document;
};

// The block that reads a description's "class_name" (its whole name, as the tool reads it).
const CatalogueEntry* blockOf(const rapidjson::Value& description) {
  const auto name = description.FindMember("class_name");
  if (name == description.MemberEnd() || !name->value.IsString()) return nullptr;
  return findBlock(textOf(name->value));
}

// A class by its full name or the last part of it ("FirSrSym"), as --describe finds it.
const CatalogueEntry& blockNamed(const std::string& name) {
  const ClassLookup found = lookUpClass(name);
  if (found.block == nullptr) throw python::RunRefused(found.error);
  return *found.block;
}

py::dict describeDict(const CatalogueEntry& entry) {
  const BlockDescription block = describeBlock(entry);
  py::list lists;
  for (const ParameterList& list : block.lists) {
    py::list params;
    for (const ParameterDescription& parameter : list.params) {
      py::dict row;
      row["name"] = std::string(parameter.name);
      row["kind"] = std::string(kindOf(parameter.conversion));
      row["default"] = startText(parameter);
      row["meaning"] = std::string(parameter.meaning);
      row["sets"] = parameter.sets;
      row["fixed"] = fixedText(block, parameter);
      row["codes"] = parameter.codes;
      params.append(row);
    }
    py::dict table;
    table["list"] = std::string(list.list);
    table["when"] = std::string(list.when);
    table["params"] = params;
    lists.append(table);
  }
  py::list fixed;
  for (const FixedMember& member : block.fixed)
    fixed.append(py::make_tuple(member.member, member.value));
  py::dict answer;
  answer["class_name"] = std::string(entry.className);
  answer["family"] = std::string(entry.family);
  answer["entry_point"] = std::string(entry.entryPoint);
  answer["design_type"] = std::string(entry.designType);
  answer["reads_ctor_params"] = block.readsConstructorParams;
  answer["lists"] = lists;
  answer["fixed"] = fixed;
  py::list members;
  for (const ParameterMember& carried : parameterMembers(block))
    members.append(py::make_tuple(std::string(carried.parameter), carried.member));
  answer["members"] = members;
  answer["text"] = describeText(block);
  return answer;
}

// Runs `body` without the interpreter's lock; the run's errors become Python's.
template <class Body>
Run released(Body body) {
  try {
    py::gil_scoped_release unlocked;
    return body();
  } catch (const python::RunStopped& stopped) {
    if (stopped.signal == SIGINT) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      throw py::error_already_set();
    }
    // The signal again, now that the caller's handlers are back: what it would have done.
    ::raise(stopped.signal);
    throw std::runtime_error(stopped.what());
  }
}

}  // namespace

PYBIND11_MODULE(_morvalen, module) {
  module.doc() = "The compiled part of the morvalen package: the tool's blocks, reading and run.";
  module.attr("__version__") = MORVALEN_VERSION;
  py::register_exception<python::RunRefused>(module, "ArgumentError", PyExc_ValueError);

  module.def("blocks", [] {
    py::list blocks;
    for (const CatalogueEntry& entry : catalogue())
      blocks.append(py::make_tuple(std::string(entry.className), std::string(entry.family),
                                   std::string(entry.entryPoint)));
    return blocks;
  });
  module.def("describe", [](const std::string& name) { return describeDict(blockNamed(name)); });
  // The names closest to `name`, as the tool's did-you-mean chooses them.
  module.def(
      "closest_names",
      [](const std::string& name, const std::vector<std::string>& names) {
        std::vector<std::string> closest;
        for (const size_t at : closestNames(name.size(), names.size(),
                                            [&](size_t i) { return editDistance(name, names[i]); }))
          closest.push_back(names[at]);
        return closest;
      },
      py::arg("name"), py::arg("names"));
  // What the block library reads of an instance's text, as the report page is told it: the
  // class's facts and the reading (JSON texts), and the reason when it would be refused; None
  // when no block reads its "class_name".
  module.def(
      "instance_reading",
      [](const std::string& text) -> py::object {
        const Description description(text);
        const CatalogueEntry* block = blockOf(description.document);
        if (block == nullptr) return py::none();
        Verdict verdict;
        std::string reading = readingJson(description.document, *block, &verdict);
        return py::make_tuple(std::string(block->className), blockFactsJson(*block),
                              std::move(reading), verdict.kind == Verdict::Kind::Readable,
                              verdict.text);
      },
      py::arg("text"));
  // How a FIR instance (its "Coeffs" aside) lists its taps most compactly: for each of its
  // "FirLength" taps as read, the place of its coefficient in the listing, or -1 for a zero the
  // block puts back. ArgumentError when the block would refuse it or its length gives no taps.
  module.def(
      "tap_places",
      [](const std::string& text) {
        const Description description(text);
        const CatalogueEntry* block = blockOf(description.document);
        if (block == nullptr) throw python::RunRefused("no block reads the instance's class");
        rapidjson::Document design;
        const Verdict verdict = explain(description.document, *block, design);
        if (verdict.kind != Verdict::Kind::Readable)
          throw python::RunRefused(std::string(block->className) +
                                   " would refuse it: " + verdict.text);
        const std::optional<CoefficientsRead> read =
            coefficientsRead(description.document, *block, design);
        if (!read) throw python::RunRefused(std::string(block->className) + " takes no taps");
        const std::vector<ListingForm> forms = listingForms(read->block);
        if (forms.empty()) {
          const std::string length = halfBandLengthWarning(read->block);
          throw python::RunRefused(
              std::string(block->className) + ": " +
              (length.empty()
                   ? "\"FirLength\" " + std::to_string(read->block.taps) + " gives no taps"
                   : length));
        }
        return tapPlaces(forms.back().listing, read->block.taps);
      },
      py::arg("text"));
  // The coefficient types the FIR blocks know: (type, integral, lowest, highest).
  module.def("coefficient_types", [] {
    py::list types;
    for (const CoefficientType& type : coefficientTypes())
      types.append(
          py::make_tuple(std::string(type.type), type.integral, type.lowest, type.highest));
    return types;
  });
  // A size as --memory takes it ("16G", "1048576"): its bytes. ValueError for another text.
  module.def(
      "memory_size",
      [](const std::string& text) {
        try {
          return store::parseSize(text);
        } catch (const std::invalid_argument&) {
          throw python::RunRefused(
              "memory takes a size above 0, in bytes or with K, M, G or T after the number "
              "(powers of 1024, as in 16G), not " +
              inDoubleQuotes(text));
        }
      },
      py::arg("text"));
  py::class_<python::ReadFiles, python::ReadFile>(module, "File")
      .def("__len__",
           [](const python::ReadFiles& read) { return read.files.front().instances.size(); })
      .def("text", [](const python::ReadFiles& read, size_t i) {
        const ScannedFile& file = read.files.front();
        return std::string(file.textOf(file.instances.at(i)));
      });
  module.def(
      "read_file",
      [](const std::string& path) {
        py::gil_scoped_release unlocked;
        return python::readFile(path);
      },
      py::arg("path"));
  module.def("default_plugin", &python::defaultPlugin);
  module.def("processors", &processorsAvailable);

  py::class_<Run>(module, "Run")
      .def("__len__", [](const Run& run) { return run.results().size(); })
      .def("outcome", [](const Run& run, size_t i) { return outcomeWord(run.results().at(i)); })
      .def("reason",
           [](const Run& run, size_t i) -> py::object {
             const InstanceResult& result = run.results().at(i);
             if (result.reason.empty()) return py::none();
             return py::str(result.reason);
           })
      .def("design_name",
           [](const Run& run, size_t i) -> py::object {
             const InstanceResult& result = run.results().at(i);
             if (result.designName.empty()) return py::none();
             return py::str(result.designName);
           })
      .def("design_files", [](const Run& run, size_t i) { return run.results().at(i).designFiles; })
      .def("log_file", [](const Run& run, size_t i) { return run.results().at(i).output.logFile; })
      .def("seconds",
           [](const Run& run, size_t i) {
             return std::chrono::duration<double>(run.results().at(i).elapsed).count();
           })
      .def("cached", [](const Run& run, size_t i) { return run.results().at(i).fromCache; })
      .def("cache_warning",
           [](const Run& run, size_t i) { return run.results().at(i).cacheWarning; })
      .def("warnings", [](const Run& run, size_t i) { return warningsOf(run.results().at(i)); })
      .def("written_text", &Run::writtenText)
      .def_property_readonly("directory", &Run::directory);

  module.def(
      "check",
      [](python::ReadFile file, std::vector<std::string> texts, bool strict) {
        const python::RunInput input{std::move(file), std::move(texts)};
        return released([&] { return Run::check(input, strict); });
      },
      py::arg("file"), py::arg("texts"), py::arg("strict"));
  module.def(
      "synthesise",
      [](python::ReadFile file, std::vector<std::string> texts, std::optional<unsigned> jobs,
         std::optional<std::string> cache, std::optional<double> timeout,
         std::optional<std::string> directory, bool strict, std::optional<std::string> plugin,
         std::optional<std::uint64_t> memory, std::optional<std::string> log,
         std::function<void(size_t, size_t, size_t)> progress) {
        python::SynthesisSettings settings{.jobs = jobs,
                                           .cache = std::move(cache),
                                           .timeout = std::nullopt,
                                           .directory = std::move(directory),
                                           .strict = strict,
                                           .plugin = std::move(plugin),
                                           .memory = memory,
                                           .log = std::move(log)};
        if (timeout)
          settings.timeout =
              std::chrono::milliseconds(static_cast<int64_t>(*timeout * 1000.0 + 0.5));
        python::ProgressTick tick;
        if (progress)
          tick = [&progress](size_t done, size_t total, size_t failed) {
            py::gil_scoped_acquire locked;
            progress(done, total, failed);
          };
        const python::RunInput input{std::move(file), std::move(texts)};
        return released([&] { return Run::synthesise(input, settings, tick); });
      },
      py::arg("file"), py::arg("texts"), py::arg("jobs"), py::arg("cache"), py::arg("timeout"),
      py::arg("directory"), py::arg("strict"), py::arg("plugin"), py::arg("memory"), py::arg("log"),
      py::arg("progress"));
  module.def(
      "report",
      [](const std::vector<std::pair<const Run*, size_t>>& results, const std::string& path) {
        py::gil_scoped_release unlocked;
        Run::report(results, path);
      },
      py::arg("results"), py::arg("path"));
}
