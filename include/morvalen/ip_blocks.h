// SPDX-License-Identifier: Apache-2.0
// The IP-block entry points, one per registered class (the interface test checks this list
// against the plug-in's own).
//
// Every entry point shares one contract:
//  - It reads the instance description (a JSON object with "instance_name", "class_name",
//    "tmpl_params" and, except for the matrix multiplier, "ctor_params"; parameters are
//    {"name": text, "value": text} entries), builds a design document and runs the synthesis
//    flow (morvalenFlow in libmorvalen.so) on the caller's thread.
//  - It answers MORVALEN_IP_SYNTHESISED (0) when the flow accepted the design. Only then the
//    description is changed: one member "synth_info" is appended at the end of its root object
//    (a second call appends a second one). Everything appended, member names included, is
//    allocated from the description's own allocator and owned by the document; it stays valid
//    after the plug-in is unloaded.
//  - It answers MORVALEN_IP_FAILED (1) when the description was refused (a missing member, a
//    member of the wrong JSON type, an unknown or miscased parameter name) or when the flow
//    failed; the two are not told apart. The description is then left exactly as it was.
//  - An integer parameter whose text does not start with a decimal number raises
//    std::invalid_argument("stoi"); one outside the 32-bit signed range raises
//    std::out_of_range("stoi"). Both leave the entry point before the flow is called, with the
//    description unchanged and nothing leaked.
//  - Memory: the plug-in's own allocations (its record, the design name) raise std::bad_alloc
//    when they fail, with the description unchanged. What it writes into the description comes
//    from the description's allocator. RapidJSON's pool allocator does not report exhaustion: a
//    failed chunk allocation gives a null pointer that RapidJSON's own code then writes
//    through, so running out of memory there is not an exception but the end of the process.
//  - Calls on different documents may run concurrently; the host must not touch the document
//    from another thread while a call uses it.
//  - register_morvalen_apis need not be called first: an entry point found with dlsym works on
//    its own.
//  - Host and plug-in must be built with the same RapidJSON release, the same RAPIDJSON_*
//    configuration macros wherever they change the layout of a value or of the allocator (such
//    as RAPIDJSON_48BITPOINTER_OPTIMIZATION), and the default allocator (rapidjson::Document,
//    MemoryPoolAllocator<CrtAllocator>): the plug-in reads the description and writes into the
//    host's pool with its own inlined copy of RapidJSON's code.
#ifndef MORVALEN_IP_BLOCKS_H
#define MORVALEN_IP_BLOCKS_H

#include <rapidjson/document.h>

#include <morvalen/export.h>

// What an entry point answers.
enum MorvalenIpAnswer : int {
  MORVALEN_IP_SYNTHESISED = 0,
  MORVALEN_IP_FAILED = 1,
};

// The signature shared by every entry point named in the registry.
using MorvalenEntryPoint = int (*)(rapidjson::Document& description);

// DDS mixer (tq::morvalen::dds_mixer::DdsMixer).
MORVALEN_IP_API int morvalenDDSMixer(rapidjson::Document& description);

// FFTs (tq::morvalen::fft::FftDit1Ch, tq::morvalen::fft::DynPtFftDit1Ch). The constructor
// parameters accepted depend on "InterfaceType": 0 window, 1 stream, any other value refused.
MORVALEN_IP_API int morvalenFFTDit1Ch(rapidjson::Document& description);
MORVALEN_IP_API int morvalenDynPtFFTDit1Ch(rapidjson::Document& description);

// FIR filters (tq::morvalen::fir::*). A successful call repeats the description's "Coeffs"
// constructor parameters in "synth_info". morvalenFirResampler behaves exactly like
// morvalenFirInterpolateFractAsym.
MORVALEN_IP_API int morvalenFirSrSym(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirSrAsym(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirDecimateSym(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirDecimateAsym(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirInterpolateSym(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirInterpolateAsym(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirInterpolateFractSym(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirInterpolateFractAsym(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirResampler(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirDecimateHb(rapidjson::Document& description);
MORVALEN_IP_API int morvalenFirInterpolateHb(rapidjson::Document& description);

// Matrix multiplier (tq::morvalen::gemm::MatrixMult). Reads template parameters only, runs the
// flow in its matrix mode (1), and its "synth_info" holds "class_name" alone. An order
// code ("OrderA", "OrderB", "OrderOut") other than 0 or 1 is refused with 1.
MORVALEN_IP_API int morvalenMatrixMult(rapidjson::Document& description);

#endif
