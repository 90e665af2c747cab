// SPDX-License-Identifier: GPL-3.0-or-later
// Programs recorded as files and read back: the whole program as played, one that plays on
// cut with a fade, and a cancelled recording.
#include "scratch_folder.h"
#include "program.h"
#include "program_player.h"
#include "program_recording.h"

#include <fade_curve.h>
#include <tone_file.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quavira::programs {
namespace {

using quavira::testing::ScratchFolder;

namespace fs = std::filesystem;

// Parses SBG text; on a parse error it reports the error and returns an empty Timeline, so the
// test goes on and fails at its later assertions.
Timeline timeline(const std::string& text)
{
    auto result = programFromSbg(text, "test");
    EXPECT_TRUE(result.ok()) << result.error().text();
    return result.ok() ? std::move(result).value().timeline : Timeline{};
}

// What a written file holds: libsndfile's format information, the interleaved 16-bit samples and
// the title tag.
struct ReadBack {
    SF_INFO info{};
    std::vector<std::int16_t> samples;
    std::string title;
};

// Reads a whole file back with libsndfile as shorts; if the file cannot be opened, the result
// keeps a zeroed info and no samples.
ReadBack readBack(const fs::path& file)
{
    ReadBack back;
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &back.info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    if (!sound)
        return back;
    if (const char* title = sf_get_string(sound, SF_STR_TITLE))
        back.title = title;
    // Sized for two interleaved channels, so the buffer is twice the frame count.
    back.samples.resize(static_cast<std::size_t>(back.info.frames) * 2);
    EXPECT_EQ(sf_readf_short(sound, back.samples.data(), back.info.frames), back.info.frames);
    sf_close(sound);
    return back;
}

// What the player gives for `frames` frames, a second at a time as a recording asks for it.
std::vector<float> played(const Timeline& t, std::size_t frames)
{
    // A fresh player starts the program from its beginning, as the recording does.
    ProgramPlayer player(t);
    std::vector<float> out(2 * frames);
    // Renders in pieces of kSoundFilePieceFrames, the last one shorter, so the player is driven at
    // the same boundaries as the writer.
    for (std::size_t done = 0; done < frames; done += kSoundFilePieceFrames)
        player.render(out.data() + 2 * done, std::min(kSoundFilePieceFrames, frames - done));
    return out;
}

// Converts with the same toS16 the writer uses, so the file's samples can be compared exactly.
std::vector<std::int16_t> rounded(const std::vector<float>& stereo)
{
    std::vector<std::int16_t> out(stereo.size());
    toS16(stereo.data(), out.data(), stereo.size());
    return out;
}

// Tones gliding into others, pink noise, and the fade to silence at the end: 3 s in all.
const std::string kEndingProgram = "-SE\n"
                                   "a: 200+10/30 400+4/20 pink/30\n"
                                   "b: 180+8/30 380+3/20 pink/30\n"
                                   "off: -\n"
                                   "NOW == a ->\n+00:00:02 == b\n+00:00:03 off\n";

TEST(ProgramRecording, WholeProgramIsWrittenSampleForSampleAsPlayed)
{
    const Timeline program = timeline(kEndingProgram);
    ASSERT_EQ(program.lengthSec(), 3.0);
    // Three seconds at 44100 Hz makes 132300 frames per channel.
    const std::size_t frames = 3 * 44100;
    const std::vector<std::int16_t> expected = rounded(played(program, frames));
    // Guards against a near-silent render, which would make the sample-for-sample comparison pass
    // trivially.
    ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 8000);

    for (const auto& [encoding, format] : {std::pair{SoundFileEncoding::Wav16, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           std::pair{SoundFileEncoding::Flac16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
        ScratchFolder folder{"quavira-recording"};
        // Sixty seconds are asked for, but the program ends at 3 s, so only 3 s are expected in
        // the file.
        ProgramRecordingRequest request{program, 60.0, encoding, "Evening", "", "Quavira",
                                        (folder.path() / "evening").string()};
        Cancellation cancel;
        std::uint64_t reported = 0;
        const SoundFileResult result =
            recordProgram(request, cancel, [&](std::uint64_t written, std::uint64_t) { reported = written; });
        ASSERT_EQ(result.status, SoundFileStatus::Saved) << result.detail;
        EXPECT_EQ(reported, frames);

        const ReadBack back = readBack(request.targetPath);
        EXPECT_EQ(back.info.format, format);
        EXPECT_EQ(back.info.channels, 2);
        EXPECT_EQ(back.info.samplerate, 44100);
        EXPECT_EQ(back.title, "Evening");
        // The length asked for is only for a program that plays on.
        ASSERT_EQ(back.info.frames, static_cast<sf_count_t>(frames));
        // Stops at the first differing sample, naming its index and the encoding.
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(back.samples[i], expected[i]) << "sample " << i << ", encoding " << static_cast<int>(encoding);
    }
}

TEST(ProgramRecording, ProgramThatPlaysOnIsCutAtTheLengthAskedWithAFadeOut)
{
    // With no line that ends it, the timeline has no length.
    const Timeline program = timeline("a: 200+10/40 pink/20\nNOW a\n");
    ASSERT_FALSE(program.lengthSec());
    ScratchFolder folder{"quavira-recording"};
    ProgramRecordingRequest request{program, std::nullopt, SoundFileEncoding::Wav16, "", "", "",
                                    (folder.path() / "steady.wav").string()};
    Cancellation cancel;
    // Without a length there is nothing to record, and no file.
    EXPECT_EQ(recordProgram(request, cancel).status, SoundFileStatus::Failed);
    // A failed recording creates nothing in the folder.
    EXPECT_TRUE(fs::is_empty(folder.path()));

    // Twelve and a half seconds: the last second a part one.
    request.lengthSec = 12.5;
    ASSERT_EQ(recordProgram(request, cancel).status, SoundFileStatus::Saved);
    const ReadBack back = readBack(request.targetPath);
    // For 12.5 s the count is 12 × 44100 + 22050 = 551250 frames.
    const std::size_t frames = 12 * 44100 + 22050;
    ASSERT_EQ(back.info.frames, static_cast<sf_count_t>(frames));
    const std::vector<float> source = played(program, frames);
    const std::vector<std::int16_t> steady = rounded(source);
    // The fade covers the last kFileFadeOutFrames frames; every frame before it must match the
    // unfaded render exactly.
    const std::size_t fadeStart = frames - kFileFadeOutFrames;
    for (std::size_t i = 0; i < 2 * fadeStart; ++i)
        ASSERT_EQ(back.samples[i], steady[i]) << "sample " << i;
    // Down the long fades' curve to silence.
    for (std::size_t i = 2 * fadeStart; i < source.size(); ++i) {
        // i / 2 is the frame index of interleaved sample i. The +1 makes the final frame, frames −
        // 1, reach progress (frames − fadeStart) / kFileFadeOutFrames = 1, the end of the curve.
        const double gain = fadeOutGain(static_cast<double>(i / 2 + 1 - fadeStart) / kFileFadeOutFrames);
        // A tolerance of one step allows for rounding to 16 bits.
        ASSERT_NEAR(back.samples[i], source[i] * gain * 32767.0, 1.0) << "sample " << i;
    }
    // The final right-channel sample sits at the curve's end, which must be silence.
    EXPECT_EQ(back.samples[source.size() - 1], 0);
}

TEST(ProgramRecording, CancelledLeavesTheOldFileAndNothingElse)
{
    ScratchFolder folder{"quavira-recording"};
    const fs::path target = folder.path() / "evening.wav";
    // Puts an existing file at the target path that the cancelled recording must leave as it was.
    std::ofstream(target, std::ios::binary) << "old";
    // No length is needed, since this program ends at 3 s.
    ProgramRecordingRequest request{timeline(kEndingProgram), std::nullopt, SoundFileEncoding::Wav16, "", "", "",
                                    target.string()};
    Cancellation cancel;
    const SoundFileResult result = recordProgram(request, cancel, [&](std::uint64_t written, std::uint64_t) {
        // Cancels once the first second has been reported written, partway through the program.
        if (written == 44100)
            cancel.cancel();
    });
    EXPECT_EQ(result.status, SoundFileStatus::Cancelled);
    std::ostringstream contents;
    contents << std::ifstream(target, std::ios::binary).rdbuf();
    EXPECT_EQ(contents.str(), "old");
    // Only the old file remains; no partly written file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quavira::programs
