// SPDX-License-Identifier: GPL-3.0-or-later
// ProgramWindow: a program's own small window, its picture over time, clock and transport.
#pragma once

#include "program.h"
#include "program_clock.h"
#include "ui_program_window.h"

#include <QWidget>

class QShortcut;

// Shows one program: its name, its description, the picture of its beat and carrier
// over time with the position heard, the clock, and play/pause and stop. It plays
// nothing itself: it asks through its signals, and whoever plays the program tells it
// the position and whether it plays. Space plays or pauses anywhere in the window
// (on the focused stop button it presses that button); Alt+S stops. The program must
// outlive its showing here. UI thread only.
class ProgramWindow : public QWidget {
    Q_OBJECT

public:
    explicit ProgramWindow(QWidget* parent = nullptr);

    // Null: no program; the window shows nothing to play and its controls are disabled.
    void setProgram(const quavira::programs::Program* program);
    // Where the program is heard now, in seconds from its start.
    void setPosition(double seconds);
    // The play/pause button says "Pause" while playing, "Play" otherwise.
    void setPlaying(bool playing);

    void playPauseButtonClick();
    void stopButtonClick();
    void pictureSeek(double seconds);

signals:
    void seekRequested(double seconds);
    void playPauseRequested();
    void stopRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectHandlers();
    void showClock();

    Ui::ProgramWindow m_ui;
    ProgramClock m_clock;
    QShortcut* m_playPauseShortcut = nullptr;
    bool m_playing = false;
};
