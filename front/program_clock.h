// SPDX-License-Identifier: GPL-3.0-or-later
// The clock of a program being heard: the time elapsed and the time left, as texts.
#pragma once

#include <QString>

#include <optional>

// Holds a program's length and where it is heard, and says both as a player's clock
// does: "12:05" elapsed and "-37:55" left, with hours ("1:02:05") once the program or
// the position reaches an hour. Elapsed counts whole seconds down (floor), left counts
// them up (ceiling), so the two always add up to the length. A program that plays on
// after its last change has no time left to show: its left text says it plays on.
// A plain value; UI thread only, like the window that shows it.
class ProgramClock {
public:
    // std::nullopt: the program plays on until stopped.
    void setLength(std::optional<double> lengthSec);
    // Negative positions count as the start.
    void setPosition(double seconds);

    QString elapsedText() const;
    QString leftText() const;

    // "m:ss", or "h:mm:ss" when withHours; whole seconds, rounded down, never negative.
    static QString format(double seconds, bool withHours);

private:
    bool withHours() const;

    std::optional<double> m_lengthSec = 0.0;
    double m_positionSec = 0.0;
};
