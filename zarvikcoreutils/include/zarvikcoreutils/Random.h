#pragma once
// Bounded random numbers from the cryptographic source.

namespace ZarvikCoreUtils {

class Random {
public:
    // Seeds srand48 with the current time (getRandom does not use it).
    Random();
    // A number in 0..bound inclusive; 0 for a bound of 0.
    unsigned int getRandom(unsigned int bound);
};

}  // namespace ZarvikCoreUtils
