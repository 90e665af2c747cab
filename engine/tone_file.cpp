// SPDX-License-Identifier: GPL-3.0-or-later
// The tone saved as an audio file: its samples, piece by piece, for writeSoundFile.
#include "tone_file.h"

#include "fade_curve.h"
#include "noisy_tone.h"
#include "sound_file.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quavira {

namespace {

// The two fades' gain at `frame` of a file `frames` long.
double fadeGain(std::uint64_t frame, std::uint64_t frames)
{
    const std::uint64_t fadeInFrames = std::min(kFileFadeInFrames, frames);
    const std::uint64_t fadeOutFrames = std::min(kFileFadeOutFrames, frames);
    const std::uint64_t fadeOutStart = frames - fadeOutFrames;
    double gain = 1.0;
    if (frame < fadeInFrames)
        gain *= fadeOutGain(1.0 - static_cast<double>(frame) / static_cast<double>(fadeInFrames));
    if (frame >= fadeOutStart)
        gain *= fadeOutGain(static_cast<double>(frame - fadeOutStart) / static_cast<double>(fadeOutFrames));
    return gain;
}

// An unsigned 8-bit sample as libsndfile's 16-bit one, which it turns back
// into exactly that 8-bit value in either format.
short wideSample(std::uint8_t sample)
{
    return static_cast<short>((static_cast<int>(sample) - 128) * 256);
}

// The noise's stream in every file: the same request gives the same file.
constexpr std::uint64_t kFileNoiseSeed = 0x51a7'e5f1'1e5e'ed01;

// Mixed 16-bit samples from the file's frame `first` on, scaled by the fades'
// gain and rounded again: a fade moves in 16-bit steps, not in the loop's
// 8-bit ones.
void fadeMixed(short* samples, std::uint64_t first, std::uint64_t count, std::uint64_t frames)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        const double gain = fadeGain(first + i, frames);
        samples[2 * i] = static_cast<short>(std::lrint(samples[2 * i] * gain));
        samples[2 * i + 1] = static_cast<short>(std::lrint(samples[2 * i + 1] * gain));
    }
}

}  // namespace

ToneFileResult writeToneFile(const ToneFileRequest& request, Cancellation& cancel,
                             const ToneFileProgress& progress)
{
    if (request.loop.size() != kLoopBytes || request.frames == 0)
        return {ToneFileStatus::Failed, "There is no tone to write."};

    std::vector<short> loop(kLoopBytes);
    std::transform(request.loop.begin(), request.loop.end(), loop.begin(), wideSample);
    std::vector<short> faded(kLoopBytes);
    std::optional<NoisyTone> noisy;
    if (request.noise)
        noisy.emplace(request.loop, *request.noise, request.noiseLevelDb, kFileNoiseSeed);

    SoundFileRequest file{request.frames, SoundFileEncoding::Flac16, request.title, request.comment, request.software,
                          request.targetPath};
    if (noisy)
        file.encoding = request.format == ToneFileFormat::Flac ? SoundFileEncoding::Flac16 : SoundFileEncoding::Wav16;
    else
        file.encoding = request.format == ToneFileFormat::Flac ? SoundFileEncoding::FlacS8 : SoundFileEncoding::WavU8;

    // One loop to a piece, so every piece starts at the loop's first frame;
    // without noise only the pieces the fades touch are copied and scaled.
    static_assert(kSoundFilePieceFrames == kLoopFrames);
    const std::uint64_t fadeOutStart = request.frames - std::min(kFileFadeOutFrames, request.frames);
    const auto piece = [&](std::uint64_t first, std::size_t count) -> const std::int16_t* {
        const bool fading = first < kFileFadeInFrames || first + count > fadeOutStart;
        if (noisy) {
            noisy->render(faded.data(), count);
            if (fading)
                fadeMixed(faded.data(), first, count, request.frames);
            return faded.data();
        }
        if (!fading)
            return loop.data();
        for (std::size_t i = 0; i < count; ++i) {
            const double gain = fadeGain(first + i, request.frames);
            faded[2 * i] = wideSample(scaleSample(request.loop[2 * i], gain));
            faded[2 * i + 1] = wideSample(scaleSample(request.loop[2 * i + 1], gain));
        }
        return faded.data();
    };
    return writeSoundFile(file, piece, cancel, progress);
}

}  // namespace quavira
