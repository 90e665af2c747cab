// SPDX-License-Identifier: GPL-3.0-or-later
// The window menu's "Programs".
#include "program_menu.h"

#include <builtin_programs.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <set>

namespace {

// The name with a mnemonic on its first letter no entry above has taken.
QString withMnemonic(const QString& name, std::set<QChar>& taken)
{
    // Each letter is lowercased before the check, so "O" and "o" count as one mnemonic.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar letter = name[i].toLower();
        // The letter is claimed only if it was not yet in `taken`, so the first free letter wins.
        // With o and w taken, "Ocean" gets "O&cean". Digits and spaces are skipped.
        if (letter.isLetter() && taken.insert(letter).second)
            return name.left(i) + QLatin1Char('&') + name.mid(i);
    }
    // If every letter is already taken, the entry gets no mnemonic at all.
    return name;
}

}  // namespace

// The built-ins are held in a member, so the lambdas below can capture references into it. Those
// references stay valid only while m_builtins is not changed after construction.
ProgramMenu::ProgramMenu(QWidget* parent) : QMenu(tr("&Programs"), parent), m_builtins(quavira::programs::builtinPrograms())
{
    // o and w belong to the two entries below the programs.
    std::set<QChar> taken{QLatin1Char('o'), QLatin1Char('w')};
    for (const auto& program : m_builtins) {
        const QString name = QString::fromStdString(program.name);
        QAction* entry = addAction(withMnemonic(name, taken));
        entry->setToolTip(QString::fromStdString(program.description));
        // Captures a reference to the vector's element, not a copy; `chosen` hands out that same
        // object each time.
        connect(entry, &QAction::triggered, this, [this, &program] { emit chosen(program); });
    }
    // Menus hide their actions' tool tips unless this is set, and each description is shown as a
    // tool tip.
    setToolTipsVisible(true);
    addSeparator();
    addAction(tr("&Open program file..."), this, &ProgramMenu::askForFile);
    m_window = addAction(tr("Program &window"), this, &ProgramMenu::windowAsked);
    // Stays disabled until setWindowAvailable(true) is called.
    m_window->setEnabled(false);
    // The first dialog opens in the home folder. After that it opens where the last file was
    // picked, set in askForFile.
    m_folder = QDir::homePath();
}

void ProgramMenu::setWindowAvailable(bool available)
{
    m_window->setEnabled(available);
}

void ProgramMenu::askForFile()
{
    const QString path =
        QFileDialog::getOpenFileName(parentWidget(), tr("Open program file"), m_folder,
                                     tr("Program files (*.sbg);;All files (*)"), nullptr, QFileDialog::DontUseNativeDialog);
    // An empty path means the dialog was cancelled: nothing is read and the folder is kept.
    if (path.isEmpty())
        return;
    m_folder = QFileInfo(path).absolutePath();
    openFile(path);
}

void ProgramMenu::openFile(const QString& path)
{
    // encodeName gives the path in the local file-name encoding for the reader's std::string.
    const auto read = quavira::programs::programFromSbgFile(QFile::encodeName(path).toStdString());
    const QString file = QFileInfo(path).fileName();
    if (!read.ok()) {
        // A refused file emits only `refused`, never `chosen`, so what plays stays unchanged.
        emit refused(tr("The program file \"%1\" cannot be played: %2.")
                         .arg(file, QString::fromStdString(read.error().text())));
        return;
    }
    // `program` refers into `read`, so it is valid only during the emissions below.
    const quavira::programs::Program& program = read.value();
    // `chosen` goes out before `noted`, so the note comes after the program has started.
    emit chosen(program);
    if (program.notes.empty())
        return;
    // All notes form one text, one "- " line each, so a single message is shown.
    QString text = tr("\"%1\" plays without what does not apply here:").arg(file);
    for (const std::string& note : program.notes)
        text += QLatin1String("\n- ") + QString::fromStdString(note);
    emit noted(text);
}
