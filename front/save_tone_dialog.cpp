// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog that asks where to save the tone or a program, as which type and how long.
#include "save_tone_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <cmath>

namespace {

using quavira::ToneFileFormat;

// format() tells the types apart by comparing against these strings, so the same constants must be
// used both to set and to read the filter.
const QString kFlacFilter = QStringLiteral("FLAC audio (*.flac)");
const QString kWavFilter = QStringLiteral("WAV audio (*.wav)");

// Any format other than Flac gives "wav".
QString suffixOf(ToneFileFormat format)
{
    return format == ToneFileFormat::Flac ? QStringLiteral("flac") : QStringLiteral("wav");
}

// "12:30", or "1:05:00" from an hour on, rounded to the second.
QString clockLength(double seconds)
{
    // Rounds half away from zero: 754.4 s gives 754, shown as "12:34"; 3599.5 s gives 3600, shown
    // as "1:00:00".
    const long long whole = std::llround(seconds);
    const auto twoDigits = [](long long n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (whole < 3600)
        return QStringLiteral("%1:%2").arg(whole / 60).arg(twoDigits(whole % 60));
    // For 3900 s: 3900 / 3600 = 1 hour, 3900 / 60 % 60 = 5 minutes, 3900 % 60 = 0 seconds, giving
    // "1:05:00".
    return QStringLiteral("%1:%2:%3").arg(whole / 3600).arg(twoDigits(whole / 60 % 60), twoDigits(whole % 60));
}

}  // namespace

SaveToneDialog::SaveToneDialog(QWidget* parent, const QString& folder, const QString& baseName)
    : QFileDialog(parent, QStringLiteral("Save as audio file"), folder)
{
    // Only Qt's own widget dialog has a layout and named children that the code below can extend
    // and find.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters({kFlacFilter, kWavFilter});
    selectNameFilter(kFlacFilter);
    setDefaultSuffix(suffixOf(ToneFileFormat::Flac));
    // For a base name "tone", this proposes "tone.flac".
    selectFile(baseName + QLatin1Char('.') + suffixOf(ToneFileFormat::Flac));

    // Qt's dialog is a grid: folder, files, name, type. A program's row and
    // the length go below the type, label and field in their columns.
    m_program = new QLabel(this);
    m_program->setObjectName(QStringLiteral("programField"));
    m_program->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_programLabel = new QLabel(QStringLiteral("Program:"), this);
    m_programLabel->setBuddy(m_program);
    m_program->hide();
    m_programLabel->hide();
    m_length = new QSpinBox(this);
    m_length->setObjectName(QStringLiteral("lengthField"));
    m_length->setRange(kMinimumMinutes, kMaximumMinutes);
    m_length->setValue(kDefaultMinutes);
    m_length->setSuffix(QStringLiteral(" min"));
    m_lengthLabel = new QLabel(QStringLiteral("&Length:"), this);
    m_lengthLabel->setBuddy(m_length);
    // New rows go below every existing row; if the layout is not a grid, the extra fields are
    // placed nowhere.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        const int row = grid->rowCount();
        grid->addWidget(m_programLabel, row, 0);
        grid->addWidget(m_program, row, 1);
        grid->addWidget(m_lengthLabel, row + 1, 0);
        grid->addWidget(m_length, row + 1, 1, Qt::AlignLeft);
    }
    if (auto* typeField = findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        setTabOrder(typeField, m_length);
    // May be null if no such child exists; giveNameTheSuffix then does nothing.
    m_name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));

    connect(this, &QFileDialog::filterSelected, this, &SaveToneDialog::fileTypeSelected);
}

QString SaveToneDialog::targetPath() const
{
    // Returns an empty string when nothing is selected.
    return selectedFiles().value(0);
}

ToneFileFormat SaveToneDialog::format() const
{
    return selectedNameFilter() == kWavFilter ? ToneFileFormat::Wav : ToneFileFormat::Flac;
}

int SaveToneDialog::minutes() const
{
    return m_length->value();
}

void SaveToneDialog::showProgram(const QString& name, std::optional<double> lengthSec)
{
    // A name "Focus" with 754.4 s reads "Focus, 12:34".
    m_program->setText(lengthSec ? QStringLiteral("%1, %2").arg(name, clockLength(*lengthSec))
                                 : QStringLiteral("%1, which plays on: saved for the length below").arg(name));
    m_program->show();
    m_programLabel->show();
    // Nothing here hides the program row again, so it stays shown once a program has been shown.
    m_length->setVisible(!lengthSec);
    m_lengthLabel->setVisible(!lengthSec);
}

void SaveToneDialog::accept()
{
    // The suffix goes on first, so Qt's replace-existing check sees the name that will actually be
    // written.
    giveNameTheSuffix();
    QFileDialog::accept();
}

void SaveToneDialog::fileTypeSelected()
{
    setDefaultSuffix(suffixOf(format()));
    giveNameTheSuffix();
}

void SaveToneDialog::giveNameTheSuffix()
{
    if (!m_name)
        return;
    QString name = m_name->text();
    const QString wanted = QLatin1Char('.') + suffixOf(format());
    // The comparison ignores case, so "Tone.FLAC" already counts as having the FLAC suffix.
    if (name.isEmpty() || name.endsWith(wanted, Qt::CaseInsensitive))
        return;
    // A folder's name takes the dialog into it.
    if (QFileInfo(QDir(directory()).filePath(name)).isDir())
        return;
    // Only the other known suffix is swapped: "tone.flac" with WAV chosen becomes "tone.wav",
    // while "tone.mp3" becomes "tone.mp3.wav".
    for (const ToneFileFormat other : {ToneFileFormat::Flac, ToneFileFormat::Wav}) {
        const QString otherSuffix = QLatin1Char('.') + suffixOf(other);
        if (name.endsWith(otherSuffix, Qt::CaseInsensitive)) {
            name.chop(otherSuffix.size());
            break;
        }
    }
    m_name->setText(name + wanted);
}
