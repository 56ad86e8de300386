// SPDX-License-Identifier: Apache-2.0
// Visibility of the plug-in's exported functions.
#ifndef MORVALEN_EXPORT_H
#define MORVALEN_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define MORVALEN_IP_API extern "C" __attribute__((visibility("default")))
#else
#define MORVALEN_IP_API extern "C"
#endif

#endif
