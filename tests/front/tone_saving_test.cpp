// SPDX-License-Identifier: GPL-3.0-or-later
// "Save as audio file..." driven as a user drives it: the file dialog, the
// progress dialog's Cancel, replacing a file, a save that fails, and saving
// a program.
#include "front_fixture.h"
#include "program.h"
#include "save_tone_dialog.h"
#include "slow_disk.h"
#include "tone_description.h"
#include "tone_saving.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sndfile.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include <sched.h>

namespace fronttest {
namespace {

using quavira::ToneFileProgress;
using quavira::ToneFileRequest;

// saveToneAs runs modal dialogs and blocks until they close. The test therefore scripts the user
// as timer-driven steps that run inside those dialogs' event loops.
class ToneSaving : public FrontWindow {
protected:
    void SetUp() override
    {
        start();
        // The temporary folder stands in for the place the user saves to. Every test reads its
        // results from there.
        ASSERT_TRUE(m_folder.isValid());
    }

    // Runs the steps in order on whichever event loop is running (the
    // dialogs' own), each retried until it finds what it acts on. A step
    // that never can closes the modal window it waits in, so the test ends.
    void play(std::deque<std::function<bool()>> steps)
    {
        // Must be called before saveToneAs, which blocks in the first dialog. The timers use
        // m_stepTimers as context, so any still pending are dropped when the fixture goes.
        m_steps = std::move(steps);
        m_attempts = 0;
        QTimer::singleShot(5, &m_stepTimers, [this] { nextStep(); });
    }

    // In the test's folder: types the file name, picks WAV if asked, types
    // the length if given, clicks Save.
    bool fillDialog(const QString& name, bool wav, std::optional<int> minutes)
    {
        // Returns false until a visible SaveToneDialog is the active modal window, so nextStep
        // tries again later.
        auto* dialog = qobject_cast<SaveToneDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return false;
        // Where the user would have gone through the folder view.
        dialog->setDirectory(m_folder.path());
        auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Ctrl+A first, so the typed name replaces the suggested one rather than adding to it.
        QTest::keyClick(nameField, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(nameField, name);
        // One step down the type list. The tests expect this choice to give WAV, and leaving the
        // list alone to give FLAC.
        if (wav)
            QTest::keyClick(dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")), Qt::Key_Down);
        if (minutes) {
            QTest::keyClick(dialog->lengthField(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(dialog->lengthField(), QString::number(*minutes));
        }
        const auto* buttons = dialog->findChild<QDialogButtonBox*>();
        // Clicks every accept-role button in the box. The dialog is expected to have just one,
        // Save.
        for (QAbstractButton* button : buttons->buttons())
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // Answers Qt's "already exists" question with Yes.
    static bool confirmReplacing()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Not yet up is reported as false, for another try.
        if (!box || !box->button(QMessageBox::Yes))
            return false;
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        return true;
    }

    // The progress dialog, once it is up while `disk` holds a flush.
    QProgressDialog* progressWhileHeld(quavira::testing::SlowDisk& disk)
    {
        auto* progress = m_form.findChild<QProgressDialog*>();
        // A zero timeout only polls the hold. A null return means "not yet", and the step is
        // retried.
        if (!progress || !progress->isVisible() || !disk.waitUntilHeld(std::chrono::milliseconds(0)))
            return nullptr;
        return progress;
    }

    void writeOldFile(const QString& name)
    {
        QFile old(m_folder.filePath(name));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // A three-byte marker, so a test can tell whether the file was replaced.
        old.write("old");
    }

    QByteArray contentsOf(const QString& name) const
    {
        QFile file(m_folder.filePath(name));
        // Gives an empty array when the file cannot be opened.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The real writer, watched: what it was asked, its thread's scheduling,
    // and `afterFirstSecond` run on that thread once a second is written.
    ToneFileWriter watchedWriter()
    {
        // The real writer, run on the worker thread. It records the request and the thread's
        // policy; sched_getscheduler(0) reports the calling thread's own policy.
        return [this](const ToneFileRequest& request, quavira::Cancellation& cancel,
                      const ToneFileProgress& progress) {
            m_asked = request;
            m_workerPolicy = ::sched_getscheduler(0);
            return quavira::writeToneFile(request, cancel, [&](std::uint64_t written, std::uint64_t frames) {
                progress(written, frames);
                // The hook runs only on a progress report of exactly 44100 frames written, and it
                // runs on the worker thread, not the GUI thread.
                if (written == 44100 && m_afterFirstSecond)
                    m_afterFirstSecond(cancel);
            });
        };
    }

    QStringList filesInFolder() const
    {
        // Hidden files are listed too, so a dot-named temporary file would show up.
        return QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The dialog up, and what it shows of a program.
    bool readDialog()
    {
        auto* dialog = qobject_cast<SaveToneDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return false;
        // The program line counts only while it is visible. Otherwise it is recorded as empty.
        m_programShown = dialog->programField()->isVisible() ? dialog->programField()->text() : QString();
        m_lengthAsked = dialog->lengthField()->isVisible();
        m_nameSuggested = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        return true;
    }

    QTemporaryDir m_folder;
    QString m_programShown;
    bool m_lengthAsked = false;
    QString m_nameSuggested;
    ToneFileRequest m_asked;
    // Stays -1 when the tone writer never ran.
    int m_workerPolicy = -1;
    std::function<void(const quavira::Cancellation& cancel)> m_afterFirstSecond;
    // Atomic because the GUI thread sets it while the worker's wait loop reads it.
    std::atomic<bool> m_gaveUp{false};

private:
    void nextStep()
    {
        // An empty queue ends the timer chain.
        if (m_steps.empty())
            return;
        std::function<bool()> step = std::move(m_steps.front());
        m_steps.pop_front();
        // Scheduled first: the step may open a nested loop (a confirmation).
        QTimer::singleShot(5, &m_stepTimers, [this] { nextStep(); });
        // A false result puts the step back at the front, so later steps never run before it. The
        // 4000 retries, 5 ms apart at least, give each step about 20 s or more.
        if (step()) {
            m_attempts = 0;
        } else if (++m_attempts < 4000) {
            m_steps.push_front(std::move(step));
        } else {
            ADD_FAILURE() << "a step found nothing to act on";
            // Giving up clears the queue and sets m_gaveUp, which frees the worker's wait. It then
            // closes the modal window, so saveToneAs returns and the test can end.
            m_steps.clear();
            m_gaveUp = true;
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    }

    QObject m_stepTimers;
    std::deque<std::function<bool()>> m_steps;
    // Counts failed tries of the current step only. It is reset on each success.
    int m_attempts = 0;
};

TEST_F(ToneSaving, UserPicksWavAndALengthThenCancelsWhileItIsWritten)
{
    QStringList whileWriting;
    // Runs on the worker once a second is written. It keeps the save in progress until Cancel, so
    // the step queue can find the progress dialog.
    m_afterFirstSecond = [&](const quavira::Cancellation& cancel) {
        whileWriting = filesInFolder();
        // The progress dialog is up and answering until the user cancels.
        while (!cancel.cancelled() && !m_gaveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    bool cancelled = false;
    // Noise chosen while the dialog is up goes into the file.
    play({[&] {
              // Set while the dialog is open, which shows the noise is read at Save, not when the
              // dialog opens.
              m_panel.setNoise(quavira::NoiseColour::Pink, -22);
              return fillDialog(QStringLiteral("evening"), true, 45);
          },
          [&] {
              auto* progress = m_form.findChild<QProgressDialog*>();
              if (!progress || !progress->isVisible())
                  return false;
              // The progress dialog's only push button is its Cancel.
              QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
              return cancelled = true;
          }});
    saveToneAs(&m_form, m_panel, m_box, watchedWriter());

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(m_asked.format, quavira::ToneFileFormat::Wav);
    // 45 minutes at 44100 frames a second: 45 × 60 × 44100 = 119,070,000 frames.
    EXPECT_EQ(m_asked.frames, 45u * 60 * 44100);
    EXPECT_EQ(m_asked.targetPath, m_folder.filePath(QStringLiteral("evening.wav")).toStdString());
    EXPECT_EQ(m_asked.noise, quavira::NoiseColour::Pink);
    EXPECT_EQ(m_asked.noiseLevelDb, -22);
    EXPECT_EQ(m_asked.comment,
              quavira::beatDescription(panelHz(Channel::Left), panelHz(Channel::Right)).toStdString() +
                  "; Pink noise, -22 dB");
    // The save's worker runs at idle priority, so it does not compete with playback.
    EXPECT_EQ(m_workerPolicy, SCHED_IDLE);
    // Written without a name meanwhile; nothing left once cancelled.
    EXPECT_TRUE(whileWriting.isEmpty()) << whileWriting.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_TRUE(m_box.shown.isEmpty());
    EXPECT_TRUE(m_form.isVisible());
    EXPECT_EQ(m_form.findChild<QProgressDialog*>(), nullptr);
}

TEST_F(ToneSaving, ReplacingAFileAsksFirstThenHoldsTheToneAsItStands)
{
    // Set so the software tag can be checked against a known version.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.0.1"));
    const QString target = m_folder.filePath(QStringLiteral("morning.flac"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    bool asked = false;
    play({[&] { return fillDialog(QStringLiteral("morning"), false, 1); },
          [&] { return asked = confirmReplacing(); }});
    // No writer is passed, so the real default is used and the file can be read back.
    saveToneAs(&m_form, m_panel, m_box);

    EXPECT_TRUE(asked);
    EXPECT_TRUE(m_box.shown.isEmpty()) << m_box.shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("morning.flac")});
    SF_INFO info{};
    SNDFILE* sound = sf_open(QFile::encodeName(target).constData(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    // The default FLAC is stored as 8-bit PCM. One minute gives 60 × 44100 frames.
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8);
    EXPECT_EQ(info.frames, 60 * 44100);
    const int leftHz = panelHz(Channel::Left), rightHz = panelHz(Channel::Right);
    EXPECT_EQ(QString::fromUtf8(sf_get_string(sound, SF_STR_TITLE)), quavira::toneTitle(leftHz, rightHz));
    EXPECT_EQ(QString::fromUtf8(sf_get_string(sound, SF_STR_COMMENT)), quavira::beatDescription(leftHz, rightHz));
    EXPECT_TRUE(QString::fromUtf8(sf_get_string(sound, SF_STR_SOFTWARE)).startsWith(QStringLiteral("Quavira 1.1.0.1")));
    // The third second, past the fade-in, is the engine's loop.
    std::vector<short> second(88200);
    ASSERT_EQ(sf_seek(sound, 2 * 44100, SEEK_SET), 2 * 44100);
    ASSERT_EQ(sf_readf_short(sound, second.data(), 44100), 44100);
    sf_close(sound);
    std::vector<std::uint8_t> loop(88200);
    ASSERT_EQ(m_engine.samples().size(), loop.size());
    quavira::loadBytes(m_engine.samples(), loop.data());
    for (std::size_t i = 0; i < loop.size(); ++i)
        ASSERT_EQ((second[i] >> 8) + 128, loop[i]) << "sample " << i;
}

TEST_F(ToneSaving, FailureNamesTheFileAndTheReason)
{
    const QString folder = m_folder.filePath(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Removes the target folder from the worker thread once a second is written, so the write
    // fails partway.
    m_afterFirstSecond = [&](const quavira::Cancellation&) { QDir(folder).removeRecursively(); };
    // A ".wav" typed with the FLAC type still chosen is saved as night.flac. The type picked
    // decides the format and the extension.
    play({[&] { return fillDialog(QStringLiteral("gone/night.wav"), false, 1); }});
    saveToneAs(&m_form, m_panel, m_box, watchedWriter());

    EXPECT_EQ(m_asked.format, quavira::ToneFileFormat::Flac);
    EXPECT_EQ(m_box.shown.join(QLatin1Char('\n')).toStdString(),
              QStringLiteral("Could not save \"%1/night.flac\": the folder no longer exists. Nothing was changed.")
                  .arg(folder)
                  .toStdString());
    // Empty, with no partial file and no "gone" folder, shows nothing was left behind.
    EXPECT_TRUE(QDir(m_folder.path()).isEmpty());
    EXPECT_TRUE(m_form.isVisible());
}

TEST_F(ToneSaving, CancelWhileTheDiskFlushesKeepsTheOldFileWithoutWaitingForTheDisk)
{
    writeOldFile(QStringLiteral("night.flac"));
    // Holds the file's flush, so Cancel arrives while the new data is written but before the old
    // file is replaced.
    quavira::testing::SlowDisk disk(quavira::testing::SlowDisk::Hold::FileFlush);
    QString cancelling;
    play({[&] { return fillDialog(QStringLiteral("night"), false, 1); }, [&] { return confirmReplacing(); },
          [&] {
              QProgressDialog* progress = progressWhileHeld(disk);
              if (!progress)
                  return false;
              QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
              // Up, without a button, until the worker has ended.
              cancelling = progress->isVisible() ? progress->labelText() : QString();
              return true;
          }});
    saveToneAs(&m_form, m_panel, m_box);

    EXPECT_EQ(cancelling.toStdString(), "Cancelling \"night.flac\"...");
    EXPECT_EQ(contentsOf(QStringLiteral("night.flac")), QByteArray("old"));
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("night.flac")});
    EXPECT_TRUE(m_box.shown.isEmpty()) << m_box.shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(m_form.findChild<QProgressDialog*>(), nullptr);
}

TEST_F(ToneSaving, PastTheRenameTheDialogSaysItIsFinishingAndCannotBeCancelled)
{
    writeOldFile(QStringLiteral("night.flac"));
    // Holds the folder's flush, which comes after the rename, so the new file is already in place.
    quavira::testing::SlowDisk disk(quavira::testing::SlowDisk::Hold::FolderFlush);
    bool checked = false;
    play({[&] { return fillDialog(QStringLiteral("night"), false, 1); }, [&] { return confirmReplacing(); },
          [&] {
              QProgressDialog* progress = progressWhileHeld(disk);
              // Retries until the label reads "Finishing", that is, until the save is past the
              // point where Cancel could keep the old file.
              if (!progress || !progress->labelText().startsWith(QStringLiteral("Finishing")))
                  return false;
              EXPECT_EQ(progress->labelText().toStdString(), "Finishing \"night.flac\"...");
              EXPECT_EQ(progress->findChild<QPushButton*>(), nullptr);
              QTest::keyClick(progress, Qt::Key_Escape);
              EXPECT_TRUE(progress->isVisible());
              // Released only after Escape is shown to leave the dialog up, so the save can
              // finish.
              disk.release();
              return checked = true;
          }});
    saveToneAs(&m_form, m_panel, m_box);

    EXPECT_TRUE(checked);
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("night.flac")});
    EXPECT_NE(contentsOf(QStringLiteral("night.flac")), QByteArray("old"));
    EXPECT_TRUE(m_box.shown.isEmpty()) << m_box.shown.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ToneSaving, ProgramThatEndsIsSavedWholeUnderItsNameWithoutAskingALength)
{
    // Goes from a to b over 2 s, then switches off at 3 s, so the program ends after 3 s.
    const auto program = quavira::programs::programFromSbg("-SE\n"
                                                           "a: 200+10/30 pink/20\n"
                                                           "b: 300+6/30 pink/20\n"
                                                           "off: -\n"
                                                           "NOW == a ->\n+00:00:02 == b\n+00:00:03 off\n",
                                                           "Evening glide");
    ASSERT_TRUE(program.ok());
    // The source is asked for the program when the save dialog opens.
    setProgramSource(&m_form, [&] { return &program.value(); });
    // The short-circuit reads the dialog first and fills it only once it is up.
    play({[&] { return readDialog() && fillDialog(QStringLiteral("Evening glide"), true, std::nullopt); }});
    saveToneAs(&m_form, m_panel, m_box);

    EXPECT_EQ(m_programShown.toStdString(), "Evening glide, 0:03");
    EXPECT_FALSE(m_lengthAsked);
    EXPECT_EQ(m_nameSuggested.toStdString(), "Evening glide.flac");
    EXPECT_TRUE(m_box.shown.isEmpty()) << m_box.shown.join(QLatin1Char('\n')).toStdString();
    SF_INFO info{};
    SNDFILE* sound = sf_open(QFile::encodeName(m_folder.filePath(QStringLiteral("Evening glide.wav"))).constData(),
                             SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The whole program is written, 3 × 44100 frames, with no length asked.
    EXPECT_EQ(info.frames, 3 * 44100);
    EXPECT_EQ(QString::fromUtf8(sf_get_string(sound, SF_STR_TITLE)).toStdString(), "Evening glide");
    sf_close(sound);
}

TEST_F(ToneSaving, ProgramThatPlaysOnIsSavedForTheLengthAskedAndNoLongerOnceUnchosen)
{
    // No end is given, so the program plays on and a length must be asked for.
    const auto program = quavira::programs::programFromSbg("a: 200+10/30\nNOW a\n", "Steady");
    ASSERT_TRUE(program.ok());
    const quavira::programs::Program* chosen = &program.value();
    // Captures `chosen` by reference, so later setting it to nullptr changes what the dialog sees.
    setProgramSource(&m_form, [&] { return chosen; });
    quavira::programs::ProgramRecordingRequest recorded;
    const ProgramFileWriter recorder = [&](const quavira::programs::ProgramRecordingRequest& request,
                                           quavira::Cancellation&, const quavira::SoundFileProgress&) {
        recorded = request;
        // A default result stands for a successful recording, so no file is written.
        return quavira::SoundFileResult{};
    };
    play({[&] { return readDialog() && fillDialog(QStringLiteral("steady"), true, 45); }});
    saveToneAs(&m_form, m_panel, m_box, watchedWriter(), recorder);

    EXPECT_TRUE(m_lengthAsked);
    EXPECT_TRUE(m_programShown.startsWith(QStringLiteral("Steady, which plays on")));
    // 45 minutes typed gives 45 × 60 = 2700 s.
    EXPECT_EQ(recorded.lengthSec, 45 * 60.0);
    EXPECT_EQ(recorded.encoding, quavira::SoundFileEncoding::Wav16);
    EXPECT_EQ(recorded.title, "Steady");
    EXPECT_EQ(recorded.targetPath, m_folder.filePath(QStringLiteral("steady.wav")).toStdString());
    // Zero means the tone writer was never asked: a chosen program takes its place.
    EXPECT_EQ(m_asked.frames, 0u);

    // With no program chosen the tone is saved again.
    chosen = nullptr;
    play({[&] { return readDialog() && fillDialog(QStringLiteral("tone"), true, 1); }});
    saveToneAs(&m_form, m_panel, m_box, watchedWriter(), recorder);
    EXPECT_TRUE(m_lengthAsked);
    EXPECT_TRUE(m_programShown.isEmpty());
    // One minute of tone: 60 × 44100 = 2,646,000 frames.
    EXPECT_EQ(m_asked.frames, 60u * 44100);
}

}  // namespace
}  // namespace fronttest
