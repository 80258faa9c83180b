// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/types.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <random>

namespace shared {

// The process-wide random source for cache-busting and animations. Not for anything secret:
// it is a minimal-standard linear congruential engine seeded once from /dev/urandom.
class TRandomNumberGenerator
{
public:
    static std::shared_ptr<TRandomNumberGenerator> getInstance();

    virtual ~TRandomNumberGenerator() = default;

    // Uniform draws over the closed range [Min, Max]. Min > Max is a programming error and ends
    // the process with the message "Min <= Max".
    virtual size_t getRandomAnimationPhaseNumber(size_t Min, size_t Max);
    virtual size_t getRandomNumberInRange(size_t Min, size_t Max);
    virtual TMilliseconds getRandomAnimationPhaseDuration(TMilliseconds Min, TMilliseconds Max);

protected:
    TRandomNumberGenerator();

private:
    std::mutex m_mutex;
    std::minstd_rand m_engine;
};

} // namespace shared
