#pragma once
// The FIPS-mode query lives beside the crypto helpers of the core utilities,
// below every library that asks it; this header keeps its old place.
#include "zarvikcoreutils/FipsUtils.h"
