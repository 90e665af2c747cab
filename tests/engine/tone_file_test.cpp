// SPDX-License-Identifier: GPL-3.0-or-later
// The tone file read back with libsndfile, and saves that end early or fail:
// cancelled, a read-only folder, a full disk.
#include "scratch_folder.h"
#include "fade_curve.h"
#include "loop_format.h"
#include "loop_tones.h"
#include "noise_generator.h"
#include "noisy_tone.h"
#include "output_stage.h"
#include "slow_disk.h"
#include "tone_file.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

namespace quavira {
namespace {

using quavira::testing::ScratchFolder;

namespace fs = std::filesystem;

// Two seconds of fade-in at the 44100 Hz rate the round-trip test checks, which is 88200 frames at
// the start of every file.
constexpr std::uint64_t kFadeInFrames = 2 * 44100;
// Ten seconds of fade-out, 441000 frames, ending on the last frame; in a 15-second file the two
// fades cover twelve of its seconds.
constexpr std::uint64_t kFadeOutFrames = 10 * 44100;

// Every byte value, in no order, so that a sample taken from the wrong
// place in the loop or the wrong channel shows.
std::vector<std::uint8_t> noiseLoop()
{
    // A fixed seed gives the same loop on every run, so a frame named in a failure can be found
    // again.
    std::mt19937 random(20);
    std::vector<std::uint8_t> loop(kLoopBytes);
    // Each 32-bit draw is cut to its low eight bits.
    for (std::uint8_t& sample : loop)
        sample = static_cast<std::uint8_t>(random());
    return loop;
}

// Fills the request in field order: loop, frame count, format, then the title, comment and
// software tags, then the target path as a string; the round-trip test compares the tags it reads
// back with these same literals.
ToneFileRequest request(const fs::path& target, ToneFileFormat format, std::uint64_t frames)
{
    return {noiseLoop(), frames, format, "440 Hz / 450 Hz", "10 Hz, Alpha", "Quavira 1.1.0.1", target.string()};
}

// Lists every entry, dot-names included, so a leftover temporary file or folder shows up in the
// checks.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted so comparisons with expected vectors do not depend on the order the directory is read
    // in.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which never
// equals kOld.
std::string contentsOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path& file, const std::string& contents)
{
    // Creates or truncates; the temporary stream is flushed and closed at the end of the
    // statement.
    std::ofstream(file, std::ios::binary) << contents;
}

// A small file system of the test's own (root only), unmounted at the end.
class SmallDisk {
public:
    // Mounts a tmpfs over the scratch folder's own path with the given size option; on failure the
    // errno text is kept so a test can skip with the reason instead of failing.
    explicit SmallDisk(const char* options)
    {
        if (::mount("quavira-test", m_folder.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0)
            m_mounted = true;
        else
            m_error = std::strerror(errno);
    }
    // The destructor body runs before m_folder is destroyed, so the mount is gone before the
    // folder under it is handled; if a plain unmount fails, MNT_DETACH detaches it lazily.
    ~SmallDisk()
    {
        if (m_mounted && ::umount2(m_folder.path().c_str(), 0) != 0)
            ::umount2(m_folder.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const fs::path& path() const { return m_folder.path(); }
    // Flags on a remount replace the mount's current ones, so MS_NOSUID and MS_NODEV are passed
    // again beside MS_RDONLY.
    bool remountReadOnly()
    {
        return ::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    ScratchFolder m_folder;
    // Set only when the mount succeeded, so the destructor never unmounts a mount it did not make.
    bool m_mounted = false;
    std::string m_error;
};

struct ReadBack {
    SF_INFO info{};
    std::vector<std::uint8_t> samples;  // as unsigned 8-bit, like the loop
    std::string title, comment, software;
};

// Opens the file with libsndfile, copies the three tags, then reads every frame as 16-bit and
// takes each sample back to the loop's unsigned 8-bit form; if opening fails it records a
// non-fatal failure and returns an empty result.
ReadBack readBack(const fs::path& file)
{
    ReadBack back;
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &back.info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    if (!sound)
        return back;
    // sf_get_string gives null for an absent tag, which leaves that string empty and makes the tag
    // check fail with a readable value.
    for (auto [kind, text] : {std::pair{SF_STR_TITLE, &back.title}, std::pair{SF_STR_COMMENT, &back.comment},
                              std::pair{SF_STR_SOFTWARE, &back.software}})
        if (const char* found = sf_get_string(sound, kind))
            *text = found;
    // Two channels are assumed here; the round-trip test checks info.channels on its own.
    std::vector<short> wide(static_cast<std::size_t>(back.info.frames) * 2);
    EXPECT_EQ(sf_readf_short(sound, wide.data(), back.info.frames), back.info.frames);
    // libsndfile scales 8-bit data to the 16-bit range, so the top byte is the signed sample and
    // adding 128 makes it unsigned: -32768 gives -128 then 0, 0 gives 128, 32512 gives 127 then
    // 255.
    for (short sample : wide)
        back.samples.push_back(static_cast<std::uint8_t>((sample >> 8) + 128));
    sf_close(sound);
    return back;
}

class ToneFileRoundTrip : public ::testing::TestWithParam<ToneFileFormat> {};

TEST_P(ToneFileRoundTrip, LoopRepeatedSampleForSampleWithBothFadesAndTags)
{
    ScratchFolder folder{"quavira-tone-file"};
    const fs::path target = folder.path() / "tone";
    // Fifteen seconds and a bit: seams between loops outside the fades, and
    // a last piece shorter than the loop.
    const std::uint64_t frames = 15 * 44100 + 12345;
    const ToneFileRequest asked = request(target, GetParam(), frames);
    Cancellation cancel;
    std::uint64_t reported = 0;
    // The callback keeps only the last written count, which must equal the full frame count once
    // the save returns.
    const ToneFileResult result =
        writeToneFile(asked, cancel, [&](std::uint64_t written, std::uint64_t) { reported = written; });
    ASSERT_EQ(result.status, ToneFileStatus::Saved) << result.detail;
    EXPECT_EQ(reported, frames);
    // Only the target name remains: no temporary left beside it after a successful save.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"tone"});

    const ReadBack back = readBack(target);
    // FLAC stores 8-bit samples as signed and WAV as unsigned, so the same loop is expected under
    // different subtypes.
    const int expectedFormat =
        GetParam() == ToneFileFormat::Flac ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_S8) : (SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(back.info.format, expectedFormat);
    EXPECT_EQ(back.info.channels, 2);
    EXPECT_EQ(back.info.samplerate, 44100);
    // ASSERT, because the comparison below walks back.samples against a vector sized from frames.
    ASSERT_EQ(back.info.frames, static_cast<sf_count_t>(frames));
    EXPECT_EQ(back.title, "440 Hz / 450 Hz");
    EXPECT_EQ(back.comment, "10 Hz, Alpha");
    // libsndfile adds its own name after the program's.
    EXPECT_EQ(back.software.rfind("Quavira 1.1.0.1", 0), 0u) << back.software;

    // The loop's own bytes outside the fades, scaled by the long-fade curve
    // inside them.
    const std::uint64_t fadeOutStart = frames - kFadeOutFrames;
    // With frames 673845, fadeOutStart is 232845: frame 0 gets fadeOutGain(1.0), frame 44100 gets
    // fadeOutGain(0.5), frames 88200 to 232844 keep their own bytes, and the last frame gets
    // fadeOutGain(440999/441000); the fade-in runs the fade-out curve backwards.
    std::vector<std::uint8_t> expected(frames * 2);
    for (std::uint64_t i = 0; i < expected.size(); ++i) {
        const std::uint64_t frame = i / 2;
        // i counts interleaved samples, so the loop wraps on samples and each channel takes its
        // own byte.
        const std::uint8_t own = asked.loop[i % kLoopBytes];
        expected[i] = frame < kFadeInFrames ? scaleSample(own, fadeOutGain(1.0 - double(frame) / kFadeInFrames))
                      : frame >= fadeOutStart
                          ? scaleSample(own, fadeOutGain(double(frame - fadeOutStart) / kFadeOutFrames))
                          : own;
    }
    const auto differs = std::mismatch(back.samples.begin(), back.samples.end(), expected.begin()).first;
    // The sample index is halved to report a frame.
    EXPECT_EQ(differs, back.samples.end()) << "first difference at frame " << (differs - back.samples.begin()) / 2;
    // Silence at both ends.
    EXPECT_EQ(back.samples.front(), 128);
    EXPECT_EQ(back.samples.back(), 128);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ToneFileRoundTrip, ::testing::Values(ToneFileFormat::Flac, ToneFileFormat::Wav),
                         [](const auto& test) { return test.param == ToneFileFormat::Flac ? "Flac" : "Wav"; });

class ToneFileWithNoise : public ::testing::TestWithParam<ToneFileFormat> {};

TEST_P(ToneFileWithNoise, SixteenBitsFadedTheNoiseAtItsLevelAndNeverRepeated)
{
    ScratchFolder folder{"quavira-tone-file"};
    const fs::path target = folder.path() / "tone";
    const std::uint64_t frames = 16 * 44100;  // four steady seconds between the fades
    ToneFileRequest asked = request(target, GetParam(), frames);
    // A loop of known tones, so the noise can be separated by subtracting the tone's own output
    // value.
    asked.loop = testing::loopTones(440, 450, 64);
    asked.noise = NoiseColour::Pink;
    asked.noiseLevelDb = -28;
    Cancellation cancel;
    ASSERT_EQ(writeToneFile(asked, cancel).status, ToneFileStatus::Saved);
    SF_INFO info{};
    SNDFILE* sound = sf_open(target.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    // With noise added both formats are stored as 16-bit.
    EXPECT_EQ(info.format, (GetParam() == ToneFileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16);
    std::vector<short> samples(2 * frames);
    // ASSERT on the count, since the indexing below assumes every frame was read.
    ASSERT_EQ(sf_readf_short(sound, samples.data(), info.frames), static_cast<sf_count_t>(frames));
    sf_close(sound);
    // Exactly zero: the fade-in silences the noise as well as the tone.
    EXPECT_EQ(samples.front(), 0);
    EXPECT_LT(std::abs(samples.back()), 300);  // -48 dB of the loudest sum

    // The file minus the tone in the steady seconds: the same noise in both
    // ears at its level; a second minus the next has twice its power, where
    // a second played again would leave nothing.
    const auto noiseAt = [&](std::uint64_t i) {
        // What remains after subtracting the tone is the noise, in full-scale units.
        return (samples[i] - toOutputSample(asked.loop[i % kLoopBytes])) / 32768.0;
    };
    double power = 0, changePower = 0, count = 0;
    // Starts after the fade-in and stops a loop's length before the fade-out, so the sample one
    // loop later read for changePower also lies in the steady part, frames 88200 to 264600.
    for (std::uint64_t i = 2 * kFadeInFrames; i < 2 * (frames - kFadeOutFrames - kLoopFrames); i += 2, ++count) {
        // Exact equality: both channels carry one noise value per frame.
        ASSERT_EQ(noiseAt(i), noiseAt(i + 1)) << "frame " << i / 2;
        power += noiseAt(i) * noiseAt(i);
        changePower += (noiseAt(i + kLoopBytes) - noiseAt(i)) * (noiseAt(i + kLoopBytes) - noiseAt(i));
    }
    // Mean square in dB must match noiseLevelDb, -28, within 0.3 dB.
    EXPECT_NEAR(10 * std::log10(power / count), -28.0, 0.3);
    // Two independent noises of equal power differ with twice the power, 10·log10(2) ≈ 3.01 dB
    // more, so about -25 dB; noise repeated with the loop would leave zero and a log of zero.
    EXPECT_NEAR(10 * std::log10(changePower / count), -28.0 + 3.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ToneFileWithNoise, ::testing::Values(ToneFileFormat::Flac, ToneFileFormat::Wav),
                         [](const auto& test) { return test.param == ToneFileFormat::Flac ? "Flac" : "Wav"; });

TEST(ToneFileWithNoise, MixedToTheBitAsTheOutputStageMixes)
{
    // Every byte value beside the loudest noise: sums held at full scale,
    // rounding everywhere; pieces of odd sizes, across the loop's end.
    const std::vector<std::uint8_t> loop = noiseLoop();
    // The check relies on the tone's noise and the separate generator below, both given seed 7,
    // producing the same sequence.
    NoisyTone tone(loop, NoiseColour::White, -16, 7);
    NoiseGenerator generator(NoiseColour::White, 7);
    // -16 dB as a linear amplitude, about 0.158, in float to match the noise buffer.
    const auto gain = static_cast<float>(std::pow(10.0, -16.0 / 20.0));
    // 3001 frames per piece, an odd count, so pieces end at shifting places in the loop.
    std::vector<std::int16_t> out(2 * 3001);
    std::vector<float> noise(3001);
    // The inner loop adds out.size() to sample on each pass, so exactly 40 pieces run, 240080
    // samples.
    for (std::uint64_t sample = 0; sample < 40 * out.size();) {
        tone.render(out.data(), noise.size());
        generator.render(noise.data(), noise.size());
        for (std::size_t i = 0; i < out.size(); ++i, ++sample)
            ASSERT_EQ(out[i], mixOutputSample(loop[sample % kLoopBytes], gain * noise[i / 2])) << "sample " << sample;
    }
}

// A save that fails or is cancelled leaves the old file and the folder as
// they were, and the result names the reason.
constexpr const char* kOld = "the old file, which the user agreed to replace";

// Takes the caller's Cancellation so a test can cancel it or pass one that is never cancelled; 15
// seconds, no noise.
ToneFileResult save(const fs::path& target, Cancellation& cancel, ToneFileFormat format = ToneFileFormat::Flac)
{
    return writeToneFile(request(target, format, 15 * 44100), cancel);
}

// Makes its own Cancellation that nothing cancels; the optional noise lets the full-disk test ask
// for 16-bit output.
ToneFileResult save(const fs::path& target, ToneFileFormat format = ToneFileFormat::Flac,
                    std::optional<NoiseColour> noise = std::nullopt)
{
    Cancellation cancel;
    ToneFileRequest asked = request(target, format, 15 * 44100);
    asked.noise = noise;
    return writeToneFile(asked, cancel);
}

TEST(ToneFileNotSaved, ReadOnlyFolder)
{
    // Root writes in any folder whatever its permissions: a file system
    // mounted read-only stops it. Without root, a folder without write
    // permission does.
    const bool root = ::geteuid() == 0;
    ScratchFolder folder{"quavira-tone-file"};
    std::optional<SmallDisk> disk;
    if (root) {
        // A 1 MiB tmpfs, room for the old file before it is made read-only.
        disk.emplace("size=1m");
        if (!disk->mounted())
            GTEST_SKIP() << "cannot mount a file system here: " << disk->error();
    }
    const fs::path where = root ? disk->path() : folder.path();
    writeFile(where / "tone", kOld);
    if (root)
        ASSERT_TRUE(disk->remountReadOnly()) << std::strerror(errno);
    else
        ASSERT_EQ(::chmod(where.c_str(), 0555), 0);
    const ToneFileResult result = save(where / "tone");
    // Permission is restored straight after the save, before any check, so the folder is writable
    // again whatever the checks find.
    if (!root)
        ::chmod(where.c_str(), 0755);
    // The two ways of refusing writes must give different statuses.
    EXPECT_EQ(result.status, root ? ToneFileStatus::ReadOnlyDisk : ToneFileStatus::NoPermission) << result.detail;
    EXPECT_EQ(namesIn(where), std::vector<std::string>{"tone"});
    EXPECT_EQ(contentsOf(where / "tone"), kOld);
}

TEST(ToneFileNotSaved, FullDiskInEitherFormat)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a full disk of the test's own needs root (to mount a small tmpfs)";
    using Case = std::pair<ToneFileFormat, std::optional<NoiseColour>>;
    // Each format with and without noise; noise makes the file 16-bit and so twice as large.
    for (const auto& [format, noise] : {Case{ToneFileFormat::Flac, {}}, Case{ToneFileFormat::Wav, {}},
                                        Case{ToneFileFormat::Flac, NoiseColour::Brown},
                                        Case{ToneFileFormat::Wav, NoiseColour::Brown}}) {
        SCOPED_TRACE(std::string(format == ToneFileFormat::Flac ? "FLAC" : "WAV") + (noise ? " with noise" : ""));
        // Room for the old file and a fraction of the new one.
        SmallDisk disk("size=256k");
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a file system here: " << disk.error();
        writeFile(disk.path() / "tone", kOld);
        const ToneFileResult result = save(disk.path() / "tone", format, noise);
        EXPECT_EQ(result.status, ToneFileStatus::NoSpace);
        // The C library's message for ENOSPC, passed through as the detail.
        EXPECT_EQ(result.detail, "No space left on device");
        EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{"tone"});
        EXPECT_EQ(contentsOf(disk.path() / "tone"), kOld);
    }
}

TEST(ToneFileNotSaved, CancelledWhileWriting)
{
    ScratchFolder folder{"quavira-tone-file"};
    const fs::path target = folder.path() / "tone";
    writeFile(target, kOld);
    Cancellation cancel;
    // Counts progress calls; the third one cancels.
    int seconds = 0;
    const ToneFileResult result =
        writeToneFile(request(target, ToneFileFormat::Flac, 60 * 44100), cancel, [&](std::uint64_t, std::uint64_t) {
            // Meanwhile the new bytes go to a file without a name.
            EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"tone"});
            if (++seconds == 3) {
                // cancel() returns true here: a cancel while the bytes are still being written is
                // accepted.
                EXPECT_TRUE(cancel.cancel());
            }
        });
    EXPECT_EQ(result.status, ToneFileStatus::Cancelled);
    // Exactly three calls: no progress is reported after the cancel.
    EXPECT_EQ(seconds, 3);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"tone"});
    EXPECT_EQ(contentsOf(target), kOld);
}

// The new file written without a name (where the file system has such
// files) or under a short one of its own (where it has not).
enum class Temporary { Anonymous, Named };

// Gives the test-name suffix for each kind of temporary.
std::string nameOf(Temporary kind)
{
    return kind == Temporary::Anonymous ? "Anonymous" : "Named";
}

// A process id that was in use and is no longer: a child already reaped.
pid_t goneProcess()
{
    // The child exits at once and waitpid reaps it, so its id is no longer in use unless the
    // system hands it out again.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

struct CancelCase {
    const char* name;
    Temporary kind;
    testing::SlowDisk::Hold held;  // where the cancel comes
    // The value cancel() is expected to return, and so whether the save ends Cancelled rather than
    // Saved.
    bool cancelHolds;
};

class ToneFileCancelledWhileFlushed : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ToneFileCancelledWhileFlushed, HoldsUpToTheRenameAndNotAfter)
{
    const CancelCase& c = GetParam();
    // For the Named kind, NoAnonymousFiles lives through the whole test so the save takes its
    // named-temporary path.
    std::optional<testing::NoAnonymousFiles> named;
    if (c.kind == Temporary::Named)
        named.emplace();
    ScratchFolder folder{"quavira-tone-file"};
    const fs::path target = folder.path() / "tone";
    writeFile(target, kOld);
    std::atomic<bool> toldFinishing{false};
    // The callback records being told the save is finishing; it is expected exactly when the
    // cancel is refused.
    Cancellation cancel([&] { toldFinishing = true; });
    std::future<ToneFileResult> saving;
    {
        testing::SlowDisk disk(c.held);
        // The save runs on another thread so this thread can cancel while the disk holds it.
        saving = std::async(std::launch::async, [&] { return save(target, cancel); });
        ASSERT_TRUE(disk.waitUntilHeld()) << "no flush came";
        EXPECT_EQ(cancel.cancel(), c.cancelHolds);
        EXPECT_EQ(toldFinishing.load(), !c.cancelHolds);
        // A cancel that holds ends the save while the disk is still busy.
        if (c.cancelHolds) {
            // Bounded wait, so a save that hangs fails the test instead of blocking it.
            ASSERT_EQ(saving.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"tone"});
        }
    }
    // Read only after the block, once the SlowDisk is gone.
    const ToneFileResult result = saving.get();
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"tone"});
    if (c.cancelHolds) {
        EXPECT_EQ(result.status, ToneFileStatus::Cancelled) << result.detail;
        EXPECT_EQ(contentsOf(target), kOld);
    } else {
        EXPECT_EQ(result.status, ToneFileStatus::Saved) << result.detail;
        EXPECT_EQ(readBack(target).info.frames, 15 * 44100);
    }
}

// File-flush cases come before the rename, so the cancel holds; folder-flush cases come after it,
// so the cancel is refused and the save completes.
INSTANTIATE_TEST_SUITE_P(
    BothTemporaries, ToneFileCancelledWhileFlushed,
    ::testing::Values(CancelCase{"AnonymousFileFlush", Temporary::Anonymous, testing::SlowDisk::Hold::FileFlush, true},
                      CancelCase{"NamedFileFlush", Temporary::Named, testing::SlowDisk::Hold::FileFlush, true},
                      CancelCase{"AnonymousAfterRename", Temporary::Anonymous, testing::SlowDisk::Hold::FolderFlush,
                                 false},
                      CancelCase{"NamedAfterRename", Temporary::Named, testing::SlowDisk::Hold::FolderFlush, false}),
    [](const auto& test) { return std::string(test.param.name); });

class ToneFileTemporaries : public ::testing::TestWithParam<Temporary> {
protected:
    // The Named case holds NoAnonymousFiles in the fixture, so it lasts as long as the test body.
    void SetUp() override
    {
        if (GetParam() == Temporary::Named)
            m_named.emplace();
    }
    std::optional<testing::NoAnonymousFiles> m_named;
};

TEST_P(ToneFileTemporaries, AKilledSaveLeavesNothingOnceTheNextSaveHasRun)
{
    ScratchFolder folder{"quavira-tone-file"};
    const fs::path target = folder.path() / "tone";
    writeFile(target, kOld);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    pid_t child = -1;
    {
        testing::SlowDisk disk(testing::SlowDisk::Hold::FileFlush);
        // The pipe's write end is handed over; the test then waits for a byte on the read end.
        disk.tellHeldOn(pipe[1]);
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Held in the flush, the whole file written, until killed.
            Cancellation never;
            // Not expected to return; _exit(1) runs only if it does.
            save(target, never);
            ::_exit(1);
        }
    }
    ::close(pipe[1]);
    char told = 0;
    // The parent has closed its write end, so a child that ends without being held gives end of
    // file here instead of a wait forever.
    ASSERT_EQ(::read(pipe[0], &told, 1), 1) << "the save ended before its flush";
    ::close(pipe[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(contentsOf(target), kOld);
    // After SIGKILL nothing removes the temporary: an anonymous one has no name, a named one stays
    // as a second name.
    EXPECT_EQ(namesIn(folder.path()).size(), GetParam() == Temporary::Anonymous ? 1u : 2u);

    Cancellation cancel;
    // The next save must remove the leftover temporary.
    const ToneFileResult result = save(target, cancel);
    EXPECT_EQ(result.status, ToneFileStatus::Saved) << result.detail;
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"tone"});
}

TEST_P(ToneFileTemporaries, ANameAsLongAsTheFolderAllows)
{
    ScratchFolder folder{"quavira-tone-file"};
    const long longest = ::pathconf(folder.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 10);
    // Two-byte letters to the last byte the folder takes.
    std::string name;
    // With a limit of 255, letters are added while size + 7 ≤ 255, stopping at 250 bytes, and 255
    // − 250 − 5 = 0 x's follow; with 256 one x is added, so the name always fills the limit
    // exactly.
    while (name.size() + 2 + 5 <= static_cast<std::size_t>(longest))
        name += "\xc3\xa9";
    name += std::string(static_cast<std::size_t>(longest) - name.size() - 5, 'x') + ".flac";
    Cancellation cancel;
    const ToneFileResult result = save(folder.path() / name, cancel);
    EXPECT_EQ(result.status, ToneFileStatus::Saved) << result.detail;
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(BothTemporaries, ToneFileTemporaries,
                         ::testing::Values(Temporary::Anonymous, Temporary::Named),
                         [](const auto& test) { return nameOf(test.param); });

TEST(ToneFileTemporaries, OnlyOursWhoseProcessIsGoneAreRemoved)
{
    ScratchFolder folder{"quavira-tone-file"};
    const std::string gone = std::to_string(goneProcess());
    // The test process's parent, alive while the test runs.
    const std::string alive = std::to_string(::getppid());
    // Each name differs in one part from the removed form: a live id, a .partial suffix, an empty
    // counter, a non-numeric id, no leading dot, and the target itself.
    const std::vector<std::string> kept = {
        ".quavira-" + alive + "-0.part",  // another copy, still saving
        ".quavira-" + gone + "-0.partial",
        ".quavira-" + gone + "-.part",
        ".quavira-x-1.part",
        "quavira-" + gone + "-0.part",
        "tone",
    };
    for (const std::string& name : kept)
        writeFile(folder.path() / name, "kept");
    // The only file in the removed form: a dot, the gone id, a counter, .part.
    writeFile(folder.path() / (".quavira-" + gone + "-7.part"), "left by a killed save");
    // A folder with a name of the removed form, which must stay.
    fs::create_directory(folder.path() / (".quavira-" + gone + "-8.part"));

    Cancellation cancel;
    EXPECT_EQ(save(folder.path() / "tone", cancel).status, ToneFileStatus::Saved);
    std::vector<std::string> expected = kept;
    expected.push_back(".quavira-" + gone + "-8.part");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder.path()), expected);
}

// How the chosen name reaches the file that is replaced.
struct ReachCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it points
    // The path given to the save; replaced is the file that must receive the data.
    const char* chosen;
    const char* replaced;
    bool replacedExists;
};

class ToneFileReplaces : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ToneFileReplaces, TheFileTheNameLeadsToKeepingItsModeAndGroup)
{
    const ReachCase& c = GetParam();
    ScratchFolder folder{"quavira-tone-file"};
    fs::create_directories(folder.path() / "music" / "real");
    const fs::path replaced = folder.path() / c.replaced;
    // Root may give the old file another group, which the new one keeps.
    const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
    if (c.replacedExists) {
        writeFile(replaced, kOld);
        // A uid of -1 leaves the owner unchanged.
        ASSERT_EQ(::chown(replaced.c_str(), static_cast<uid_t>(-1), group), 0);
        ASSERT_EQ(::chmod(replaced.c_str(), 0640), 0);
    }
    for (const auto& [link, to] : c.links) {
        // Targets starting with '/' become absolute paths inside the scratch folder; others stay
        // relative to the link's folder.
        const std::string where = to.front() == '/' ? (folder.path() / to.substr(1)).string() : to;
        fs::create_symlink(where, folder.path() / link);
    }
    const std::vector<std::string> namesBefore = namesIn(folder.path() / "music");

    Cancellation cancel;
    const ToneFileResult result = save(folder.path() / c.chosen, cancel);
    ASSERT_EQ(result.status, ToneFileStatus::Saved) << result.detail;
    EXPECT_EQ(readBack(replaced).info.frames, 15 * 44100);
    EXPECT_EQ(namesIn(folder.path() / "music"), namesBefore);
    for (const auto& [link, to] : c.links)
        EXPECT_TRUE(fs::is_symlink(folder.path() / link)) << link;
    // The replaced file's folder holds only that name: no temporary beside it.
    EXPECT_EQ(namesIn(replaced.parent_path()), std::vector<std::string>{replaced.filename().string()});
    struct stat status {};
    ASSERT_EQ(::stat(replaced.c_str(), &status), 0);
    if (c.replacedExists) {
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_EQ(status.st_gid, group);
    }
}

// ChainOfLinks mixes an absolute and a relative link; LinkToNoFileYet points at a missing file,
// which the save creates, so no mode or group is checked.
INSTANTIATE_TEST_SUITE_P(
    Names, ToneFileReplaces,
    ::testing::Values(
        ReachCase{"PlainFile", {}, "music/real/tone.flac", "music/real/tone.flac", true},
        ReachCase{"RelativeLink", {{"music/tone.flac", "real/tone.flac"}}, "music/tone.flac", "music/real/tone.flac",
                  true},
        ReachCase{"ChainOfLinks",
                  {{"music/tone.flac", "/music/step.flac"}, {"music/step.flac", "real/tone.flac"}},
                  "music/tone.flac",
                  "music/real/tone.flac",
                  true},
        ReachCase{"LinkToNoFileYet", {{"music/tone.flac", "real/new.flac"}}, "music/tone.flac", "music/real/new.flac",
                  false}),
    [](const auto& test) { return std::string(test.param.name); });

// Runs `save` as a user without root's powers, in a child when the test is
// root, and returns its status.
ToneFileStatus statusAsUser(const std::function<ToneFileStatus()>& save)
{
    if (::geteuid() != 0)
        return save();
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is dropped before the user, since once the user is not root the process can no
        // longer change its group.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped ? static_cast<int>(save()) : 100);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 100 marks a failed drop.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 100) << "could not leave root";
    // The status travels as an exit code, so only its low eight bits reach the parent.
    return static_cast<ToneFileStatus>(WEXITSTATUS(status));
}

TEST(ToneFileNotSaved, ANameThatMayNotBeReplacedIsLeftAsItWas)
{
    ScratchFolder folder{"quavira-tone-file"};
    // World-writable, so the dropped user can create files here and each refusal comes from the
    // target itself.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    fs::create_directory(folder.path() / "folder.flac");
    writeFile(folder.path() / "folder.flac" / "inside", kOld);
    ASSERT_EQ(::mkfifo((folder.path() / "pipe.flac").c_str(), 0666), 0);
    writeFile(folder.path() / "kept.flac", kOld);
    // Mode 0444 stops only a non-root writer, which is why each save runs through statusAsUser.
    ASSERT_EQ(::chmod((folder.path() / "kept.flac").c_str(), 0444), 0);
    const std::vector<std::string> before = namesIn(folder.path());

    for (const auto& [name, expected] : {std::pair{"folder.flac", ToneFileStatus::NotRegularFile},
                                         std::pair{"pipe.flac", ToneFileStatus::NotRegularFile},
                                         std::pair{"kept.flac", ToneFileStatus::FileNotWritable}}) {
        SCOPED_TRACE(name);
        const fs::path target = folder.path() / name;
        EXPECT_EQ(statusAsUser([&] {
                      Cancellation cancel;
                      return save(target, cancel).status;
                  }),
                  expected);
    }
    EXPECT_EQ(namesIn(folder.path()), before);
    // The pipe must still be a pipe, not a regular file put in its place.
    EXPECT_TRUE(fs::is_fifo(folder.path() / "pipe.flac"));
    EXPECT_EQ(contentsOf(folder.path() / "kept.flac"), kOld);
    EXPECT_EQ(contentsOf(folder.path() / "folder.flac" / "inside"), kOld);
}

}  // namespace
}  // namespace quavira
