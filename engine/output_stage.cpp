// SPDX-License-Identifier: GPL-3.0-or-later
// The output stage: the loop and the voices beside it, mixed at 16 bits.
#include "output_stage.h"

#include "loop_format.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quavira {

namespace {

// Frames per pass in render and copyRendered; this bounds their stack buffers at 2 × 512 samples
// per array.
constexpr std::size_t kChunkFrames = 512;

// The loop a program plays in place of: every byte the midpoint.
const std::array<std::uint8_t, kLoopBytes> kSilentLoop = [] {
    // Built once, before first use; heardLoop hands this out in place of the playing loop while a
    // program is set.
    std::array<std::uint8_t, kLoopBytes> loop{};
    loop.fill(LoopRenderer::kSilence);
    return loop;
}();

}  // namespace

void OutputStage::restartAt(std::uint64_t frame)
{
    m_loop.restartAt(frame);
    m_voice.restartAt(frame);
    m_program.restartAt(frame);
    // With no loop playing, a later setVoice or setProgram only stores its source until the next
    // start.
    m_playing = nullptr;
    // Makes silentFrom report no later than `frame` until a stop records the tracks' own end.
    m_voiceSilentFrom = frame;
}

void OutputStage::start(std::uint64_t frame, const std::uint8_t* loop)
{
    m_playing = loop;
    m_loop.start(frame, heardLoop());
    // The tracks begin at the loop's position after its start rather than at `frame`, so all three
    // share one clock.
    m_voice.change(m_loop.position(), m_source);
    m_program.change(m_loop.position(), m_programSource);
}

void OutputStage::change(std::uint64_t frame, const std::uint8_t* loop)
{
    m_playing = loop;
    m_loop.change(frame, heardLoop());
    // Moves the voice and program tracks to the loop's new position so they stay frame-aligned
    // with it.
    keepInStep();
}

void OutputStage::stop(std::uint64_t frame)
{
    m_loop.stop(frame);
    m_playing = nullptr;
    m_voice.change(m_loop.position(), nullptr);
    m_program.change(m_loop.position(), nullptr);
    // The later of the two tracks' ends, so silentFrom waits for whichever track fades last.
    m_voiceSilentFrom = std::max(m_voice.silentFrom(), m_program.silentFrom());
}

void OutputStage::setVoice(std::uint64_t frame, VoiceSource* voice, Crossfade crossfade)
{
    m_source = voice;
    if (!m_playing)
        return;
    // The loop goes on as it was: a change to the same loop leaves its
    // bytes as they are, and moves it back to where the voice changes.
    m_loop.change(frame, heardLoop());
    // Both tracks are moved to the loop's position first, so the crossfade and the loop restart on
    // the same frame.
    m_program.moveTo(m_loop.position());
    m_voice.change(m_loop.position(), voice, crossfade);
}

void OutputStage::setProgram(std::uint64_t frame, VoiceSource* program)
{
    m_programSource = program;
    if (!m_playing)
        return;
    m_loop.change(frame, heardLoop());
    m_voice.moveTo(m_loop.position());
    m_program.change(m_loop.position(), program);
}

const std::uint8_t* OutputStage::heardLoop() const
{
    return m_programSource ? kSilentLoop.data() : m_playing;
}

void OutputStage::keepInStep()
{
    m_voice.moveTo(m_loop.position());
    m_program.moveTo(m_loop.position());
}

void OutputStage::render(std::int16_t* out, std::size_t frames)
{
    std::uint8_t loop[2 * kChunkFrames];
    float voice[2 * kChunkFrames];
    float program[2 * kChunkFrames];
    std::int16_t scratch[2 * kChunkFrames];
    while (frames > 0) {
        const std::size_t n = std::min(frames, kChunkFrames);
        // Checked once per chunk. For example, 1200 frames run as chunks of 512, 512 and 176
        // frames.
        const bool voiceSilent = m_voice.position() >= m_voice.silentFrom();
        const bool programSilent = m_program.position() >= m_program.silentFrom();
        m_loop.render(loop, n);
        m_voice.render(voiceSilent ? nullptr : voice, n);
        m_program.render(programSilent ? nullptr : program, n);
        // The program is added into the voice buffer; when the voice is silent, it is copied so
        // the buffer holds the program alone.
        if (!programSilent) {
            if (voiceSilent)
                std::copy_n(program, 2 * n, voice);
            else
                for (std::size_t i = 0; i < 2 * n; ++i)
                    voice[i] += program[i];
        }
        // A null voice takes mix's loop-only path, so silence on both tracks keeps the loop
        // byte-exact. With no `out`, each chunk is mixed into scratch and discarded.
        mix(loop, voiceSilent && programSilent ? nullptr : voice, out ? out : scratch, n);
        frames -= n;
        if (out)
            out += 2 * n;
    }
}

void OutputStage::copyRendered(std::uint64_t frame, std::int16_t* out, std::size_t frames) const
{
    std::uint8_t loop[2 * kChunkFrames];
    float voice[2 * kChunkFrames];
    float program[2 * kChunkFrames];
    while (frames > 0) {
        const std::size_t n = std::min(frames, kChunkFrames);
        m_loop.copyRendered(frame, loop, n);
        m_voice.copyRendered(frame, voice, n);
        m_program.copyRendered(frame, program, n);
        // Unlike render, this always sums all three tracks and takes the mixing path.
        for (std::size_t i = 0; i < 2 * n; ++i)
            voice[i] += program[i];
        mix(loop, voice, out, n);
        frame += n;
        frames -= n;
        out += 2 * n;
    }
}

std::uint64_t OutputStage::silentFrom() const
{
    // The voice plays only while the loop does, and fades out with it.
    const std::uint64_t loop = m_loop.silentFrom();
    // UINT64_MAX while the loop plays is passed through unchanged.
    if (loop == std::numeric_limits<std::uint64_t>::max())
        return loop;
    return std::max(loop, m_voiceSilentFrom);
}

void OutputStage::mix(const std::uint8_t* loop, const float* voice, std::int16_t* out, std::size_t frames)
{
    if (!voice) {
        for (std::size_t i = 0; i < 2 * frames; ++i)
            out[i] = toOutputSample(loop[i]);
        return;
    }
    for (std::size_t i = 0; i < 2 * frames; ++i)
        out[i] = mixOutputSample(loop[i], voice[i]);
}

}  // namespace quavira
