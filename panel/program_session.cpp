// SPDX-License-Identifier: GPL-3.0-or-later
// A program playing in place of the panel's pair.
#include "program_session.h"

#include "tmform.h"

#include <loop_buffer.h>

#include <algorithm>
#include <cmath>

using quavira::programs::MainTone;
using quavira::programs::Program;
using quavira::programs::ProgramPlayer;

namespace {

// The rounded tone is looked at this often ahead, and at least this far
// ahead, to find its next change.
constexpr double kToneStepSec = 0.25;
constexpr double kToneHorizonSec = 30.0;

// Empty stays empty. Example: carrier 200 Hz and beat 10.4 Hz give a lower tone of round(200 −
// 5.2) = 195 and a beat of round(10.4) = 10.
std::optional<MainTone> rounded(std::optional<MainTone> tone)
{
    if (!tone)
        return std::nullopt;
    // What the front window shows: the lower tone and the beat, in whole hertz.
    return MainTone{std::round(tone->carrierHz - tone->beatHz / 2), std::round(tone->beatHz)};
}

// Two empties are equal, and an empty never equals a tone. Otherwise both fields must match
// exactly, which holds up here because toneTick passes only values from rounded().
bool sameTone(const std::optional<MainTone>& a, const std::optional<MainTone>& b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->carrierHz == b->carrierHz && a->beatHz == b->beatHz;
}

// Rounds up so a timer never fires before its moment. Clamps to [0, 1e9] ms, so a time already
// past, such as a position beyond the end, starts the timer at 0 and a huge one stays in int.
// Example: 1.2345 s gives ceil(1234.5) = 1235 ms.
int milliseconds(double seconds)
{
    return static_cast<int>(std::clamp(std::ceil(seconds * 1000.0), 0.0, 1e9));
}

}  // namespace

// m_playing starts from the panel's caption, so a session made while a tone plays knows it. The
// end timer is precise so the stop lands close to the program's end. The panel's two signals drive
// every transition: aboutToStart places the player before the engine starts, and
// startCaptionChanged updates state afterwards.
ProgramSession::ProgramSession(TMForm& panel, quavira::LoopBuffer& engine, QObject* parent)
    : QObject(parent), m_panel(panel), m_engine(engine), m_playing(panel.playing())
{
    m_end.setSingleShot(true);
    m_end.setTimerType(Qt::PreciseTimer);
    m_tone.setSingleShot(true);
    connect(&m_end, &QTimer::timeout, this, &ProgramSession::reachedEnd);
    connect(&m_tone, &QTimer::timeout, this, &ProgramSession::toneTick);
    connect(&m_panel, &TMForm::aboutToStart, this, &ProgramSession::aboutToStart);
    connect(&m_panel, &TMForm::startCaptionChanged, this, &ProgramSession::startCaptionChanged);
}

// Takes the player back from the engine before the unique_ptrs free it, so the engine is left
// holding no pointer to it.
ProgramSession::~ProgramSession()
{
    if (m_player)
        m_engine.setProgram(nullptr);
}

void ProgramSession::choose(Program program)
{
    m_program = std::make_unique<Program>(std::move(program));
    replacePlayer(std::make_unique<ProgramPlayer>(m_program->timeline));
    m_paused = false;
    m_heldSec = 0.0;
    emit programChanged();
    // Already playing: the engine keeps running with the new player, so only the clock and timers
    // restart from zero. Otherwise a start is asked of the panel, and its startCaptionChanged
    // handler starts the clock and schedules.
    if (m_playing) {
        // The new player begins at its start, fading in; what played fades out.
        m_fromSec = 0.0;
        m_clock.start();
        schedule();
        emit stateChanged();
    } else {
        m_panel.ToggleStartStop();
        // If the start failed, the caption did not change and no handler ran, so the state and
        // tone are reported here.
        if (!m_playing) {
            // No device: chosen, stopped.
            emit stateChanged();
            toneTick();
        }
    }
}

// The engine gets a null program back and the timers and shown tone are cleared. The panel's
// caption, and so whether it plays, is left as it is.
void ProgramSession::leave()
{
    if (!m_program)
        return;
    replacePlayer(nullptr);
    m_program.reset();
    m_paused = false;
    m_heldSec = 0.0;
    m_end.stop();
    m_tone.stop();
    m_shownTone.reset();
    emit programChanged();
    emit stateChanged();
}

// The engine is switched first. The old player is kept in m_retired rather than freed, and goes
// only at the next replacement.
void ProgramSession::replacePlayer(std::unique_ptr<ProgramPlayer> player)
{
    m_engine.setProgram(player.get());
    m_retired = std::move(m_player);
    m_player = std::move(player);
}

void ProgramSession::play()
{
    if (m_program && !m_playing)
        m_panel.ToggleStartStop();
}

// The position is read before the stop, while the clock still runs. m_pausing tells
// startCaptionChanged, which runs inside ToggleStartStop, that this stop is a pause. The hold is
// set only if the stop succeeded.
void ProgramSession::pause()
{
    if (!m_program || !m_playing)
        return;
    const double at = positionSec();
    m_pausing = true;
    m_panel.ToggleStartStop();
    m_pausing = false;
    if (!m_playing)
        m_heldSec = at;
}

// While playing, the panel's stop runs startCaptionChanged, which zeroes the hold. When already
// stopped or paused, this rewinds to the start and signals only if something changed.
void ProgramSession::stop()
{
    if (!m_program)
        return;
    if (m_playing) {
        m_panel.ToggleStartStop();
        return;
    }
    const bool moved = m_paused || m_heldSec != 0.0;
    m_paused = false;
    m_heldSec = 0.0;
    if (moved) {
        emit stateChanged();
        toneTick();
    }
}

void ProgramSession::seek(double seconds)
{
    if (!m_program)
        return;
    // NaN becomes 0, and the value is clamped to [0, seekableSec()]; for example −5 gives 0.
    seconds = std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, seekableSec());
    if (m_playing) {
        // The cut makes the player jump at once instead of first fading out, and it fades in from
        // the new place.
        m_player->cutTo(seconds);
        // The playing source again: what was queued crossfades into the
        // player's fresh frames from the new position.
        m_engine.setProgram(m_player.get());
        m_fromSec = seconds;
        m_clock.start();
        schedule();
    } else {
        // Stopped or paused: only the hold moves, and the next start plays from it through
        // aboutToStart.
        m_heldSec = seconds;
    }
    emit seeked(seconds);
    toneTick();
}

ProgramSession::State ProgramSession::state() const
{
    if (!m_program)
        return State::None;
    if (m_playing)
        return State::Playing;
    return m_paused ? State::Paused : State::Stopped;
}

double ProgramSession::positionSec() const
{
    if (!m_program)
        return 0.0;
    if (!m_playing)
        return m_heldSec;
    // Start offset plus wall-clock time since, capped at the length when there is one; for example
    // m_fromSec 10 and 2500 ms elapsed give 12.5 s.
    const double at = m_fromSec + static_cast<double>(m_clock.elapsed()) / 1000.0;
    if (const auto length = lengthSec())
        return std::min(at, *length);
    return at;
}

std::optional<double> ProgramSession::lengthSec() const
{
    return m_program ? m_program->timeline.lengthSec() : std::nullopt;
}

double ProgramSession::seekableSec() const
{
    return m_program ? m_program->timeline.seekableSec() : 0.0;
}

std::optional<MainTone> ProgramSession::toneNow() const
{
    if (!m_program)
        return std::nullopt;
    return m_program->timeline.mainTone(positionSec());
}

void ProgramSession::aboutToStart()
{
    // A start plays from where the program was held: at once, fading in.
    if (m_player)
        m_player->cutTo(m_heldSec);
}

void ProgramSession::startCaptionChanged()
{
    // Refreshed even without a program, so a later choose() sees whether the panel plays.
    m_playing = m_panel.playing();
    if (!m_program)
        return;
    if (m_playing) {
        m_paused = false;
        m_fromSec = m_heldSec;
        m_clock.start();
        schedule();
    } else {
        m_end.stop();
        m_tone.stop();
        // A stop made by pause() keeps the hold and marks Paused. Any other stop takes the program
        // back to its start.
        m_paused = m_pausing;
        if (!m_pausing)
            m_heldSec = 0.0;
    }
    emit stateChanged();
    toneTick();
}

void ProgramSession::schedule()
{
    // An open-ended program gets no end timer.
    if (const auto length = lengthSec())
        m_end.start(milliseconds(*length - positionSec()));
    else
        m_end.stop();
    toneTick();
}

void ProgramSession::reachedEnd()
{
    // Guards against a timeout that arrives after some other stop. finished is sent only if the
    // panel really stopped.
    if (!m_playing)
        return;
    m_panel.ToggleStartStop();
    if (!m_playing)
        emit finished();
}

void ProgramSession::toneTick()
{
    const std::optional<MainTone> now = rounded(toneNow());
    if (!sameTone(now, m_shownTone)) {
        m_shownTone = now;
        emit toneChanged();
    }
    m_tone.stop();
    if (!m_program || !m_playing)
        return;
    // Wakes when the rounded tone next changes, or after the horizon.
    const double from = positionSec();
    const auto& timeline = m_program->timeline;
    double ahead = kToneStepSec;
    while (ahead < kToneHorizonSec && sameTone(rounded(timeline.mainTone(from + ahead)), now))
        ahead += kToneStepSec;
    m_tone.start(milliseconds(ahead));
}
