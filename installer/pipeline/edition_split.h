#pragma once
// The A/B split between the official and the release archive: the share steered by the remote
// configuration document ({"installConfig": {"install_B_ratio": N}}) and the draw against it.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace hoist {

// Uniform integers in [0, upperBound), without modulo bias (arc4random_uniform semantics).
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual uint32_t uniform(uint32_t upperBound) = 0;
};

// The system's random bytes (getrandom).
class SystemRandom : public RandomSource {
  public:
    uint32_t uniform(uint32_t upperBound) override;
};

// A repeatable sequence for tests and benchmarks.
class SeededRandom : public RandomSource {
  public:
    explicit SeededRandom(uint32_t seed) : engine_(seed) {}
    uint32_t uniform(uint32_t upperBound) override;

  private:
    std::mt19937 engine_;
};

struct RemoteRatio {
    enum class Status { Missing, ParseError, Found };
    Status status = Status::Missing;
    int32_t ratio = 0;  // Found only
    std::string error;  // ParseError only: the parser's description
};

// Reads installConfig.install_B_ratio. A number counts as its integer part, a text as its
// leading integer ("30" is 30, "abc" is 0), both saturated to 32 bits. A top level or an
// installConfig that is not an object, or a ratio of another type, counts as missing.
RemoteRatio read_install_ratio(std::string_view body);

struct EditionDraw {
    bool inRange = false;  // ratio within 1...100; otherwise nothing was drawn
    uint32_t draw = 0;     // 0...100
    bool release = false;  // draw <= ratio
};

// A ratio of N gives the release archive with probability (N + 1) / 101.
EditionDraw draw_edition(int32_t ratio, RandomSource &random);

}  // namespace hoist
