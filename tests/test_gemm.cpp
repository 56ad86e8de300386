// Filled in with the family tests.
#include "synthesis.hpp"
