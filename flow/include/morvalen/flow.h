// SPDX-License-Identifier: Apache-2.0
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
  MORVALEN_FLOW_UNSAFE_NAME = 3,   // "Design-Name" or "OutputDir" is not a plain file name: it is
                                   // "." or "..", holds a "/" or a control character, or is not
                                   // UTF-8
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
// folder (0777 less the umask, like the file's 0666), through a temporary file in it and a rename:
// no half-written file is ever visible, and the temporary file is removed on every failure. An
// <OutputDir> that is a symbolic link is refused (an I/O error), never followed. It prints
// nothing, keeps nothing but the reason below, and may be called concurrently on different
// documents.
MORVALEN_FLOW_API int32_t morvalenFlow(rapidjson::Document* design, int32_t mode);

// The stand-in's own addition, which a real flow lacks: hosts look it up with dlsym and do
// without it when it is missing. Answers why the calling thread's last morvalenFlow call failed,
// and forgets it: one line naming the path and the system's message, or the refused name (control
// characters and bytes that are not UTF-8 shown as \xNN), or the envelope's fault. Empty when
// that call succeeded, when there was none, or when its reason was taken already. The text stays
// valid until the calling thread's next call of either function.
MORVALEN_FLOW_API const char* morvalenFlowTakeFailure();

#endif
