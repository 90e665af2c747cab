// SPDX-License-Identifier: GPL-3.0-or-later
// A program recorded as a sound file: the player's output rendered a piece ahead on a thread
// of its own while the pieces before are written.
#include "program_recording.h"

#include "program_player.h"

#include <fade_curve.h>
#include <tone_file.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quavira::programs {
namespace {

// The recording's samples, piece by piece as writeSoundFile asks for them: the player's
// output, with the fade-out of a program cut short, rounded to 16 bits.
class RecordedPieces {
public:
    RecordedPieces(const ProgramRecordingRequest& request, std::uint64_t frames)
        : m_player(request.timeline, request.noiseSeed),
          m_frames(frames),
          // Only a program cut short needs a fade of its own.
          m_fadeFrames(request.timeline.lengthSec() ? 0 : std::min(kFileFadeOutFrames, frames)),
          m_rendered(2 * kSoundFilePieceFrames)
    {
    }

    // Renders the piece that starts at `first` into `out`.
    void render(std::uint64_t first, std::int16_t* out)
    {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kSoundFilePieceFrames, m_frames - first));
        m_player.render(m_rendered.data(), count);
        // Counted so that the last frame is silence: at 16 bits the curve's floor is not.
        const std::uint64_t fadeStart = m_frames - m_fadeFrames;
        for (std::uint64_t frame = std::max(first, fadeStart); frame < first + count; ++frame) {
            const auto gain = static_cast<float>(
                fadeOutGain(static_cast<double>(frame + 1 - fadeStart) / static_cast<double>(m_fadeFrames)));
            m_rendered[2 * (frame - first)] *= gain;
            m_rendered[2 * (frame - first) + 1] *= gain;
        }
        toS16(m_rendered.data(), out, 2 * count);
    }

private:
    ProgramPlayer m_player;
    std::uint64_t m_frames;
    std::uint64_t m_fadeFrames;
    std::vector<float> m_rendered;
};

// Renders the pieces in order on a thread of its own (which has the caller's scheduling, so
// an idle worker's stays idle), up to kSlots - 1 ahead of the one being written; the writing
// thread's time goes to libsndfile and the disk meanwhile. Without a thread to be had, each
// piece is rendered when asked for. Stopped and joined when destroyed, however the writing
// ended.
class PiecesAhead {
public:
    PiecesAhead(RecordedPieces& pieces, std::uint64_t frames) : m_pieces(pieces), m_frames(frames)
    {
        for (auto& slot : m_slots)
            slot.resize(2 * kSoundFilePieceFrames);
        try {
            m_thread = std::thread([this] { renderAhead(); });
        } catch (const std::system_error&) {
            m_inline = true;
        }
    }

    ~PiecesAhead()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    PiecesAhead(const PiecesAhead&) = delete;
    PiecesAhead& operator=(const PiecesAhead&) = delete;

    // The piece that starts at `first`: asked for in order, each read until the next is asked for.
    const std::int16_t* piece(std::uint64_t first)
    {
        std::int16_t* slot = m_slots[m_taken % kSlots].data();
        if (m_inline) {
            m_pieces.render(first, slot);
            return slot;
        }
        std::unique_lock lock(m_mutex);
        if (m_taken > 0)
            --m_ready;  // the last piece has been written: its slot is free
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_ready > 0; });
        ++m_taken;
        return slot;
    }

private:
    static constexpr std::size_t kSlots = 3;

    void renderAhead()
    {
        std::uint64_t rendered = 0;
        for (std::uint64_t first = 0; first < m_frames; first += kSoundFilePieceFrames, ++rendered) {
            {
                std::unique_lock lock(m_mutex);
                // The next piece's slot is free once the piece kSlots before it is written.
                m_changed.wait(lock, [this] { return m_stopped || m_ready < kSlots; });
                if (m_stopped)
                    return;
            }
            m_pieces.render(first, m_slots[rendered % kSlots].data());
            {
                const std::lock_guard lock(m_mutex);
                ++m_ready;
            }
            m_changed.notify_all();
        }
    }

    RecordedPieces& m_pieces;
    const std::uint64_t m_frames;
    std::array<std::vector<std::int16_t>, kSlots> m_slots;
    std::uint64_t m_taken = 0;  // pieces handed out; the writer's thread only
    bool m_inline = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_ready = 0;  // rendered and not yet written, the one being written included
    bool m_stopped = false;
    std::thread m_thread;
};

}  // namespace

std::uint64_t recordingFrames(const Timeline& timeline, std::optional<double> lengthSec)
{
    const std::optional<double> length = timeline.lengthSec() ? timeline.lengthSec() : lengthSec;
    if (!length || !(*length > 0.0))
        return 0;
    // As the player places its end.
    return static_cast<std::uint64_t>(std::ceil(*length * ProgramPlayer::kSampleRateHz));
}

SoundFileResult recordProgram(const ProgramRecordingRequest& request, Cancellation& cancel,
                              const SoundFileProgress& progress)
{
    const SoundFileRequest file{recordingFrames(request.timeline, request.lengthSec),
                                request.encoding,
                                request.title,
                                request.comment,
                                request.software,
                                request.targetPath};
    if (file.frames == 0)
        return {SoundFileStatus::Failed, "The program has no length to record."};

    RecordedPieces pieces(request, file.frames);
    PiecesAhead ahead(pieces, file.frames);
    return writeSoundFile(
        file, [&](std::uint64_t first, std::size_t) { return ahead.piece(first); }, cancel, progress);
}

}  // namespace quavira::programs
