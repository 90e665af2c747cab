// SPDX-License-Identifier: GPL-3.0-or-later
// A program played through the libpulse back end, heard at the test
// server's 16-bit sink: its tones at the program's frequencies through a
// steady stretch, a glide and a seek, at its level, and no sample step
// beyond the tones' own at the start, the seek and the stop.
#include "loop_buffer.h"
#include "program_player.h"
#include "pulse_wave_out.h"
#include "recording16.h"
#include "sound_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace quavira {
namespace {

using namespace std::chrono_literals;
using namespace sound;
using programs::Segment;
using programs::VoiceKind;
using programs::VoiceSpec;

constexpr double kLevel = 0.4;
constexpr VoiceSpec kLow{VoiceKind::Tone, 200.0, 4.0, 0.0, kLevel};    // left 202 Hz, right 198 Hz
constexpr VoiceSpec kHigh{VoiceKind::Tone, 260.0, 10.0, 0.0, kLevel};  // left 265 Hz, right 255 Hz
constexpr double kGlideFromSec = 4.0;
constexpr double kGlideToSec = 7.0;

// 4 s steady, a 3-s glide up, then steady for as long as it plays.
programs::Timeline glidingProgram()
{
    programs::Timeline timeline(1);
    timeline.add(0, Segment{0.0, kGlideFromSec, kLow, kLow});
    timeline.add(0, Segment{kGlideFromSec, kGlideToSec, kLow, kHigh});
    timeline.add(0, Segment{kGlideToSec, std::numeric_limits<double>::infinity(), kHigh, kHigh});
    return timeline;
}

std::vector<double> channel(const std::vector<std::int16_t>& rec, int which)
{
    std::vector<double> x(rec.size() / 2);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = rec[2 * i + static_cast<std::size_t>(which)] / 32768.0;
    return x;
}

// The frequency in the middle of [from, from + count) of a tone near
// `guessHz` that glides at `rateHzPerSec`: the signal taken down by the
// guessed chirp, and the phase of its blocks of about 5 ms fitted by a
// line. Each block is whole cycles of twice the tone, which the taking
// down leaves beside it, so that it sums away.
double toneFrequency(const std::vector<double>& x, std::size_t from, std::size_t count, double guessHz,
                     double rateHzPerSec = 0.0)
{
    const double imageCycle = kRate / (2 * guessHz);
    const auto kBlock = static_cast<std::size_t>(std::lround(imageCycle * std::ceil(220 / imageCycle)));
    const double mid = static_cast<double>(from) + static_cast<double>(count) / 2;
    std::vector<double> times, phases;
    for (std::size_t b = from; b + kBlock <= from + count; b += kBlock) {
        std::complex<double> sum;
        for (std::size_t n = b; n < b + kBlock; ++n) {
            const double tau = (static_cast<double>(n) - mid) / kRate;
            sum += x[n] * std::polar(1.0, -2 * std::numbers::pi * (guessHz * tau + rateHzPerSec * tau * tau / 2));
        }
        double phase = std::arg(sum);
        if (!phases.empty())
            phase += 2 * std::numbers::pi * std::round((phases.back() - phase) / (2 * std::numbers::pi));
        times.push_back((static_cast<double>(b + kBlock / 2) - mid) / kRate);
        phases.push_back(phase);
    }
    double st = 0, sp = 0, stt = 0, stp = 0;
    const auto n = static_cast<double>(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        st += times[i];
        sp += phases[i];
        stt += times[i] * times[i];
        stp += times[i] * phases[i];
    }
    const double slope = (n * stp - st * sp) / (n * stt - st * st);
    return guessHz + slope / (2 * std::numbers::pi);
}

double rmsDb(const std::vector<double>& x, std::size_t from, std::size_t count)
{
    double power = 0;
    for (std::size_t i = from; i < from + count; ++i)
        power += x[i] * x[i];
    return 10 * std::log10(power / static_cast<double>(count));
}

class ProgramSink : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("PULSE_SINK", kSink16, 1); }
    void TearDown() override { ::unsetenv("PULSE_SINK"); }
};

TEST_F(ProgramSink, GlidesSeeksAndStopsAsTheProgramSaysWithoutAStep)
{
    QUAVIRA_NEED_SOUND_SERVER();
    // PipeWire's float graph resamples the stream, adapts its rate to its
    // own clock and, short of time, drops a cycle: its monitor cannot show
    // 0.01 Hz or a 16-bit step. The steady tone's tests hold it there.
    if (serverIsPipeWire())
        GTEST_SKIP() << "a program's 16-bit samples are measured at PulseAudio's null sink";
    // The seek is heard at once, or with a server that answers late after
    // what was queued (1.7 s at most): the stop waits for both.
    constexpr double kSeekAtSec = 8.0;
    constexpr double kSeekToSec = 0.2;
    constexpr double kStopAtSec = 11.0;
    Recording16 recorder(12.5);
    {
        programs::ProgramPlayer player(glidingProgram());
        LoopBuffer engine(std::make_unique<PulseWaveOut>());
        ASSERT_EQ(engine.open(), "0");
        // A loop of its own, which the program plays in place of.
        engine.fillChannel(440, 64, 0.0f, Channel::Left);
        engine.fillChannel(450, 64, 0.0f, Channel::Right);
        engine.setProgram(&player);
        const auto start = Clock::now();
        ASSERT_EQ(engine.startLooped(), "0");
        std::this_thread::sleep_until(start + std::chrono::duration<double>(kSeekAtSec));
        player.cutTo(kSeekToSec);
        engine.setProgram(&player);
        std::this_thread::sleep_until(start + std::chrono::duration<double>(kStopAtSec));
        EXPECT_EQ(engine.stop(), "0");
        engine.setProgram(nullptr);
    }
    const std::vector<std::int16_t>& rec = recorder.finish();
    const std::vector<double> left = channel(rec, 0);
    const std::vector<double> right = channel(rec, 1);
    const auto loud = [](double s) { return std::abs(s) > 512 / 32768.0; };
    const auto first = static_cast<std::size_t>(std::find_if(left.begin(), left.end(), loud) - left.begin());
    const auto last = static_cast<std::size_t>(left.rend() - std::find_if(left.rbegin(), left.rend(), loud));
    ASSERT_LT(first + 10 * 44100, last) << "the program was not heard through";
    const auto at = [&](double programSec) { return first + static_cast<std::size_t>(programSec * kRate); };
    // The steady stretches: the program's pairs, and nothing of the loop.
    constexpr std::size_t kSecond = 44100;
    const std::size_t low = at(0.5), high = at(7.2);
    EXPECT_NEAR(toneFrequency(left, low, kSecond / 2, 202.0), 202.0, 0.01);
    EXPECT_NEAR(toneFrequency(right, low, kSecond / 2, 198.0), 198.0, 0.01);
    EXPECT_NEAR(toneFrequency(left, high, kSecond / 2, 265.0), 265.0, 0.01);
    EXPECT_NEAR(toneFrequency(right, high, kSecond / 2, 255.0), 255.0, 0.01);
    EXPECT_NEAR(rmsDb(left, low, kSecond / 2), 20 * std::log10(kLevel / std::sqrt(2.0)), 0.2);
    // The glide, every half second of it on a line at the rate the program
    // gives, within 0.01 Hz, wherever the monitor placed its start.
    for (const auto& [x, fromHz, toHz] : {std::tuple{&left, 202.0, 265.0}, std::tuple{&right, 198.0, 255.0}}) {
        const double rate = (toHz - fromHz) / (kGlideToSec - kGlideFromSec);
        std::vector<double> times, measured;
        for (double t = kGlideFromSec + 0.5; t <= kGlideToSec - 0.49; t += 0.5) {
            times.push_back(t - kGlideFromSec - 1.5);
            measured.push_back(toneFrequency(*x, at(t - 0.2), kSecond * 2 / 5, fromHz + rate * (t - kGlideFromSec), rate));
        }
        // The least-squares line through them, about the glide's middle.
        double meanT = 0, meanF = 0, stt = 0, stf = 0;
        for (std::size_t i = 0; i < measured.size(); ++i) {
            meanT += times[i] / static_cast<double>(times.size());
            meanF += measured[i] / static_cast<double>(times.size());
        }
        for (std::size_t i = 0; i < measured.size(); ++i) {
            stt += (times[i] - meanT) * (times[i] - meanT);
            stf += (times[i] - meanT) * (measured[i] - meanF);
        }
        const double slope = stf / stt, middle = meanF - slope * meanT;
        EXPECT_NEAR(slope, rate, 0.01) << fromHz;
        for (std::size_t i = 0; i < measured.size(); ++i)
            EXPECT_NEAR(measured[i], middle + slope * times[i], 0.01) << fromHz;
        // The monitor places the start within a few milliseconds.
        EXPECT_NEAR(middle, fromHz + rate * 1.5, rate * 0.02) << fromHz;
    }
    // After the seek, the first pair again up to the stop's fade.
    EXPECT_NEAR(toneFrequency(left, last - kSecond * 3 / 4, kSecond / 2, 202.0), 202.0, 0.01);

    // No step beyond what the highest tone of each ear steps on its own,
    // and two beside, anywhere: start, glide, seek and stop included.
    for (const auto& [x, topHz] : {std::pair{&left, 265.0}, std::pair{&right, 255.0}}) {
        const double own = kLevel * 32768.0 * 2 * std::sin(std::numbers::pi * topHz / kRate);
        double worst = 0;
        std::size_t where = 0;
        for (std::size_t i = 1; i < x->size(); ++i) {
            const double step = std::abs((*x)[i] - (*x)[i - 1]) * 32768.0;
            if (step > worst) {
                worst = step;
                where = i;
            }
        }
        std::string around;
        for (std::size_t i = where > 4 ? where - 4 : 0; i < std::min(where + 4, x->size()); ++i)
            around += " " + std::to_string(std::lround((*x)[i] * 32768.0));
        EXPECT_LE(worst, own + 2) << "at frame " << where << ", " << (static_cast<double>(where) - static_cast<double>(first)) / kRate
                                  << " s after the start:" << around << " (the stop asked for at " << kStopAtSec << " s)";
    }
}

}  // namespace
}  // namespace quavira
