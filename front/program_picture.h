// SPDX-License-Identifier: GPL-3.0-or-later
// ProgramPicture: a program drawn over time, its beat on the band colours and its carrier,
// with the position heard; a click, a drag or a key seeks.
#pragma once

#include "timeline.h"

#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

// Time runs left to right across the plot area, from 0 at its left edge to the span at
// its right edge (left + width). The beat in hertz is the solid curve on the left axis,
// over bands in the front window's band colours; the carrier is the dashed curve on the
// right axis, with a scale of its own. A program that plays on is drawn to its last
// change and a margin, and that is the span it seeks in.
//
// Seeking moves the marker at once and emits seekRequested; the player's position comes
// back through setPosition. Keys: Left/Right 10 s back/on, PageUp/PageDown 60 s back/on,
// Home/End the start/end. The timeline is only read, and must outlive its showing here.
// UI thread only.
class ProgramPicture : public QWidget {
    Q_OBJECT

public:
    explicit ProgramPicture(QWidget* parent = nullptr);

    // Null: nothing to show or seek.
    void setTimeline(const quavira::programs::Timeline* timeline);
    void setPosition(double seconds);
    double position() const { return m_positionSec; }
    // The seekable span in seconds; 0 without a timeline.
    double spanSec() const { return m_spanSec; }
    QRect plotArea() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void seekRequested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Band {
        int lowHz;  // the band covers [lowHz, highHz) of the beat axis
        int highHz;
        QColor colour;
        QString name;
    };

    void seek(double seconds);
    void sampleColumns();
    void findScales();
    void describePosition();
    double timeAtX(double x) const;
    double xAtTime(double seconds) const;
    double yAtBeat(double beatHz) const;
    double yAtCarrier(double carrierHz) const;
    std::vector<Band> bandsBelow(int topHz) const;

    void paintBands(QPainter& painter, const QRect& plot) const;
    void paintTimeTicks(QPainter& painter, const QRect& plot) const;
    void paintCurves(QPainter& painter, const QRect& plot) const;
    void paintLegend(QPainter& painter, const QRect& plot) const;
    void paintMarker(QPainter& painter, const QRect& plot) const;

    const quavira::programs::Timeline* m_timeline = nullptr;
    double m_spanSec = 0.0;
    // Where a program that plays on last changes; nullopt for one with a length.
    std::optional<double> m_lastChangeSec;
    double m_positionSec = 0.0;
    // Beat axis from 0 to m_beatTopHz; carrier axis from low to high.
    int m_beatTopHz = 1;
    double m_carrierLowHz = 0.0;
    double m_carrierHighHz = 1.0;
    // The main tone at the middle of each pixel column of the plot; nullopt in silence.
    std::vector<std::optional<quavira::programs::MainTone>> m_columns;
    // The whole second last described, so the description changes once a second.
    long long m_describedSec = -1;
};
