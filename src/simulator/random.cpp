#include <random>

#include "simulator/hooks.h"

namespace simulator {

namespace {

class MT64Source final : public RandomSource {
 public:
  explicit MT64Source(uint64_t seed) : gen_(seed) {}
  // 53 random bits scaled into [0, 1), the same on every platform.
  double Float64() override { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }
  int Intn(int n) override {
    if (n <= 1) return 0;
    const uint64_t bound = static_cast<uint64_t>(n);
    // Rejection keeps every outcome equally likely.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t v;
    do v = gen_();
    while (v >= limit);
    return static_cast<int>(v % bound);
  }

 private:
  std::mt19937_64 gen_;
};

}  // namespace

std::unique_ptr<RandomSource> NewRandomSource(uint64_t seed) { return std::make_unique<MT64Source>(seed); }

}  // namespace simulator
