// SPDX-License-Identifier: Apache-2.0
// Deliberately empty: the shared library whose loading is the floor for loading the plug-in.
