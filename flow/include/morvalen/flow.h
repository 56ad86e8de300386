// The synthesis flow, libmorvalen.so: the one function the plug-in calls.
#ifndef MORVALEN_FLOW_H
#define MORVALEN_FLOW_H

#include <cstdint>

#include <rapidjson/document.h>

#if defined(__GNUC__) || defined(__clang__)
#define MORVALEN_FLOW_API extern "C" __attribute__((visibility("default")))
#else
#define MORVALEN_FLOW_API extern "C"
#endif

// What morvalenFlow answers. The plug-in only tells 0 from the rest.
enum MorvalenFlowResult : int32_t {
  MORVALEN_FLOW_OK = 0,
  MORVALEN_FLOW_BAD_MODE = 1,      // mode is not one of MorvalenFlowMode
  MORVALEN_FLOW_BAD_ENVELOPE = 2,  // no "Design-Name"/"OutputDir" text, unknown "Design-Type",
                                   // or "Design-Spec" not an object
  MORVALEN_FLOW_UNSAFE_NAME = 3,   // "Design-Name" or "OutputDir" is not a plain file name
  MORVALEN_FLOW_IO_ERROR = 4,      // the output folder or the design file could not be written
};

// The modes of morvalenFlow.
enum MorvalenFlowMode : int32_t {
  MORVALEN_FLOW_MODE_SIGNAL = 0,  // the DDS, FFT and FIR families
  MORVALEN_FLOW_MODE_MATRIX = 1,  // the matrix multiplier
};

// Synthesises one design document in one of MorvalenFlowMode. The document is read, never
// changed, and not kept after the call.
//
// The stand-in shipped with the plug-in checks the envelope and writes the document,
// pretty-printed, to <OutputDir>/<Design-Name>.json below the current directory, creating the
// folder, through a temporary file and a rename (no half-written file is ever visible). It prints
// nothing, keeps no state, and may be called concurrently on different documents.
MORVALEN_FLOW_API int32_t morvalenFlow(rapidjson::Document* design, int32_t mode);

#endif
