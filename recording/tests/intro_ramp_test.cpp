#include <gtest/gtest.h>

#include "recording/core/intro_ramp.h"
#include "test_util.h"

namespace tavrin::recording {
namespace {

using namespace testing;

std::vector<double> levels(std::size_t n, double db) { return std::vector<double>(n, db); }

std::optional<std::string> ramp_of(const std::vector<double>& dbs) { return intro_ramp_filter(wav44(samples_at_levels(dbs))); }

TEST(IntroRamp, TooShortProbesGiveNoRamp) {
    EXPECT_EQ(intro_ramp_filter(std::vector<std::uint8_t>(44, 0)), std::nullopt);
    EXPECT_EQ(intro_ramp_filter({}), std::nullopt);
    auto l = levels(47, -20);
    for (int k = 0; k < 4; ++k) l[k] = -40;
    EXPECT_EQ(ramp_of(l), std::nullopt);  // 11.75 s
}

TEST(IntroRamp, QuietFirstSecondIsLiftedByTwelveDecibels) {
    auto l = levels(48, -20);
    for (int k = 0; k < 4; ++k) l[k] = -40;
    EXPECT_EQ(ramp_of(l),
              "volume=volume='1+between(t,0.00,0.25)*2.9811+between(t,0.25,0.50)*2.9811+"
              "between(t,0.50,0.75)*2.9811+between(t,0.75,1.00)*2.9811':eval=frame");
}

TEST(IntroRamp, WindowsTooQuietOrAlmostNormalAreLeftAlone) {
    auto l = levels(48, -20);
    l[0] = -50;  // diff 30: silence
    l[1] = -22;  // diff 2: normal
    EXPECT_EQ(ramp_of(l), std::nullopt);
}

TEST(IntroRamp, SingleGainAndTrailingZerosDropped) {
    auto l = levels(48, -20);
    l[1] = -25;  // gain 5
    EXPECT_EQ(ramp_from_levels(l), "volume=volume='1+between(t,0.25,0.50)*0.7783':eval=frame");
}

TEST(IntroRamp, ReferenceIsTheUpperQuartileIncludingDigitalSilence) {
    // After 6 s: 6 windows at -10 dB, 18 of digital silence. Index floor(3*24/4) = 18
    // of the ascending sort is -10; with 7 loud ones it would still be -10, with 5
    // it would be -120 (no ramp).
    auto l = levels(48, -120);
    for (int k = 0; k < 24; ++k) l[k] = -20;
    for (int k = 24; k < 30; ++k) l[k] = -10;
    auto r = ramp_from_levels(l);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->find("between(t,5.75,6.00)*2.1623"), std::string::npos) << *r;  // 10 dB
    for (int k = 24; k < 30; ++k) l[k] = -120;
    for (int k = 24; k < 29; ++k) l[k] = -10;
    EXPECT_EQ(ramp_from_levels(l), std::nullopt);
    EXPECT_EQ(ramp_of(l), std::nullopt);  // the same through a generated probe
}

TEST(IntroRamp, LevelsOfSilenceAndFullScale) {
    auto lv = window_levels(samples_at_levels({-120, 0, -6.0206}));
    ASSERT_EQ(lv.size(), 3u);
    EXPECT_EQ(lv[0], -120);
    EXPECT_NEAR(lv[1], 0, 0.01);
    EXPECT_NEAR(lv[2], -6.02, 0.01);
    auto odd = samples_at_levels({-20});
    odd.push_back(0x7F);  // trailing odd byte ignored
    EXPECT_EQ(window_levels(odd).size(), 1u);
}

TEST(IntroRamp, FfmpegHeaderWithListChunkIsSkippedWhole) {
    auto l = levels(48, -20);
    for (int k = 0; k < 4; ++k) l[k] = -40;
    auto samples = samples_at_levels(l);
    auto wav = wav_with_list(samples);
    ASSERT_EQ(wav.size() - samples.size(), 78u);
    auto data = locate_wav_data(wav);
    EXPECT_EQ(data.offset, 78u);
    EXPECT_EQ(data.size, samples.size());
    EXPECT_EQ(intro_ramp_filter(wav), ramp_of(l));

    // Read as a 44-byte header, the LIST bytes would count as samples and the whole
    // stream would be misaligned by 34 bytes (odd frames of the square wave).
    std::vector<std::uint8_t> misread(wav.begin() + 44, wav.end());
    EXPECT_NE(window_levels(misread).front(), window_levels(samples).front());
}

TEST(IntroRamp, DataLocatorFallsBackAndBoundsSizes) {
    std::vector<std::uint8_t> junk(100, 1);
    EXPECT_EQ(locate_wav_data(junk).offset, 44u);
    auto w = wav44(std::vector<std::uint8_t>(10, 0));
    w[40] = 0xFF; w[41] = 0xFF; w[42] = 0xFF; w[43] = 0xFF;  // streamed: unknown size
    EXPECT_EQ(locate_wav_data(w).size, 10u);
    w[40] = 0x00; w[41] = 0x10; w[42] = 0; w[43] = 0;  // claims more than present
    EXPECT_EQ(locate_wav_data(w).size, 10u);
    auto bad = wav_with_list({});
    bad[40] = 0xF0; bad[41] = 0xFF; bad[42] = 0xFF; bad[43] = 0x7F;  // LIST size past the end
    EXPECT_EQ(locate_wav_data(bad).offset, 44u);
}

}  // namespace
}  // namespace tavrin::recording
