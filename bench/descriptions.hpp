// SPDX-License-Identifier: Apache-2.0
// The instance descriptions the benchmark synthesises, as the host hands them over: compact JSON
// text with every parameter value given as text.
#ifndef MORVALEN_BENCH_DESCRIPTIONS_HPP
#define MORVALEN_BENCH_DESCRIPTIONS_HPP

#include <cstddef>
#include <string>

namespace morvalen::bench {

// A DDS mixer with all eight parameters.
std::string ddsMixerDescription();
// An FFT on the stream interface, with both of its constructor parameters.
std::string fftStreamDescription();
// A FIR decimator with every template parameter it reads and a "Coeffs" text of `coefficients`
// comma-separated integers.
std::string firDecimatorDescription(size_t coefficients);
// A matrix multiplier with all 22 parameters.
std::string matrixMultDescription();

}  // namespace morvalen::bench

#endif
