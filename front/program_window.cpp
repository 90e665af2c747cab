// SPDX-License-Identifier: GPL-3.0-or-later
// ProgramWindow: a program's own small window, its picture over time, clock and transport.
#include "program_window.h"

#include <QKeyEvent>
#include <QShortcut>

// Qt::Window makes this a top-level window of its own, even when it has a parent.
ProgramWindow::ProgramWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    m_ui.setupUi(this);
    // The shortcut belongs to the window, so Space reaches it from any focused child unless a
    // child claims the key first, as eventFilter does for the stop button.
    m_playPauseShortcut = new QShortcut(QKeySequence(Qt::Key_Space), this);
    // Lets eventFilter see the stop button's events before Space turns into the window's shortcut.
    m_ui.stopButton->installEventFilter(this);
    setProgram(nullptr);

    // Attached only now, so loading the layout ran none of them.
    connectHandlers();
}

void ProgramWindow::connectHandlers()
{
    connect(m_ui.playPauseButton, &QPushButton::clicked, this, &ProgramWindow::playPauseButtonClick);
    connect(m_playPauseShortcut, &QShortcut::activated, this, &ProgramWindow::playPauseButtonClick);
    connect(m_ui.stopButton, &QPushButton::clicked, this, &ProgramWindow::stopButtonClick);
    connect(m_ui.picture, &ProgramPicture::seekRequested, this, &ProgramWindow::pictureSeek);
}

void ProgramWindow::setProgram(const quavira::programs::Program* program)
{
    // A program's length passes to the clock as the timeline gives it; with no program, the clock
    // gets a length of zero rather than none.
    m_ui.picture->setTimeline(program ? &program->timeline : nullptr);
    m_clock.setLength(program ? program->timeline.lengthSec() : std::optional(0.0));
    m_clock.setPosition(0.0);
    if (program) {
        const QString name = QString::fromStdString(program->name);
        m_ui.nameLabel->setText(name);
        m_ui.descriptionLabel->setText(QString::fromStdString(program->description));
        setWindowTitle(tr("%1 - Quavira").arg(name));
    } else {
        m_ui.nameLabel->setText(tr("No program"));
        m_ui.descriptionLabel->clear();
        setWindowTitle(tr("Program - Quavira"));
    }
    m_ui.descriptionLabel->setVisible(!m_ui.descriptionLabel->text().isEmpty());
    // The picture's enabled state is what showClock reads to decide whether to show times, so this
    // loop must run before showClock at the end.
    for (QWidget* control : {static_cast<QWidget*>(m_ui.picture), static_cast<QWidget*>(m_ui.playPauseButton),
                             static_cast<QWidget*>(m_ui.stopButton)})
        control->setEnabled(program != nullptr);
    // A QShortcut is not a widget, so it is disabled on its own, outside the loop.
    m_playPauseShortcut->setEnabled(program != nullptr);
    showClock();
}

void ProgramWindow::setPosition(double seconds)
{
    m_clock.setPosition(seconds);
    m_ui.picture->setPosition(seconds);
    showClock();
}

void ProgramWindow::setPlaying(bool playing)
{
    m_playing = playing;
    const QString caption = playing ? tr("Pause") : tr("Play");
    m_ui.playPauseButton->setText(caption);
    // The accessible name follows the caption, so a screen reader names the action the button will
    // take.
    m_ui.playPauseButton->setAccessibleName(caption);
}

void ProgramWindow::playPauseButtonClick()
{
    emit playPauseRequested();
}

void ProgramWindow::stopButtonClick()
{
    emit stopRequested();
}

void ProgramWindow::pictureSeek(double seconds)
{
    // The clock follows the marker at once; the player's position confirms it.
    m_clock.setPosition(seconds);
    showClock();
    emit seekRequested(seconds);
}

void ProgramWindow::showClock()
{
    // Times show only while the picture is enabled, that is, while a program is set; otherwise
    // both labels are emptied.
    const bool shown = m_ui.picture->isEnabled();
    const QString elapsed = shown ? m_clock.elapsedText() : QString();
    const QString left = shown ? m_clock.leftText() : QString();
    // Each label and its description change only when the text differs, so repeated positions
    // inside the same shown second update nothing.
    if (m_ui.elapsedLabel->text() != elapsed) {
        m_ui.elapsedLabel->setText(elapsed);
        m_ui.elapsedLabel->setAccessibleDescription(elapsed);
    }
    if (m_ui.leftLabel->text() != left) {
        m_ui.leftLabel->setText(left);
        m_ui.leftLabel->setAccessibleDescription(left);
    }
}

bool ProgramWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Space on the focused stop button presses it, as on any button, before the
    // window's play/pause shortcut can take it.
    if (watched == m_ui.stopButton && event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Accepting ShortcutOverride makes Qt deliver Space to the button as a key press instead
        // of firing the shortcut; returning true stops further handling of this override.
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
