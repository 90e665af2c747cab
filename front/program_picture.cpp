// SPDX-License-Identifier: GPL-3.0-or-later
// ProgramPicture: a program drawn over time, its beat on the band colours and its carrier,
// with the position heard; a click, a drag or a key seeks.
#include "program_picture.h"

#include "band_colour.h"
#include "program_clock.h"
#include "tone_description.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using quavira::programs::MainTone;
using quavira::programs::Timeline;

// Left and Right step 10 s; Page Up and Page Down step 60 s.
constexpr double kKeyStepSec = 10.0;
constexpr double kKeyPageSec = 60.0;
// Enough samples that no change a listener would notice falls between two of them.
constexpr int kScaleSamples = 2048;
// The carrier scale's ends are multiples of 10 Hz, with at least this much room beyond the curve.
constexpr double kCarrierStepHz = 10.0;

// A beat below 1 Hz is still a beat (band_colour keeps 0 for "no beat"): drawn as Delta.
int bandOffset(double beatHz)
{
    // Floors the beat to whole hertz, with a minimum of 1. For example, 7.8 Hz gives 7 and 0.5 Hz
    // gives 1.
    return std::max(1, static_cast<int>(std::floor(beatHz)));
}

}  // namespace

ProgramPicture::ProgramPicture(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Program over time"));
    // No timeline is set yet, so the description starts as "No program".
    describePosition();
}

void ProgramPicture::setTimeline(const Timeline* timeline)
{
    m_timeline = timeline;
    // m_lastChangeSec is set only for a timeline with no length, and only such a timeline gets the
    // dotted "plays on" line.
    m_lastChangeSec.reset();
    m_spanSec = 0.0;
    if (m_timeline) {
        m_spanSec = m_timeline->seekableSec();
        if (!m_timeline->lengthSec())
            m_lastChangeSec = m_timeline->lastChangeSec();
    }
    // A new timeline always starts with the marker at 0.
    m_positionSec = 0.0;
    findScales();
    sampleColumns();
    // -1 matches no whole second, so describePosition rebuilds the description even if the new
    // position falls in the second last described.
    m_describedSec = -1;
    describePosition();
    update();
}

void ProgramPicture::setPosition(double seconds)
{
    m_positionSec = std::max(0.0, seconds);
    describePosition();
    update();
}

QRect ProgramPicture::plotArea() const
{
    const QFontMetrics metrics = fontMetrics();
    // The margins are sized from the font: the left one for beat labels up to "00 Hz", the right
    // one for carrier labels up to "0000 Hz", and the bottom one for a line of time labels.
    const int left = metrics.horizontalAdvance(QStringLiteral("00 Hz")) + 8;
    const int right = metrics.horizontalAdvance(QStringLiteral("0000 Hz")) + 8;
    const int top = metrics.height() / 2 + 4;
    const int bottom = metrics.height() + 8;
    return rect().adjusted(left, top, -right, -bottom);
}

QSize ProgramPicture::sizeHint() const
{
    return {560, 240};
}

QSize ProgramPicture::minimumSizeHint() const
{
    return {280, 140};
}

double ProgramPicture::timeAtX(double x) const
{
    const QRect plot = plotArea();
    // A collapsed plot would divide by zero below.
    if (plot.width() <= 0)
        return 0.0;
    // With plot left 50, width 400 and span 600 s, x = 250 gives 300 s. A drag past either edge
    // clamps to 0 or the span.
    return std::clamp((x - plot.left()) / plot.width() * m_spanSec, 0.0, m_spanSec);
}

double ProgramPicture::xAtTime(double seconds) const
{
    const QRect plot = plotArea();
    // With no span, every time maps to the plot's left edge.
    return m_spanSec > 0.0 ? plot.left() + seconds / m_spanSec * plot.width() : plot.left();
}

double ProgramPicture::yAtBeat(double beatHz) const
{
    const QRect plot = plotArea();
    // 0 Hz sits at the bottom and m_beatTopHz at the top. findScales keeps that top at 4 Hz or
    // more, so there is no division by zero.
    return plot.top() + plot.height() * (1.0 - beatHz / m_beatTopHz);
}

double ProgramPicture::yAtCarrier(double carrierHz) const
{
    const QRect plot = plotArea();
    // m_carrierHighHz sits at the top and m_carrierLowHz at the bottom. Because of the padding in
    // findScales, the two differ by at least 10 Hz.
    return plot.top() + plot.height() * (m_carrierHighHz - carrierHz) / (m_carrierHighHz - m_carrierLowHz);
}

void ProgramPicture::findScales()
{
    double beatMax = 0.0;
    double carrierMin = INFINITY;
    double carrierMax = -INFINITY;
    // Takes kScaleSamples + 1 samples, both ends included. Silent samples add nothing to the
    // ranges.
    for (int i = 0; m_timeline && m_spanSec > 0.0 && i <= kScaleSamples; ++i) {
        if (const auto tone = m_timeline->mainTone(m_spanSec * i / kScaleSamples)) {
            beatMax = std::max(beatMax, tone->beatHz);
            carrierMin = std::min(carrierMin, tone->carrierHz);
            carrierMax = std::max(carrierMax, tone->carrierHz);
        }
    }
    // Leaves headroom above the highest beat. A beat of 10 Hz gives max(4, 11, 11.5), so the top
    // is 12 Hz; a beat of 2 Hz gives a top of 4 Hz.
    m_beatTopHz = static_cast<int>(std::ceil(std::max({4.0, beatMax + 1.0, beatMax * 1.15})));
    // If no sample sounded, the minimum is still infinite and above the maximum, so the scale
    // centres on 200 Hz.
    if (carrierMin > carrierMax)
        carrierMin = carrierMax = 200.0;
    // The padding is a tenth of the carrier's range, and at least 10 Hz. A steady 200 Hz gives 190
    // to 210 Hz; a range of 100 to 400 Hz gives pad 30, so 70 to 430 Hz.
    const double pad = std::max(kCarrierStepHz, (carrierMax - carrierMin) / 10.0);
    m_carrierLowHz = std::max(0.0, std::floor((carrierMin - pad) / kCarrierStepHz) * kCarrierStepHz);
    m_carrierHighHz = std::ceil((carrierMax + pad) / kCarrierStepHz) * kCarrierStepHz;
}

void ProgramPicture::sampleColumns()
{
    m_columns.clear();
    const int width = plotArea().width();
    if (!m_timeline || m_spanSec <= 0.0 || width <= 0)
        return;
    m_columns.reserve(static_cast<std::size_t>(width));
    // Takes one tone per pixel column, at the column's middle. Width 400 over 600 s samples column
    // 0 at 0.75 s. Silent columns stay nullopt, and paintCurves breaks the curves there.
    for (int i = 0; i < width; ++i)
        m_columns.push_back(m_timeline->mainTone((i + 0.5) / width * m_spanSec));
}

void ProgramPicture::describePosition()
{
    if (!m_timeline) {
        setAccessibleDescription(tr("No program"));
        return;
    }
    // For a program that plays on, positions past the drawn span describe the tone at the span's
    // end.
    const double at = std::min(m_positionSec, m_spanSec);
    const auto second = static_cast<long long>(std::floor(m_positionSec));
    // The text is rebuilt at most once per whole second, however often setPosition runs.
    if (second == m_describedSec)
        return;
    m_describedSec = second;
    // Hours are used on the same rule as ProgramClock, so the spoken times match the clock's form.
    const bool hours = m_spanSec >= 3600.0 || m_positionSec >= 3600.0;
    QString text = m_timeline->lengthSec()
                       ? tr("At %1 of %2").arg(ProgramClock::format(m_positionSec, hours),
                                               ProgramClock::format(m_spanSec, hours))
                       : tr("At %1, plays on").arg(ProgramClock::format(m_positionSec, hours));
    if (const auto tone = m_timeline->mainTone(at)) {
        text += tr(": beat %1 Hz, %2; carrier %3 Hz")
                    .arg(QString::number(tone->beatHz, 'f', 1), quavira::bandName(bandOffset(tone->beatHz)),
                         QString::number(tone->carrierHz, 'f', 0));
    } else {
        text += tr(": silence");
    }
    setAccessibleDescription(text);
}

void ProgramPicture::seek(double seconds)
{
    if (!m_timeline)
        return;
    // The marker moves at once, and the request carries the clamped time, not the raw one.
    setPosition(std::clamp(seconds, 0.0, m_spanSec));
    emit seekRequested(m_positionSec);
}

void ProgramPicture::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The columns are one per pixel of plot width, so any resize must sample them again.
    sampleColumns();
}

void ProgramPicture::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Buttons other than the left one go to QWidget, so they do not seek.
    seek(timeAtX(event->position().x()));
}

void ProgramPicture::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    // Only moves with the left button held seek, so a drag scrubs the position continuously.
    seek(timeAtX(event->position().x()));
}

void ProgramPicture::keyPressEvent(QKeyEvent* event)
{
    // Every step is taken from where the marker stands, so steps add up before the
    // player has caught up.
    switch (event->key()) {
    case Qt::Key_Left: seek(m_positionSec - kKeyStepSec); break;
    case Qt::Key_Right: seek(m_positionSec + kKeyStepSec); break;
    case Qt::Key_PageUp: seek(m_positionSec - kKeyPageSec); break;
    case Qt::Key_PageDown: seek(m_positionSec + kKeyPageSec); break;
    case Qt::Key_Home: seek(0.0); break;
    case Qt::Key_End: seek(m_spanSec); break;
    // Unhandled keys go to QWidget.
    default: return QWidget::keyPressEvent(event);
    }
}

std::vector<ProgramPicture::Band> ProgramPicture::bandsBelow(int topHz) const
{
    // One strip per whole hertz, coloured as the front window colours that offset;
    // neighbours of one colour are one band.
    std::vector<Band> bands;
    for (int hz = 0; hz < topHz; ++hz) {
        // Both 0 and 1 Hz map to offset 1, so the strip from 0 to 1 Hz always joins the one above
        // it.
        const QColor colour = quavira::bandColour(bandOffset(hz));
        if (!bands.empty() && bands.back().colour == colour)
            bands.back().highHz = hz + 1;
        else
            bands.push_back({hz, hz + 1, colour, quavira::bandName(bandOffset(hz))});
    }
    return bands;
}

void ProgramPicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect plot = plotArea();
    // Shows text instead of drawing when there is no timeline, no span, or the plot has shrunk to
    // nothing.
    if (!m_timeline || m_spanSec <= 0.0 || plot.width() <= 0 || plot.height() <= 0) {
        painter.drawText(rect(), Qt::AlignCenter, tr("No program"));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // The order is the stacking order: bands underneath, then ticks, curves, legend, and the
    // marker on top.
    paintBands(painter, plot);
    paintTimeTicks(painter, plot);
    paintCurves(painter, plot);
    paintLegend(painter, plot);
    paintMarker(painter, plot);
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // The focus frame sits 3 px outside the plot so it does not cover the curves.
        option.rect = plot.adjusted(-3, -3, 3, 3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void ProgramPicture::paintBands(QPainter& painter, const QRect& plot) const
{
    const QFontMetrics metrics = fontMetrics();
    painter.fillRect(plot, Qt::white);
    for (const Band& band : bandsBelow(m_beatTopHz)) {
        // yAtBeat(highHz) is the strip's upper edge, since higher beats sit higher on screen.
        const QRectF strip(plot.left(), yAtBeat(band.highHz), plot.width(), yAtBeat(band.lowHz) - yAtBeat(band.highHz));
        QColor fill = band.colour;
        fill.setAlpha(150);  // over white: the curves stay legible on the brightest colours
        painter.fillRect(strip, fill);
        painter.setPen(palette().color(QPalette::WindowText));
        // A band's name is drawn only if its strip is at least a text line tall.
        if (strip.height() >= metrics.height())
            painter.drawText(strip.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, band.name);
        // 0 Hz is skipped here because the loop below always labels 0 Hz and the top.
        if (band.lowHz > 0) {
            const QRectF label(0, yAtBeat(band.lowHz) - metrics.height() / 2.0, plot.left() - 4, metrics.height());
            painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, tr("%1 Hz").arg(band.lowHz));
        }
    }
    for (const int hz : {0, m_beatTopHz}) {
        const QRectF label(0, yAtBeat(hz) - metrics.height() / 2.0, plot.left() - 4, metrics.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, tr("%1 Hz").arg(hz));
    }

    // The carrier's own scale, on the right.
    for (const double hz : {m_carrierLowHz, (m_carrierLowHz + m_carrierHighHz) / 2.0, m_carrierHighHz}) {
        const QRectF label(plot.right() + 5, yAtCarrier(hz) - metrics.height() / 2.0, width() - plot.right() - 5,
                           metrics.height());
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, tr("%1 Hz").arg(hz, 0, 'f', 0));
    }
}

void ProgramPicture::paintTimeTicks(QPainter& painter, const QRect& plot) const
{
    const bool hours = m_spanSec >= 3600.0;
    const QFontMetrics metrics = fontMetrics();
    // Each label's room is the span's own text plus 16 px, which is the widest any tick label
    // gets.
    const double roomPx = metrics.horizontalAdvance(ProgramClock::format(m_spanSec, hours)) + 16.0;
    constexpr std::array kStepsSec{10.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1200.0, 1800.0, 3600.0, 7200.0};
    double stepSec = kStepsSec.back();
    for (const double candidate : kStepsSec) {
        // Takes the smallest step whose labels fit. With span 600 s, width 400 and room 50 px: 10,
        // 30 and 60 s give 6.7, 20 and 40 px, so the step is 120 s (80 px). If none fits, the step
        // is 7200 s.
        if (candidate / m_spanSec * plot.width() >= roomPx) {
            stepSec = candidate;
            break;
        }
    }
    painter.setPen(palette().color(QPalette::WindowText));
    // The small tolerance keeps a tick at exactly the span's end, which summing the steps could
    // miss.
    for (double t = 0.0; t <= m_spanSec + 1e-9; t += stepSec) {
        const double x = xAtTime(t);
        painter.drawLine(QPointF(x, plot.bottom() + 1), QPointF(x, plot.bottom() + 5));
        const QRectF label(x - roomPx / 2, plot.bottom() + 5, roomPx, metrics.height());
        painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop, ProgramClock::format(t, hours));
    }
    if (m_lastChangeSec) {
        const double x = xAtTime(*m_lastChangeSec);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        // "plays on" goes to the right of the dotted line, at the bottom of the plot.
        painter.drawText(QRectF(x + 4, plot.top(), plot.right() - x - 4, plot.height()),
                         Qt::AlignLeft | Qt::AlignBottom, tr("plays on"));
    }
}

void ProgramPicture::paintCurves(QPainter& painter, const QRect& plot) const
{
    QPainterPath beat;
    QPainterPath carrier;
    bool sounding = false;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const auto& tone = m_columns[i];
        if (!tone) {
            // A silent column ends the current stretch, so the curves show a gap there.
            sounding = false;
            continue;
        }
        const double x = plot.left() + static_cast<double>(i) + 0.5;
        // Clamping keeps a beat the scale samples missed from leaving the plot.
        const QPointF beatAt(x, yAtBeat(std::min<double>(tone->beatHz, m_beatTopHz)));
        const QPointF carrierAt(x, yAtCarrier(tone->carrierHz));
        if (sounding) {
            beat.lineTo(beatAt);
            carrier.lineTo(carrierAt);
        } else {
            // moveTo starts a new stretch after a gap or at the first sounding column.
            beat.moveTo(beatAt);
            carrier.moveTo(carrierAt);
        }
        sounding = true;
    }
    painter.save();
    // The clip keeps the carrier's curve inside the plot, since its scale only pads the sampled
    // range.
    painter.setClipRect(plot);
    painter.setBrush(Qt::NoBrush);
    // This pen is repeated in paintLegend, so the two must be changed together.
    painter.setPen(QPen(QColor(0x20, 0x30, 0x90), 1.5, Qt::DashLine));
    painter.drawPath(carrier);
    painter.setPen(QPen(Qt::black, 2.0));
    painter.drawPath(beat);
    painter.restore();
}

void ProgramPicture::paintLegend(QPainter& painter, const QRect& plot) const
{
    const QFontMetrics metrics = fontMetrics();
    const QString beatText = tr("beat (left)");
    const QString carrierText = tr("carrier (right)");
    const int sample = 24;
    // 28 px covers the gaps drawn below: 4 + 4 + 12 + 4 for the items, plus a 4 px right margin.
    const int width = sample * 2 + metrics.horizontalAdvance(beatText) + metrics.horizontalAdvance(carrierText) + 28;
    // The legend box sits at the plot's top right, 4 px in from the edges.
    const QRect box(plot.right() - width - 4, plot.top() + 4, width, metrics.height() + 6);
    painter.fillRect(box, QColor(255, 255, 255, 210));
    const double y = box.center().y() + 0.5;
    int x = box.left() + 4;
    painter.setPen(QPen(Qt::black, 2.0));
    painter.drawLine(QPointF(x, y), QPointF(x + sample, y));
    x += sample + 4;
    painter.drawText(QRect(x, box.top(), width, box.height()), Qt::AlignLeft | Qt::AlignVCenter, beatText);
    x += metrics.horizontalAdvance(beatText) + 12;
    painter.setPen(QPen(QColor(0x20, 0x30, 0x90), 1.5, Qt::DashLine));
    painter.drawLine(QPointF(x, y), QPointF(x + sample, y));
    x += sample + 4;
    painter.setPen(Qt::black);
    painter.drawText(QRect(x, box.top(), width, box.height()), Qt::AlignLeft | Qt::AlignVCenter, carrierText);
}

void ProgramPicture::paintMarker(QPainter& painter, const QRect& plot) const
{
    // A program heard past its drawn span (one that plays on) keeps the marker at the edge.
    const double x = xAtTime(std::min(m_positionSec, m_spanSec));
    const QColor colour(0xC0, 0x10, 0x10);
    painter.setPen(QPen(colour, 2.0));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // A triangle 10 px wide and 6 px tall, pointing down onto the plot's top edge at the marker.
    const std::array<QPointF, 3> head{QPointF(x - 5, plot.top() - 6), QPointF(x + 5, plot.top() - 6),
                                      QPointF(x, plot.top())};
    painter.drawPolygon(head.data(), static_cast<int>(head.size()));
}
