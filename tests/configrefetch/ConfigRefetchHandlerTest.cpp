// The configuration refetch handler over the real system service.

#include <gtest/gtest.h>

#include "RefetchTestSupport.h"

namespace {}  // namespace
