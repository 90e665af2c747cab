// SPDX-License-Identifier: GPL-3.0-or-later
// Timelines: time lines resolved into transitions and steady stretches per voice position.
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quavira::programs {
namespace {

// Turns a parsed program's time lines into a Timeline: for each voice position, a list of linear
// segments (transitions between lines and steady stretches between them), plus bell strikes.
// timelineFromSbg decides whether the program ends, has a Resolver compute one transition window
// per line, then resolves each position in turn, appending segments in line order, the order the
// binary searches in atPosition and peakSum expect. Segments are clipped to the program's span and
// dropped when silent throughout. The Timeline methods below sample those segments, bound their
// summed level so the output stays within full scale, and give a seek range.
constexpr double kDaySec = 86400.0;

// f = 0 gives a and f = 1 gives b; lerp(100, 200, 0.25) is 125.
double lerp(double a, double b, double f) { return a + (b - a) * f; }

// Kind and frequencies are kept, so a fade through this moves only the level.
VoiceParams silenced(VoiceParams p)
{
    p.level = 0.0;
    return p;
}

// Level is not compared: two voices differing only in level count as the same sound and may glide
// into each other.
bool sameSound(const VoiceSpec& a, const VoiceSpec& b)
{
    return a.kind == b.kind && a.carrierHz == b.carrierHz && a.beatHz == b.beatHz && a.widthUs == b.widthUs;
}

// Bells ring at their period's start; they take no part in transitions.
std::optional<VoiceSpec> voiceAt(const ToneSet& set, std::size_t position)
{
    // A position beyond a set's voices, or an empty one, counts as no voice.
    if (position >= set.voices.size() || !set.voices[position] || set.voices[position]->kind == VoiceKind::Bell)
        return std::nullopt;
    return set.voices[position];
}

// Seconds from the program's start; the window into the first line may start below 0.
struct Window {
    double startSec = 0.0;
    double endSec = 0.0;
};

class Resolver {
public:
    Resolver(const SbgProgram& program, double endSec) : m_program(program), m_endSec(endSec) {}

    std::vector<Window> windows() const;
    void position(std::size_t p, const std::vector<Window>& windows, Timeline& timeline) const;

private:
    void addClipped(Timeline& timeline, std::size_t p, Segment s) const;
    // Assumes ascending offsets; the last line's period runs to the day's end, so a last line at
    // 79200 s has 7200 s.
    double periodSec(std::size_t i) const
    {
        const auto& lines = m_program.lines;
        return i + 1 < lines.size() ? lines[i + 1].offsetSec - lines[i].offsetSec : kDaySec - lines[i].offsetSec;
    }

    const SbgProgram& m_program;
    double m_endSec;
};

// Window j is the transition into line j from the line before it (the last, for the first).
std::vector<Window> Resolver::windows() const
{
    const auto& lines = m_program.lines;
    const std::size_t n = lines.size();
    const double fade = m_program.fadeSec;
    std::vector<Window> out(n);
    for (std::size_t j = 0; j < n; ++j) {
        // For j = 0, prev is the last line, moved back a day so the first line's transition comes
        // from the previous day.
        const std::size_t prev = (j + n - 1) % n;
        const double at = lines[j].offsetSec;
        const double prevAt = j == 0 ? lines[prev].offsetSec - kDaySec : lines[prev].offsetSec;
        // Half the fade falls on each side, neither side longer than its period: fade 60 s with
        // periods 20 s and 600 s gives left 20, right 30.
        const double left = std::min(fade / 2, periodSec(prev));
        const double right = std::min(fade / 2, periodSec(j));
        Window w{at - left, at + right};
        // A `->` slide spans prev's whole period; if that is shorter than the fade, the window
        // runs past `at` by the shortfall, capped at `right`: prev at 100, at 110, fade 60 gives
        // 100 to 140.
        if (lines[prev].slideToNext) {
            w = {prevAt, at};
            if (at - prevAt < fade)
                w.endSec = at + std::min(right, fade - (at - prevAt));
        }
        // Transitions do not overlap: a `->` period is the transition from its line's own time,
        // cutting short the one into that line; otherwise one starts when the one before ends.
        if (j > 0 && lines[prev].slideToNext)
            out[j - 1].endSec = std::max(out[j - 1].startSec, std::min(out[j - 1].endSec, w.startSec));
        // Each window starts no earlier than the one before ends; 395 then keeps it empty rather
        // than inverted.
        if (j > 0)
            w.startSec = std::max(w.startSec, out[j - 1].endSec);
        w.endSec = std::max(w.endSec, w.startSec);
        out[j] = w;
    }
    return out;
}

void Resolver::addClipped(Timeline& timeline, std::size_t p, Segment s) const
{
    const double lo = 0.0;
    const double hi = m_endSec;
    // m_endSec may be infinity, in which case nothing is cut at the end.
    if (s.endSec <= lo || s.startSec >= hi || s.endSec <= s.startSec)
        return;
    if (s.from.level == 0.0 && s.to.level == 0.0)
        return;
    // The clipped ends are taken on the unclipped slope: a level rising 0 to 1 over -10 to 10 s
    // starts at 0.5 once clipped at 0.
    const Segment whole = s;
    if (s.startSec < lo) {
        s.from = whole.at(lo);
        s.startSec = lo;
    }
    if (s.endSec > hi) {
        s.to = whole.at(hi);
        s.endSec = hi;
    }
    timeline.add(p, s);
}

void Resolver::position(std::size_t p, const std::vector<Window>& windows, Timeline& timeline) const
{
    const auto& lines = m_program.lines;
    const auto& sets = m_program.sets;
    const std::size_t n = lines.size();
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t prev = (j + n - 1) % n;
        const auto from = voiceAt(sets[lines[prev].set], p);
        const auto to = voiceAt(sets[lines[j].set], p);
        const Window w = windows[j];
        const bool forced = lines[prev].slideToNext;
        if (from || to) {
            // A '>' or '<' mark or a change of kind forces a fade through silence. With one side
            // absent it fades through unless the line before slides, which ramps the level
            // instead; with both present and no slide, it glides only when both marks are '=' or
            // the sounds match.
            bool through = lines[prev].fadeOut == '>' || lines[j].fadeIn == '<' || (from && to && from->kind != to->kind);
            if (!through && (!from || !to))
                through = !forced;
            else if (!through && !forced)
                through = !(lines[prev].fadeOut == '=' && lines[j].fadeIn == '=') && !sameSound(*from, *to);
            if (through) {
                // The old voice falls to silence at the midpoint, the new one rises after it.
                const double mid = (w.startSec + w.endSec) / 2;
                if (from)
                    addClipped(timeline, p, {w.startSec, mid, *from, silenced(*from)});
                if (to)
                    addClipped(timeline, p, {mid, w.endSec, silenced(*to), *to});
            } else {
                // In a glide, an absent side takes the other's parameters at level 0, so only the
                // level ramps.
                const VoiceParams a = from ? *from : silenced(*to);
                const VoiceParams b = to ? *to : silenced(*from);
                addClipped(timeline, p, {w.startSec, w.endSec, a, b});
            }
        }
        if (to) {
            // The steady stretch lasts until the next line's window starts; after the last line it
            // holds until the end, if any.
            const double until = j + 1 < n ? windows[j + 1].startSec : std::numeric_limits<double>::infinity();
            const double steadyEnd = std::isinf(until) && std::isinf(m_endSec) ? until : std::min(until, m_endSec);
            // An endless stretch is added unclipped, its start moved up to 0; Segment::at holds
            // `from` across it.
            if (std::isinf(steadyEnd)) {
                if (w.endSec < steadyEnd)
                    timeline.add(p, {std::max(w.endSec, 0.0), steadyEnd, *to, *to});
            } else {
                addClipped(timeline, p, {w.endSec, steadyEnd, *to, *to});
            }
        }
    }
}

}  // namespace

VoiceParams Segment::at(double tSec) const
{
    if (std::isinf(endSec) || endSec <= startSec)
        return from;
    // Clamped, so times outside the segment give its end values.
    const double f = std::clamp((tSec - startSec) / (endSec - startSec), 0.0, 1.0);
    return {from.kind, lerp(from.carrierHz, to.carrierHz, f), lerp(from.beatHz, to.beatHz, f),
            lerp(from.widthUs, to.widthUs, f), lerp(from.level, to.level, f)};
}

void Timeline::add(std::size_t position, const Segment& segment)
{
    // Positions grow on demand.
    if (position >= m_segments.size())
        m_segments.resize(position + 1);
    m_segments[position].push_back(segment);
}

std::optional<VoiceParams> Timeline::atPosition(std::size_t position, double tSec) const
{
    const auto& segs = m_segments[position];
    // The segment before the first one starting after tSec is the candidate; at a shared boundary
    // the later segment wins, and a gap past its end gives nullopt.
    auto it = std::upper_bound(segs.begin(), segs.end(), tSec,
                               [](double t, const Segment& s) { return t < s.startSec; });
    if (it == segs.begin())
        return std::nullopt;
    --it;
    if (tSec > it->endSec)
        return std::nullopt;
    return it->at(tSec);
}

std::vector<VoiceState> Timeline::at(double tSec) const
{
    std::vector<VoiceState> out;
    for (std::size_t p = 0; p < m_segments.size(); ++p) {
        const auto v = atPosition(p, tSec);
        // Silent voices are left out.
        if (v && v->level > 0.0)
            out.push_back({p, *v});
    }
    return out;
}

std::optional<MainTone> Timeline::mainTone(double tSec) const
{
    std::optional<MainTone> best;
    double bestLevel = 0.0;
    for (const auto& v : at(tSec)) {
        // Only tones count; strict > keeps the first of equally loud tones, and the beat is
        // reported unsigned.
        if (v.params.kind == VoiceKind::Tone && v.params.level > bestLevel) {
            bestLevel = v.params.level;
            best = MainTone{v.params.carrierHz, std::abs(v.params.beatHz)};
        }
    }
    return best;
}

double Timeline::peakSum() const
{
    // Levels are piecewise linear, so their sum peaks where some segment starts or ends.
    std::vector<double> times;
    for (const auto& segs : m_segments) {
        for (const auto& s : segs) {
            times.push_back(s.startSec);
            if (!std::isinf(s.endSec))
                times.push_back(s.endSec);
        }
    }
    // Where two segments meet at t, the larger of their levels there counts.
    const auto sumAt = [&](double t) {
        double sum = 0.0;
        for (const auto& segs : m_segments) {
            auto it = std::upper_bound(segs.begin(), segs.end(), t,
                                       [](double x, const Segment& s) { return x < s.startSec; });
            double level = 0.0;
            // Only the last two segments starting at or before t are looked at.
            for (int back = 0; back < 2 && it != segs.begin(); ++back) {
                --it;
                if (t <= it->endSec)
                    level = std::max(level, it->at(t).level);
            }
            sum += level;
        }
        return sum;
    };
    double peak = 0.0;
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    for (double t : times)
        peak = std::max(peak, sumAt(t));
    // Bells striking together add up; they are stored in time order.
    for (std::size_t i = 0; i < m_bells.size();) {
        double bells = 0.0;
        std::size_t k = i;
        for (; k < m_bells.size() && m_bells[k].atSec == m_bells[i].atSec; ++k)
            bells += m_bells[k].level;
        // A strike adds its full level on top of the voices at that instant.
        peak = std::max(peak, sumAt(m_bells[i].atSec) + bells);
        i = k;
    }
    return peak;
}

double Timeline::gain() const
{
    const double peak = peakSum();
    // A peak of 2.5 gives gain 0.4; a peak of at most 1 leaves gain 1.
    return peak > 1.0 ? 1.0 / peak : 1.0;
}

double Timeline::lastChangeSec() const
{
    double last = 0.0;
    for (const auto& segments : m_segments)
        for (const auto& segment : segments)
            last = std::max(last, std::isfinite(segment.endSec) ? segment.endSec : segment.startSec);
    for (const auto& bell : m_bells)
        last = std::max(last, bell.atSec);
    return last;
}

double Timeline::seekableSec() const
{
    if (m_lengthSec)
        return *m_lengthSec;
    const double last = lastChangeSec();
    // A program that plays on may be sought past its last change by 60 s or a tenth of it,
    // whichever is more: 1200 s gives 1320 s.
    return last + std::max(60.0, last / 10.0);
}

ReadResult<Timeline> timelineFromSbg(const SbgProgram& program)
{
    const auto& lines = program.lines;
    if (lines.empty())
        return ReadError{0, "the file has no time lines: nothing to play"};
    // A file ends at its last line when it says -E or its last set is silence; one line plays on.
    const bool ends = lines.size() > 1 && (program.endAtLastLine || program.sets[lines.back().set].silent());
    // Infinity marks a program that plays on.
    const double endSec = ends ? lines.back().offsetSec : std::numeric_limits<double>::infinity();
    if (ends && endSec <= 0.0)
        return ReadError{lines.back().line, "the time lines span no time: nothing to play"};

    std::size_t positions = 0;
    for (const auto& line : lines)
        positions = std::max(positions, program.sets[line.set].voices.size());
    Timeline timeline(positions);
    const Resolver resolver(program, endSec);
    const auto windows = resolver.windows();
    for (std::size_t p = 0; p < positions; ++p)
        resolver.position(p, windows, timeline);
    for (const auto& line : lines) {
        // Bells at or after the end never sound.
        if (line.offsetSec >= endSec)
            continue;
        for (const auto& v : program.sets[line.set].voices) {
            if (v && v->kind == VoiceKind::Bell)
                timeline.addBell({line.offsetSec, v->carrierHz, v->level});
        }
    }
    if (ends)
        timeline.setLength(endSec);
    return timeline;
}

}  // namespace quavira::programs
