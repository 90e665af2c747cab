// SPDX-License-Identifier: GPL-3.0-or-later
// The clock of a program being heard: the time elapsed and the time left, as texts.
#include "program_clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kHourSec = 3600.0;

}  // namespace

void ProgramClock::setLength(std::optional<double> lengthSec)
{
    // A missing length stays missing and means the program plays on; a negative length counts as
    // 0.
    m_lengthSec = lengthSec ? std::optional(std::max(0.0, *lengthSec)) : std::nullopt;
}

void ProgramClock::setPosition(double seconds)
{
    m_positionSec = std::max(0.0, seconds);
}

bool ProgramClock::withHours() const
{
    // A missing length counts as 0 here, so a program that plays on switches to hours only once
    // its position reaches 3600 s. Both texts use this one flag, so they always share a form.
    return m_lengthSec.value_or(0.0) >= kHourSec || m_positionSec >= kHourSec;
}

QString ProgramClock::elapsedText() const
{
    return format(m_positionSec, withHours());
}

QString ProgramClock::leftText() const
{
    if (!m_lengthSec)
        return QCoreApplication::translate("ProgramClock", "plays on");
    // Rounding up pairs with the floor in format: length 100 s at 12.4 s gives 87.6, shown as 88,
    // beside 12 elapsed.
    const double leftSec = std::ceil(std::max(0.0, *m_lengthSec - m_positionSec));
    return QLatin1Char('-') + format(leftSec, withHours());
}

QString ProgramClock::format(double seconds, bool withHours)
{
    // 3725.9 s floors to 3725 and reads "1:02:05". Without hours the minutes are not wrapped at
    // 60, so 3725 s would read "62:05".
    const auto total = static_cast<long long>(std::floor(std::max(0.0, seconds)));
    const long long secs = total % 60;
    if (!withHours)
        return QStringLiteral("%1:%2").arg(total / 60).arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}
