// SPDX-License-Identifier: GPL-3.0-or-later
// The window menu's "Programs": the built-in programs and a program file.
#pragma once

#include <program.h>

#include <QMenu>
#include <QString>

#include <vector>

class QAction;

// The built-in programs, each an entry that plays it, then "Open program
// file..." (Qt's own file dialog) and the entry that shows the program
// window. A file that cannot be read is refused with its name, line and
// what is wrong, and nothing plays; what a file asks for that is not played
// is named in one note once it plays. UI thread only.
class ProgramMenu : public QMenu {
    Q_OBJECT

public:
    explicit ProgramMenu(QWidget* parent = nullptr);

    // Reads `path` as the file entry does once a file is picked.
    void openFile(const QString& path);
    // Whether the program window's entry can be chosen (a program is).
    void setWindowAvailable(bool available);
    const std::vector<quavira::programs::Program>& builtins() const { return m_builtins; }

signals:
    void chosen(const quavira::programs::Program& program);
    // A file that cannot be read: the message box's text.
    void refused(const QString& text);
    // What the program chosen last does not play: the note's text.
    void noted(const QString& text);
    void windowAsked();

private:
    void askForFile();

    std::vector<quavira::programs::Program> m_builtins;
    QAction* m_window = nullptr;
    QString m_folder;  // where the file dialog opens
};
