// The remote ratio and the draw of the edition.

#include <gtest/gtest.h>

#include <set>

#include "installer/pipeline/edition_split.h"

using hoist::RemoteRatio;

namespace {

// Always draws the same value (clamped into the range asked for).
class FixedRandom : public hoist::RandomSource {
  public:
    explicit FixedRandom(uint32_t value) : value_(value) {}
    uint32_t uniform(uint32_t upperBound) override {
        asked = upperBound;
        // The bound itself is excluded: a value of 200 with bound 101 gives 100.
        return std::min(value_, upperBound - 1);
    }
    // Stays 0 until the first draw, so a test can tell that none was made.
    uint32_t asked = 0;

  private:
    uint32_t value_;
};

// The ratio goes in as raw JSON, so the caller chooses its type: 30 is a number, and 30 in quotes
// is a text.
std::string document(const std::string &ratio) {
    return R"({"other": 1, "installConfig": {"install_B_ratio": )" + ratio + "}}";
}

// Fractions are cut (50.9 gives 50), a text is read up to its first non-digit (" 42abc" gives 42,
// "abc" gives 0), and values beyond 32 bits stop at the limits. Booleans, null and arrays count as
// missing, not as 0. The last case lacks its closing brace.
TEST(ReadInstallRatio, NumbersAndTexts) {
    struct Case {
        std::string body;
        RemoteRatio::Status status;
        int32_t ratio;
    } cases[] = {
        {document("30"), RemoteRatio::Status::Found, 30},
        {document("\"30\""), RemoteRatio::Status::Found, 30},
        {document("\" 42abc\""), RemoteRatio::Status::Found, 42},
        {document("\"abc\""), RemoteRatio::Status::Found, 0},
        {document("-5"), RemoteRatio::Status::Found, -5},
        {document("50.9"), RemoteRatio::Status::Found, 50},
        {document("1e12"), RemoteRatio::Status::Found, INT32_MAX},
        {document("\"-99999999999\""), RemoteRatio::Status::Found, INT32_MIN},
        {document("true"), RemoteRatio::Status::Missing, 0},
        {document("null"), RemoteRatio::Status::Missing, 0},
        {document("[30]"), RemoteRatio::Status::Missing, 0},
        {R"({"installConfig": {}})", RemoteRatio::Status::Missing, 0},
        {R"({"installConfig": 30})", RemoteRatio::Status::Missing, 0},
        {R"([{"installConfig": {"install_B_ratio": 30}}])", RemoteRatio::Status::Missing, 0},
        {"30", RemoteRatio::Status::ParseError, 0},  // a bare value is no document
        {"not json at all", RemoteRatio::Status::ParseError, 0},
        {R"({"installConfig": {"install_B_ratio": 30})", RemoteRatio::Status::ParseError, 0},
    };
    for (const Case &c : cases) {
        RemoteRatio r = hoist::read_install_ratio(c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        // The ratio is compared for every status: it must be 0 when none was found.
        EXPECT_EQ(r.ratio, c.ratio) << c.body;
        if (r.status == RemoteRatio::Status::ParseError) {
            EXPECT_FALSE(r.error.empty()) << c.body;
        }
    }
}

// The range is 1 to 100, so 0 and 101 are its nearest neighbours. The source would give 0, which
// is at most 101, so a draw made by mistake would show as a release.
TEST(DrawEdition, OutOfRangeDrawsNothing) {
    for (int32_t ratio : {0, 101, -5, INT32_MIN, INT32_MAX}) {
        FixedRandom random(0);
        hoist::EditionDraw d = hoist::draw_edition(ratio, random);
        EXPECT_FALSE(d.inRange) << ratio;
        EXPECT_FALSE(d.release) << ratio;
        EXPECT_EQ(random.asked, 0u) << ratio;
    }
}

// Both ends count: the draws are 0 to 100, so ratio 1 releases on 0 and 1, which is 2 of 101
// values, and ratio 100 releases on each of them.
TEST(DrawEdition, ReleaseWhenTheDrawIsAtMostTheRatio) {
    struct Case {
        int32_t ratio;
        uint32_t draw;
        bool release;
    } cases[] = {{1, 0, true},    {1, 1, true},     {1, 2, false},  {50, 50, true},
                 {50, 51, false}, {100, 100, true}, {100, 0, true}, {30, 31, false}};
    for (const Case &c : cases) {
        FixedRandom random(c.draw);
        hoist::EditionDraw d = hoist::draw_edition(c.ratio, random);
        EXPECT_EQ(random.asked, 101u);
        EXPECT_TRUE(d.inRange);
        EXPECT_EQ(d.draw, c.draw);
        EXPECT_EQ(d.release, c.release) << c.ratio << " " << c.draw;
    }
}

TEST(RandomSources, CoverTheRangeAndRepeatWithTheSeed) {
    hoist::SeededRandom a(7), b(7);
    hoist::SystemRandom system;
    std::set<uint32_t> seen, seenSystem;
    // Each of the 101 values is expected about 198 times in 20000 draws, so the chance that one is
    // absent is negligible even for the unseeded source.
    for (int i = 0; i < 20000; ++i) {
        uint32_t x = a.uniform(101);
        EXPECT_EQ(x, b.uniform(101));
        seen.insert(x);
        seenSystem.insert(system.uniform(101));
    }
    // 101 different unsigned values with 100 as the largest can only be 0 to 100 without a gap.
    EXPECT_EQ(seen.size(), 101u);
    EXPECT_EQ(*seen.rbegin(), 100u);
    EXPECT_EQ(seenSystem.size(), 101u);
    EXPECT_EQ(*seenSystem.rbegin(), 100u);
    // With bound 1 the one possible value is 0.
    EXPECT_EQ(system.uniform(1), 0u);
}

}  // namespace
