// SPDX-License-Identifier: GPL-3.0-or-later
// The program window kept in step with the program that plays.
#include "program_window_link.h"

#include "program_session.h"
#include "program_window.h"
#include "tform1.h"

#include <QEvent>

namespace {

// Four updates a second while the clock runs.
constexpr int kClockMs = 250;

}  // namespace

ProgramWindowLink::ProgramWindowLink(ProgramWindow& window, ProgramSession& session, TForm1& front)
    : m_window(window), m_session(session)
{
    m_clock.setInterval(kClockMs);
    connect(&m_clock, &QTimer::timeout, this, &ProgramWindowLink::showPosition);
    connect(&m_session, &ProgramSession::programChanged, this, &ProgramWindowLink::programChanged);
    connect(&m_session, &ProgramSession::stateChanged, this, &ProgramWindowLink::stateChanged);
    connect(&m_session, &ProgramSession::seeked, this, &ProgramWindowLink::showPosition);
    // The session's own seeked signal comes back to showPosition, so the window shows where the
    // seek actually landed.
    connect(&m_window, &ProgramWindow::seekRequested, &m_session, &ProgramSession::seek);
    // Only a playing program pauses; a paused or stopped one plays.
    connect(&m_window, &ProgramWindow::playPauseRequested, this, [this] {
        if (m_session.state() == ProgramSession::State::Playing)
            m_session.pause();
        else
            m_session.play();
    });
    connect(&m_window, &ProgramWindow::stopRequested, &m_session, &ProgramSession::stop);
    connect(&front, &TForm1::programWindowAsked, this, &ProgramWindowLink::raiseWindow);
    // Watching Show and Hide lets the clock start or stop with the window's visibility.
    m_window.installEventFilter(this);
    // Brings the window into step with whatever program the session already holds when the link is
    // made.
    programChanged();
}

bool ProgramWindowLink::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        showPosition();
        keepClock();
    }
    // Only watches; every event still reaches the window.
    return QObject::eventFilter(watched, event);
}

void ProgramWindowLink::programChanged()
{
    m_window.setProgram(m_session.program());
    // A chosen program opens and raises the window; losing it hides the window.
    if (m_session.program())
        raiseWindow();
    else
        m_window.hide();
    stateChanged();
}

void ProgramWindowLink::stateChanged()
{
    m_window.setPlaying(m_session.state() == ProgramSession::State::Playing);
    showPosition();
    keepClock();
}

void ProgramWindowLink::showPosition()
{
    m_window.setPosition(m_session.positionSec());
}

void ProgramWindowLink::raiseWindow()
{
    // The menu's entry does nothing without a program, so an empty window never opens.
    if (!m_session.program())
        return;
    m_window.show();
    m_window.raise();
}

void ProgramWindowLink::keepClock()
{
    // Re-checked on each state change, show and hide, so the clock never wakes for a hidden or
    // idle window.
    if (m_window.isVisible() && m_session.state() == ProgramSession::State::Playing)
        m_clock.start();
    else
        m_clock.stop();
}
