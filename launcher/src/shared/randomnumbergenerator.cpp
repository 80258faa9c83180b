// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/randomnumbergenerator.h"

#include <QtGlobal>

namespace shared {

namespace {
// Hands out uniform random numbers and durations from one engine shared by the whole process. Each
// draw checks its range, builds a distribution for just that call and takes the mutex before the
// engine advances, so threads can draw from the same instance.
void checkRange(bool inOrder)
{
    // Checked in every build: an inverted range is undefined for the distributions.
    if (!inOrder)
        qFatal("ASSERT: \"Min <= Max\"");
}
} // namespace

std::shared_ptr<TRandomNumberGenerator> TRandomNumberGenerator::getInstance()
{
    // Initialisation of a local static is thread-safe, so concurrent first callers get the same
    // object. The protected constructor rules out std::make_shared.
    static const std::shared_ptr<TRandomNumberGenerator> instance(new TRandomNumberGenerator);
    return instance;
}

TRandomNumberGenerator::TRandomNumberGenerator()
{
    std::random_device device("/dev/urandom");
    std::minstd_rand::result_type seed = device() % std::minstd_rand::modulus;
    // Zero is not a valid state for a multiplicative generator.
    if (seed == 0)
        seed = 1;
    m_engine.seed(seed);
}

size_t TRandomNumberGenerator::getRandomAnimationPhaseNumber(size_t Min, size_t Max)
{
    return getRandomNumberInRange(Min, Max);
}

size_t TRandomNumberGenerator::getRandomNumberInRange(size_t Min, size_t Max)
{
    checkRange(Min <= Max);
    std::uniform_int_distribution<size_t> distribution(Min, Max);
    std::lock_guard<std::mutex> lock(m_mutex);
    return distribution(m_engine);
}

TMilliseconds TRandomNumberGenerator::getRandomAnimationPhaseDuration(TMilliseconds Min, TMilliseconds Max)
{
    checkRange(Min <= Max);
    std::uniform_int_distribution<TMilliseconds::rep> distribution(Min.count(), Max.count());
    std::lock_guard<std::mutex> lock(m_mutex);
    return TMilliseconds(distribution(m_engine));
}

} // namespace shared
