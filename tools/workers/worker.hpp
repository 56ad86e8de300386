// SPDX-License-Identifier: Apache-2.0
// A worker's side of the protocol (workers/protocol.hpp), in the worker process.
#ifndef MORVALEN_TOOLS_WORKERS_WORKER_HPP
#define MORVALEN_TOOLS_WORKERS_WORKER_HPP

#include "run/runner.hpp"

namespace morvalen::synth {

// Runs the instance of each request on `channel` with `task` and sends back its result, until
// the tool closes the channel. Standard output is line-buffered, so that a crash loses no
// whole line the flow printed, and every stream is flushed before the reply, so that the
// instance's output is in the capture when the tool reads it. An exception that leaves the
// task (std::bad_alloc among them), or a thread of the flow's, is sent as the last reply and
// ends the worker: its state is not to be trusted with another instance.
void serveInstances(const Plan& plan, const InstanceTask& task, int channel);

}  // namespace morvalen::synth

#endif
