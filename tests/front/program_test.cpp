// SPDX-License-Identifier: GPL-3.0-or-later
// A program chosen from the window's menu: it plays in place of the pair,
// pauses where it is, ends as Stop does, is shown by the builder, and goes
// when the listener chooses a pair; bad files are refused with their line.
#include "band_colour.h"
#include "front_fixture.h"
#include "program_menu.h"
#include "program_session.h"
#include "sleep_timer.h"

#include <QAction>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <limits>

namespace fronttest {
namespace {

using quavira::programs::Program;
using quavira::programs::Segment;
using quavira::programs::VoiceKind;
using quavira::programs::VoiceSpec;

// One tone of carrier `carrierHz` and beat `beatHz` for `seconds` (or for
// ever).
Program steadyProgram(double carrierHz, double beatHz, std::optional<double> seconds)
{
    Program program{"Steady", "", {}, quavira::programs::Timeline(1)};
    const VoiceSpec tone{VoiceKind::Tone, carrierHz, beatHz, 0.0, 0.5};
    program.timeline.add(0, Segment{0.0, seconds.value_or(std::numeric_limits<double>::infinity()), tone, tone});
    program.timeline.setLength(seconds);
    return program;
}

class Programs : public FrontWindow {
protected:
    Programs() { m_form.setProgramSession(&m_session); }

    QAction* menuEntry(QMenu& menu, const QString& text) const
    {
        for (QAction* action : menu.actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    ProgramSession m_session{m_panel, m_engine};
};

TEST_F(Programs, PlaysInPlaceOfThePairPausesWhereItIsAndStopsBackToItsStart)
{
    start();
    m_session.choose(steadyProgram(200, 10, 600.0));
    EXPECT_TRUE(m_device->isPlaying());
    EXPECT_EQ(m_session.state(), ProgramSession::State::Playing);
    EXPECT_NE(m_device->program(), nullptr);
    EXPECT_EQ(control<QPushButton>("StartButton")->text(), "Stop");

    m_session.seek(120.0);
    QElapsedTimer sinceSeek;
    sinceSeek.start();
    m_session.pause();
    const double held = m_session.positionSec();
    EXPECT_EQ(m_session.state(), ProgramSession::State::Paused);
    EXPECT_FALSE(m_device->isPlaying());
    EXPECT_GE(held, 120.0);
    EXPECT_LE(held, 120.0 + static_cast<double>(sinceSeek.elapsed() + 1) / 1000.0);
    // Play goes on from there: the player was moved to the held position.
    m_session.play();
    EXPECT_TRUE(m_device->isPlaying());
    const auto* player = static_cast<const quavira::programs::ProgramPlayer*>(m_device->program());
    EXPECT_DOUBLE_EQ(player->positionSec(), held);

    // Any other stop (here the front window's Start button) ends the
    // session: the next start is from the beginning.
    QTest::mouseClick(control<QPushButton>("StartButton"), Qt::LeftButton);
    EXPECT_EQ(m_session.state(), ProgramSession::State::Stopped);
    EXPECT_EQ(m_session.positionSec(), 0.0);
    m_session.play();
    EXPECT_DOUBLE_EQ(player->positionSec(), 0.0);
    // The sleep timer, run out before the program, ends it as Stop does.
    m_session.seek(50.0);
    emit m_form.sleepTimer().timeUp();
    EXPECT_EQ(m_session.state(), ProgramSession::State::Stopped);
    EXPECT_EQ(m_session.positionSec(), 0.0);
    EXPECT_FALSE(m_device->isPlaying());
}

TEST_F(Programs, EndsAsStopDoesAndTheBuilderFollowsUntilTheListenerChooses)
{
    start();
    QSignalSpy finished(&m_session, &ProgramSession::finished);
    m_session.choose(steadyProgram(200, 10, 0.3));
    // The builder shows the lower tone and the beat, in the beat's band colour.
    EXPECT_EQ(baseEdit()->text(), "195");
    EXPECT_EQ(offsetSlider()->value(), 10);
    EXPECT_EQ(control<QLabel>("offsetlabel")->text(), "10");
    EXPECT_EQ(windowColour(), quavira::bandColour(10));
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(m_session.state(), ProgramSession::State::Stopped);
    EXPECT_FALSE(m_device->isPlaying());
    EXPECT_EQ(control<QPushButton>("StartButton")->text(), "Start");

    // Chosen again, then the listener types a base of their own: the
    // program goes, and their pair plays at once.
    m_session.choose(steadyProgram(300, 6, std::nullopt));
    EXPECT_EQ(baseEdit()->text(), "297");
    baseEdit()->setFocus();
    QTest::keyClick(baseEdit(), Qt::Key_End);
    QTest::keyClick(baseEdit(), Qt::Key_Backspace);
    QTest::keyClick(baseEdit(), Qt::Key_0);
    EXPECT_EQ(m_session.state(), ProgramSession::State::None);
    EXPECT_EQ(m_device->program(), nullptr);
    EXPECT_TRUE(m_device->isPlaying());
    EXPECT_EQ(panelHz(Channel::Left), 290);
    EXPECT_EQ(panelHz(Channel::Right), 296);
}

TEST_F(Programs, TheMenuPlaysBuiltInsAndRefusesABadFileByItsLine)
{
    start();
    ProgramMenu& menu = m_form.programMenu();
    ASSERT_GE(menu.builtins().size(), 8u);
    QAction* first = menu.actions().front();
    first->trigger();
    ASSERT_NE(m_session.program(), nullptr);
    EXPECT_EQ(m_session.program()->name, menu.builtins().front().name);
    EXPECT_TRUE(menuEntry(menu, "&Open program file...") != nullptr);

    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.sbg");
    std::ofstream(bad.toStdString()) << "-SE\na: 200+4/40\nNOW a\n00:10 nothing\n";
    menu.openFile(bad);
    ASSERT_FALSE(m_box.shown.isEmpty());
    EXPECT_TRUE(m_box.shown.back().contains("bad.sbg")) << m_box.shown.back().toStdString();
    EXPECT_TRUE(m_box.shown.back().contains("line 4")) << m_box.shown.back().toStdString();
    EXPECT_EQ(m_session.program()->name, menu.builtins().front().name) << "a bad file changed what plays";

    // What does not apply is named once, and the rest plays.
    const QString mixed = dir.filePath("with-music.sbg");
    std::ofstream(mixed.toStdString()) << "-SE -m music.ogg\na: 200+4/40\nNOW a\n+00:10 a\n";
    const auto boxes = m_box.shown.size();
    menu.openFile(mixed);
    ASSERT_EQ(m_box.shown.size(), boxes + 1);
    EXPECT_TRUE(m_box.shown.back().contains("with-music.sbg"));
    EXPECT_EQ(m_session.program()->name, "with-music");
    EXPECT_EQ(m_session.state(), ProgramSession::State::Playing);
}

}  // namespace
}  // namespace fronttest
