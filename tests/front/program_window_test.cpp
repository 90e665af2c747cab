// SPDX-License-Identifier: GPL-3.0-or-later
// The program window as a user works it: seeking on the picture, keys, buttons, the clock.
#include "builtin_programs.h"
#include "program_clock.h"
#include "program_picture.h"
#include "program_window.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using quavira::programs::Program;
using quavira::programs::Segment;
using quavira::programs::VoiceParams;

// Searches the built-ins by exact name and returns a copy of the first match. If no name matches,
// it records a non-fatal failure and returns a default Program, so the test goes on and fails at
// its own checks.
Program builtin(const std::string& name)
{
    for (Program& program : quavira::programs::builtinPrograms()) {
        if (program.name == name)
            return program;
    }
    ADD_FAILURE() << "no built-in program " << name;
    return {};
}

// 10 Hz falling to 4 Hz over ten minutes, then held until stopped.
Program playingOn()
{
    // Both voices keep a 200 Hz carrier and level 0.5 and differ only in the beat, so the
    // picture's span depends on timing alone.
    const VoiceParams alpha{.carrierHz = 200.0, .beatHz = 10.0, .level = 0.5};
    const VoiceParams theta{.carrierHz = 200.0, .beatHz = 4.0, .level = 0.5};
    Program program{.name = "Held", .description = "Plays on.", .notes = {}, .timeline = quavira::programs::Timeline(1)};
    // The first segment glides from alpha to theta over 0 to 600 s. The second starts where the
    // first ends and holds theta for ever, so the last change is at 600 s.
    program.timeline.add(0, Segment{0.0, 600.0, alpha, theta});
    program.timeline.add(0, Segment{600.0, std::numeric_limits<double>::infinity(), theta, theta});
    // No length means the program plays on. The window then spans the last change plus a margin:
    // 660 s, as the End-key test expects.
    program.timeline.setLength(std::nullopt);
    return program;
}

// Shows one program in a real ProgramWindow and finds its parts by object name, the way a user or
// screen reader meets them.
class ProgramWindowTest : public ::testing::Test {
protected:
    void show(const Program& program)
    {
        // The window is handed the address of this copy rather than of the caller's temporary, so
        // the pointer stays valid for the whole test.
        m_program = program;
        m_window.setProgram(&m_program);
        m_window.resize(640, 420);
        m_window.show();
        // A failed ASSERT in a void helper returns only from the helper, so the test body still
        // runs after it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    template <typename T = QWidget>
    T* control(const char* name)
    {
        // Looks the child up by object name. A missing one is reported under its name, and the
        // helper returns nullptr.
        auto* found = m_window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    ProgramPicture* picture() { return control<ProgramPicture>("picture"); }
    QString text(const char* label) { return control<QLabel>(label)->text(); }
    // Where the pointer is over time `seconds`, by the picture's own plot area.
    QPoint pointAt(double seconds)
    {
        // Maps time to x by the picture's own span and plot area. With a 3000 s span and a 600 px
        // plot, 1800 s lands 360 px right of the plot's left edge.
        const QRect plot = picture()->plotArea();
        return {plot.left() + static_cast<int>(std::lround(seconds / picture()->spanSec() * plot.width())),
                plot.center().y()};
    }
    // One pixel of the plot, in seconds: how closely a pointer can pick a time.
    double pixelSec() { return picture()->spanSec() / picture()->plotArea().width(); }

    // Declared before m_window, so it is destroyed after the window that points at it.
    Program m_program;
    ProgramWindow m_window;
};

TEST_F(ProgramWindowTest, ClickAndDragOnThePictureSeekToTheTimeUnderThePointerWithinTheProgram)
{
    show(builtin("Sleep"));
    // Holds only for a program with an end: the picture spans exactly its length.
    ASSERT_EQ(picture()->spanSec(), *m_program.timeline.lengthSec());
    QSignalSpy seeks(&m_window, &ProgramWindow::seekRequested);

    QTest::mouseClick(picture(), Qt::LeftButton, {}, pointAt(1800.0));
    ASSERT_EQ(seeks.size(), 1);
    const double sought = seeks.takeFirst().at(0).toDouble();
    // The pointer can land only on a whole pixel, so the sought time may be off by up to one
    // pixel's worth of seconds.
    EXPECT_NEAR(sought, 1800.0, pixelSec());
    EXPECT_TRUE(picture()->hasFocus());
    // The clock follows the marker before the player answers.
    EXPECT_EQ(text("elapsedLabel"), ProgramClock::format(sought, true));

    // A click at x = 1 must seek exactly to 0. Points at or left of the start clamp rather than
    // going negative.
    QTest::mouseClick(picture(), Qt::LeftButton, {}, QPoint(1, pointAt(0).y()));
    EXPECT_EQ(seeks.takeLast().at(0).toDouble(), 0.0);

    QTest::mousePress(picture(), Qt::LeftButton, {}, pointAt(600.0));
    // Each move while the button is held asks for a seek, so only the latest request is checked.
    QTest::mouseMove(picture(), pointAt(900.0));
    QTest::mouseMove(picture(), pointAt(2400.0));
    EXPECT_NEAR(seeks.takeLast().at(0).toDouble(), 2400.0, pixelSec());
    QTest::mouseMove(picture(), QPoint(picture()->width() - 1, pointAt(0).y()));
    QTest::mouseRelease(picture(), Qt::LeftButton, {}, QPoint(picture()->width() - 1, pointAt(0).y()));
    // Releasing at the widget's far right clamps to the span itself, not past it.
    EXPECT_EQ(seeks.takeLast().at(0).toDouble(), picture()->spanSec());

    // A bare move is no drag.
    seeks.clear();
    QTest::mouseMove(picture(), pointAt(300.0));
    EXPECT_EQ(seeks.size(), 0);
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    double fromSec;
    double toSec;  // negative: the program's end
};

// Each KeyCase starts from `fromSec` and expects a single seek request.
class PictureKeys : public ProgramWindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PictureKeys, SeekFromThePositionHeardAndStayWithinTheProgram)
{
    show(builtin("Sleep"));
    // Keys step from the position last set, which stands for the position heard.
    m_window.setPosition(GetParam().fromSec);
    picture()->setFocus(Qt::TabFocusReason);
    QSignalSpy seeks(&m_window, &ProgramWindow::seekRequested);
    QTest::keyClick(picture(), GetParam().key);
    ASSERT_EQ(seeks.size(), 1);
    // Resolves the negative sentinel to the program's length.
    const double expected = GetParam().toSec < 0 ? *m_program.timeline.lengthSec() : GetParam().toSec;
    EXPECT_DOUBLE_EQ(seeks.at(0).at(0).toDouble(), expected);
}

// Arrows step 10 s and Page keys 60 s; Home and End jump. Left at 4 s gives 0, not -6. PageDown at
// 3590 s gives the end, not 3650. The test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(Front, PictureKeys,
                         ::testing::Values(KeyCase{"RightOn10s", Qt::Key_Right, 100.0, 110.0},
                                           KeyCase{"LeftBack10s", Qt::Key_Left, 100.0, 90.0},
                                           KeyCase{"LeftAtStartStays", Qt::Key_Left, 4.0, 0.0},
                                           KeyCase{"PageDownOn60s", Qt::Key_PageDown, 100.0, 160.0},
                                           KeyCase{"PageUpBack60s", Qt::Key_PageUp, 100.0, 40.0},
                                           KeyCase{"HomeToStart", Qt::Key_Home, 1234.0, 0.0},
                                           KeyCase{"EndToEnd", Qt::Key_End, 5.0, -1.0},
                                           KeyCase{"PageDownNearEndStops", Qt::Key_PageDown, 3590.0, -1.0}),
                         [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

// Steps add up from the last requested position, not from the 100 s last set: 100 + 10 + 10 + 60 =
// 180. The clock shows this as 0:03:00 because Sleep is over an hour long.
TEST_F(ProgramWindowTest, KeyStepsAddUpBeforeThePlayerCatchesUp)
{
    show(builtin("Sleep"));
    m_window.setPosition(100.0);
    picture()->setFocus(Qt::TabFocusReason);
    QSignalSpy seeks(&m_window, &ProgramWindow::seekRequested);
    QTest::keyClick(picture(), Qt::Key_Right);
    QTest::keyClick(picture(), Qt::Key_Right);
    QTest::keyClick(picture(), Qt::Key_PageDown);
    ASSERT_EQ(seeks.size(), 3);
    EXPECT_DOUBLE_EQ(seeks.at(2).at(0).toDouble(), 180.0);
    EXPECT_EQ(text("elapsedLabel"), QStringLiteral("0:03:00"));
}

TEST_F(ProgramWindowTest, ButtonsAndSpaceAskToPlayPauseAndStop)
{
    show(builtin("Relaxation"));
    QSignalSpy playPause(&m_window, &ProgramWindow::playPauseRequested);
    QSignalSpy stop(&m_window, &ProgramWindow::stopRequested);
    auto* playPauseButton = control<QPushButton>("playPauseButton");
    auto* stopButton = control<QPushButton>("stopButton");

    EXPECT_EQ(playPauseButton->text(), QStringLiteral("Play"));
    QTest::mouseClick(playPauseButton, Qt::LeftButton);
    EXPECT_EQ(playPause.size(), 1);
    // The button does not toggle itself. Its text follows setPlaying, which the player's side
    // calls.
    m_window.setPlaying(true);
    EXPECT_EQ(playPauseButton->text(), QStringLiteral("Pause"));
    m_window.setPlaying(false);
    EXPECT_EQ(playPauseButton->text(), QStringLiteral("Play"));

    picture()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picture(), Qt::Key_Space);
    EXPECT_EQ(playPause.size(), 2);

    QTest::mouseClick(stopButton, Qt::LeftButton);
    EXPECT_EQ(stop.size(), 1);
    // The mnemonic clicks as a button's shortcut does: released a moment later.
    QTest::keyClick(&m_window, Qt::Key_S, Qt::AltModifier);
    // If the stop request has not arrived yet, it waits up to 5 s for the delayed click. The
    // short-circuit skips the wait when it already has.
    EXPECT_TRUE(stop.size() == 2 || stop.wait(5000));
    // Space on the focused stop button presses that button, not play/pause.
    stopButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(stopButton, Qt::Key_Space);
    EXPECT_EQ(stop.size(), 3);
    EXPECT_EQ(playPause.size(), 2);
}

TEST_F(ProgramWindowTest, TabGoesPictureThenPlayPauseThenStop)
{
    show(builtin("Relaxation"));
    picture()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control("playPauseButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control("stopButton"));
}

TEST_F(ProgramWindowTest, ThePositionMovesTheClockAndThePictureSaysIt)
{
    // Assumes Relaxation is 30 minutes, as the left label's -30:00 shows.
    show(builtin("Relaxation"));  // 30 min
    EXPECT_EQ(text("nameLabel"), QStringLiteral("Relaxation"));
    EXPECT_EQ(text("descriptionLabel"), QString::fromStdString(m_program.description));
    EXPECT_EQ(text("elapsedLabel"), QStringLiteral("0:00"));
    EXPECT_EQ(text("leftLabel"), QStringLiteral("-30:00"));

    // Elapsed drops the part second: 725.4 s shows 12:05. Time left is 1800 - 725 = 1075 s, or
    // 17:55, so the two add up to 30:00.
    m_window.setPosition(725.4);
    EXPECT_EQ(text("elapsedLabel"), QStringLiteral("12:05"));
    EXPECT_EQ(text("leftLabel"), QStringLiteral("-17:55"));
    const QString said = QAccessible::queryAccessibleInterface(picture())->text(QAccessible::Description);
    EXPECT_TRUE(said.startsWith(QStringLiteral("At 12:05 of 30:00"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("beat 8.0 Hz, Theta"))) << said.toStdString();

    m_window.setPosition(1800.0);
    // At the end the left time reads -0:00, keeping its sign.
    EXPECT_EQ(text("leftLabel"), QStringLiteral("-0:00"));
}

struct ClockCase {
    const char* name;
    // No length stands for a program that plays on.
    std::optional<double> lengthSec;
    double positionSec;
    const char* elapsed;
    const char* left;
};

class ClockTexts : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTexts, SayElapsedAndLeftInWholeSecondsThatAddUp)
{
    ProgramClock clock;
    clock.setLength(GetParam().lengthSec);
    clock.setPosition(GetParam().positionSec);
    EXPECT_EQ(clock.elapsedText(), QString::fromUtf8(GetParam().elapsed));
    EXPECT_EQ(clock.leftText(), QString::fromUtf8(GetParam().left));
}

// Over an hour, both texts use hours: 3610 s long at 65 s gives 0:01:05 and 3610 - 65 = 3545 s, or
// -0:59:05. A negative position reads as the start. Past the end, elapsed keeps counting and left
// stays -0:00. A program that plays on shows "plays on" for time left, and its elapsed gains hours
// past an hour.
INSTANTIATE_TEST_SUITE_P(
    Front, ClockTexts,
    ::testing::Values(ClockCase{"UnderAnHour", 3000.0, 725.0, "12:05", "-37:55"},
                      ClockCase{"PartSecondCountsDownElapsedUpLeft", 3000.0, 725.5, "12:05", "-37:55"},
                      ClockCase{"AnHourLongShowsHoursThroughout", 3610.0, 65.0, "0:01:05", "-0:59:05"},
                      ClockCase{"BeforeTheStartIsTheStart", 60.0, -3.0, "0:00", "-1:00"},
                      ClockCase{"PastTheEndNothingLeft", 60.0, 61.0, "1:01", "-0:00"},
                      ClockCase{"PlaysOnHasNoTimeLeft", std::nullopt, 125.0, "2:05", "plays on"},
                      ClockCase{"PlaysOnPastAnHour", std::nullopt, 3725.0, "1:02:05", "plays on"}),
    [](const ::testing::TestParamInfo<ClockCase>& param) { return std::string(param.param.name); });

TEST_F(ProgramWindowTest, AProgramThatPlaysOnSeeksToItsLastChangeAndAMargin)
{
    show(playingOn());
    // 660 s is the last change at 600 s plus a 60 s margin.
    EXPECT_DOUBLE_EQ(picture()->spanSec(), 660.0);
    EXPECT_EQ(text("leftLabel"), QStringLiteral("plays on"));
    QSignalSpy seeks(&m_window, &ProgramWindow::seekRequested);
    picture()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picture(), Qt::Key_End);
    // End seeks to the span's end, since the program itself never ends.
    EXPECT_DOUBLE_EQ(seeks.takeLast().at(0).toDouble(), 660.0);
    QTest::mouseClick(picture(), Qt::LeftButton, {}, pointAt(300.0));
    EXPECT_NEAR(seeks.takeLast().at(0).toDouble(), 300.0, pixelSec());
}

TEST_F(ProgramWindowTest, WithoutAProgramNothingCanBePlayedOrSought)
{
    show(builtin("Relaxation"));
    // Clears the program on a window that had one, so the test also covers the change back to
    // none.
    m_window.setProgram(nullptr);
    EXPECT_EQ(text("nameLabel"), QStringLiteral("No program"));
    EXPECT_EQ(text("elapsedLabel"), QString());
    EXPECT_FALSE(control("playPauseButton")->isEnabled());
    EXPECT_FALSE(control("stopButton")->isEnabled());
    QSignalSpy playPause(&m_window, &ProgramWindow::playPauseRequested);
    QSignalSpy seeks(&m_window, &ProgramWindow::seekRequested);
    // Neither Space sent to the window nor a click on the picture may ask for anything without a
    // program.
    QTest::keyClick(&m_window, Qt::Key_Space);
    QTest::mouseClick(picture(), Qt::LeftButton, {}, picture()->rect().center());
    EXPECT_EQ(playPause.size(), 0);
    EXPECT_EQ(seeks.size(), 0);
}

TEST_F(ProgramWindowTest, EveryControlHasAnAccessibleName)
{
    show(builtin("Sleep"));
    // Set playing first, because the play/pause button's accessible name follows its text: Pause
    // while playing.
    m_window.setPlaying(true);
    const std::pair<const char*, const char*> named[] = {{"picture", "Program over time"},
                                                         {"playPauseButton", "Pause"},
                                                         {"stopButton", "Stop"},
                                                         {"elapsedLabel", "Elapsed"},
                                                         {"leftLabel", "Time left"},
                                                         {"descriptionLabel", "Description"}};
    for (const auto& [object, name] : named) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control(object));
        ASSERT_NE(accessible, nullptr) << object;
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromLatin1(name)) << object;
    }
    // The left label's description gives the full remaining time, here Sleep's length from
    // position 0.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(control("leftLabel"))->text(QAccessible::Description),
              QStringLiteral("-1:00:10"));
}

}  // namespace
