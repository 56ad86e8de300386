// SPDX-License-Identifier: Apache-2.0
// Everything a host needs to drive the plug-in libmorvalen_ip.so.
#ifndef MORVALEN_IP_H
#define MORVALEN_IP_H

#include <morvalen/ip_blocks.h>
#include <morvalen/registry.h>

#endif
