// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the program window offscreen to a PNG, for the README's picture of it.
//
//   build/dev/tests/front/program_window_shot docs/program-window.png [program] [seconds]
//
// Not a test: it writes where it is told, only when run by hand.
#include "builtin_programs.h"
#include "bundled_fonts.h"
#include "front_fonts.h"
#include "program_window.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [PROGRAM] [SECONDS]\n", argv[0]);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadBundledFonts();
    installFrontFontSubstitutes();

    const std::string wanted = argc > 2 ? argv[2] : "Sleep";
    const double atSec = argc > 3 ? std::stod(argv[3]) : 1250.0;
    for (const auto& program : quavira::programs::builtinPrograms()) {
        if (program.name != wanted)
            continue;
        ProgramWindow window;
        window.setProgram(&program);
        window.setPosition(atSec);
        window.setPlaying(true);
        window.resize(640, 400);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 1;
        return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    }
    std::fprintf(stderr, "no built-in program named %s\n", wanted.c_str());
    return 2;
}
