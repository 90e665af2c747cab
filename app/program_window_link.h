// SPDX-License-Identifier: GPL-3.0-or-later
// The program window kept in step with the program that plays, both ways.
#pragma once

#include <QObject>
#include <QTimer>

class ProgramSession;
class ProgramWindow;
class TForm1;

// The window opens with a program chosen and on the menu's entry, and
// closes when the program goes. Its picture and clock follow the position
// heard (four times a second, only while it is shown and the program
// plays); its seeking, play/pause and stop act on the session. UI thread
// only; the window, the session and the front window outlive it.
class ProgramWindowLink : public QObject {
    Q_OBJECT

public:
    ProgramWindowLink(ProgramWindow& window, ProgramSession& session, TForm1& front);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void programChanged();
    void stateChanged();
    void showPosition();
    void raiseWindow();
    // Runs the clock only while it is worth a wake-up.
    void keepClock();

    ProgramWindow& m_window;
    ProgramSession& m_session;
    QTimer m_clock;
};
