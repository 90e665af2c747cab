// SPDX-License-Identifier: GPL-3.0-or-later
// A program playing in place of the panel's pair, and where it is heard.
#pragma once

#include <program.h>
#include <program_player.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace quavira {
class LoopBuffer;
}
class TMForm;

// Owns the chosen program and its player, which it gives the engine to play
// in place of the loop. Whether it plays stays the panel's start caption:
// a start (by anyone) plays the program from where it was held, a stop made
// by pause() holds it there, and any other stop (Stop, the start buttons,
// the sleep timer, the program's own end) ends the session and takes it
// back to its start. The position heard is kept on a clock started with
// the sound. UI thread only; the panel and the engine outlive it.
class ProgramSession : public QObject {
    Q_OBJECT

public:
    enum class State { None, Stopped, Playing, Paused };

    ProgramSession(TMForm& panel, quavira::LoopBuffer& engine, QObject* parent = nullptr);
    ~ProgramSession() override;

    // Plays `program` from its start at once, in place of what played.
    void choose(quavira::programs::Program program);
    // The listener chose a pair of their own: the program goes and the
    // panel's pair plays on (or waits for the next start).
    void leave();
    void play();
    void pause();
    void stop();
    // To `seconds`, clamped to the span one can seek in; heard at once.
    void seek(double seconds);

    State state() const;
    const quavira::programs::Program* program() const { return m_program.get(); }
    double positionSec() const;
    // The program's length; none for one that plays on after its last change.
    std::optional<double> lengthSec() const;
    // How far one can seek: the length, or the last change and a minute.
    double seekableSec() const;
    // The loudest tone heard now (carrier and beat); none when no tone plays.
    std::optional<quavira::programs::MainTone> toneNow() const;

signals:
    // A program was chosen or left.
    void programChanged();
    void stateChanged();
    // The position jumped (seek); not sent as it moves on by itself.
    void seeked(double seconds);
    // The tone heard, rounded to whole hertz, changed (toneNow()).
    void toneChanged();
    // The program played to its end and stopped.
    void finished();

private:
    void aboutToStart();
    void startCaptionChanged();
    // The end and the next change of the rounded tone, from the position now.
    void schedule();
    void replacePlayer(std::unique_ptr<quavira::programs::ProgramPlayer> player);
    void reachedEnd();
    void toneTick();

    TMForm& m_panel;
    quavira::LoopBuffer& m_engine;
    std::unique_ptr<quavira::programs::Program> m_program;
    std::unique_ptr<quavira::programs::ProgramPlayer> m_player;
    // The one replaced last: a back end may still have been finishing a
    // callback with it when setProgram gave up waiting.
    std::unique_ptr<quavira::programs::ProgramPlayer> m_retired;
    bool m_playing = false;  // as the panel's caption says, last seen
    bool m_paused = false;   // held by pause(), and nothing else since
    bool m_pausing = false;  // the stop under way is pause()'s
    double m_heldSec = 0.0;  // where a start plays from
    double m_fromSec = 0.0;  // while playing: heard from here at m_clock's start
    QElapsedTimer m_clock;
    QTimer m_end;
    QTimer m_tone;
    std::optional<quavira::programs::MainTone> m_shownTone;  // rounded
};
