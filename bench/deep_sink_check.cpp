// SPDX-License-Identifier: GPL-3.0-or-later
// How far the whole-program figures' recorder (bench/timed_recording) can be
// trusted: a client of our own plays a steady tone into the test sink and,
// after 5 s without input, rewrites its stream to silence from a frame it
// chose on fresh timing info, so it knows when that frame is heard; the
// recorder's time of the first silent frame is compared with that.
//
// Cases (each `trials` times, a new recorder and writer per trial):
//   ahead   a deep writer (1.7 s queued, 750-ms requests, as the program's
//           deep stream) rewrites from 10 ms past the read index;
//   rewind  the same writer rewrites from 30 ms past the frame now heard,
//           behind the read index: the sink rewinds what it rendered ahead;
//   quick   a quick writer (1.5 s queued, 748-ms requests: the sink runs at
//           a few milliseconds) rewrites from 10 ms past the read index;
//   series  as rewind, then ten more rewrites 1.2 s apart, back to the tone
//           and to silence in turn, in one recording (the figures' long
//           recordings hold many changes).
// With --reference a 10-ms parec records beside the recorder under test (it
// makes the sink quick, so it checks the known moment, not the deep case).
//
// Prints, per trial, the recorder's time of the change minus the known
// moment, then the median and range per case. Asserts nothing.
//
// What it showed: on PulseAudio each recording is placed as a whole some
// -11..+52 ms off (its timing info pairs the monitor's write index with the
// sink's latency at another moment of the null sink's render cycle), and a
// write behind the read index appears on the monitor at the read index,
// late by as far as it was behind: the monitor keeps what it already
// captured when the sink rewinds. PipeWire's pw-record placed by arrival
// errs late by up to a quantum.
//
// Usage: deep_sink_check [--reference] [trials] [case...]
#include "monitor_recording.h"
#include "timed_monitor.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quavira::sound;
using std::chrono::duration;
using std::chrono::milliseconds;

enum class Case { Ahead, Rewind, Quick, Series };

struct Known {
    Clock::time_point heard;    // when the first rewritten frame is heard, by the writer's timing info
    Clock::time_point written;  // just after the rewrite was handed to libpulse
    double behindReadMs = 0;    // how far behind the read index it went (< 0: ahead of it)
    double sinkMs = 0;          // the sink's latency then
};

// Plays a 441-Hz tone on both channels until rewrite() turns the rest to
// silence. Its own threaded main loop; rewrite() is called from any other
// thread and waits for the server.
class ToneWriter {
public:
    ToneWriter(Case what) : m_case(what)
    {
        m_mainloop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(m_mainloop);
        pa_threaded_mainloop_lock(m_mainloop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "quavira-deep-sink-check");
        pa_context_set_state_callback(m_context, onSignal, m_mainloop);
        pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            pa_threaded_mainloop_wait(m_mainloop);
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY) {
            const pa_sample_spec spec{PA_SAMPLE_U8, static_cast<std::uint32_t>(kRate), 2};
            m_stream = pa_stream_new(m_context, "tone", &spec, nullptr);
            pa_stream_set_write_callback(m_stream, onWritable, this);
            const bool quick = what == Case::Quick;
            pa_buffer_attr attributes{};
            attributes.maxlength = static_cast<std::uint32_t>(-1);
            attributes.tlength = bytesOf(quick ? 1500 : 1700);
            attributes.prebuf = static_cast<std::uint32_t>(-1);
            attributes.minreq = bytesOf(quick ? 748 : 750);
            attributes.fragsize = static_cast<std::uint32_t>(-1);
            pa_stream_connect_playback(m_stream, nullptr, &attributes, PA_STREAM_NOFLAGS, nullptr, nullptr);
        }
        pa_threaded_mainloop_unlock(m_mainloop);
    }
    ~ToneWriter()
    {
        pa_threaded_mainloop_lock(m_mainloop);
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_unlock(m_mainloop);
        pa_threaded_mainloop_stop(m_mainloop);
        pa_threaded_mainloop_free(m_mainloop);
    }
    ToneWriter(const ToneWriter&) = delete;
    ToneWriter& operator=(const ToneWriter&) = delete;

    // Asks for fresh timing info and rewrites from its answer, the tone to
    // silence or back; nothing if the server did not answer within a second.
    std::optional<Known> rewrite()
    {
        pa_threaded_mainloop_lock(m_mainloop);
        m_done.store(false);
        pa_operation* operation = m_stream ? pa_stream_update_timing_info(m_stream, onTiming, this) : nullptr;
        pa_threaded_mainloop_unlock(m_mainloop);
        if (!operation)
            return std::nullopt;
        pa_operation_unref(operation);
        for (const auto end = Clock::now() + std::chrono::seconds(1); Clock::now() < end;) {
            if (m_done.load())
                return m_known;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::nullopt;
    }

private:
    static std::uint32_t bytesOf(int ms) { return static_cast<std::uint32_t>(kRate * ms / 1000) * 2; }
    static void onSignal(pa_context*, void* mainloop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0); }

    std::uint8_t sample(std::uint64_t frame) const
    {
        const auto changes = std::upper_bound(m_changes.begin(), m_changes.end(), frame) - m_changes.begin();
        if (changes % 2 == 1)
            return 128;
        return static_cast<std::uint8_t>(std::lround(128 + 100 * std::sin(2 * M_PI * 441 * static_cast<double>(frame) / kRate)));
    }
    void write(std::uint64_t from, std::uint64_t to, pa_seek_mode_t seek)
    {
        std::vector<std::uint8_t> chunk;
        chunk.reserve((to - from) * 2);
        for (std::uint64_t frame = from; frame < to; ++frame)
            chunk.insert(chunk.end(), 2, sample(frame));
        pa_stream_write(m_stream, chunk.data(), chunk.size(), nullptr, seek == PA_SEEK_ABSOLUTE ? static_cast<std::int64_t>(from * 2) : 0,
                        seek);
    }
    static void onWritable(pa_stream*, std::size_t bytes, void* self)
    {
        auto* me = static_cast<ToneWriter*>(self);
        const std::uint64_t to = me->m_next + bytes / 2;
        me->write(me->m_next, to, PA_SEEK_RELATIVE);
        me->m_next = to;
    }
    // With the main loop locked: the answer, then the rewrite at once.
    static void onTiming(pa_stream* stream, int success, void* self)
    {
        auto* me = static_cast<ToneWriter*>(self);
        const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
        if (!timing)
            return;
        // The server's timestamp is on the wall clock: its age puts it on ours.
        const auto steadyNow = Clock::now();
        const auto wallNow = std::chrono::system_clock::now();
        const auto stamp = std::chrono::system_clock::time_point(std::chrono::seconds(timing->timestamp.tv_sec) +
                                                                 std::chrono::microseconds(timing->timestamp.tv_usec));
        const Clock::time_point at = steadyNow - std::chrono::duration_cast<Clock::duration>(wallNow - stamp);
        const double readFrames = static_cast<double>(timing->read_index) / 2;
        const double sinkFrames = static_cast<double>(timing->sink_usec) * kRate / 1e6;
        const double heardNow = readFrames - sinkFrames;  // the frame heard at `at`
        const bool behind = me->m_case == Case::Rewind || me->m_case == Case::Series;
        const auto first = static_cast<std::uint64_t>(std::ceil(behind ? heardNow + 0.030 * kRate : readFrames + 0.010 * kRate));
        me->m_changes.push_back(first);
        if (first < me->m_next)
            me->write(first, me->m_next, PA_SEEK_ABSOLUTE);
        Known known;
        known.written = Clock::now();
        known.heard = at + std::chrono::duration_cast<Clock::duration>(
                               duration<double>((static_cast<double>(first) - heardNow) / kRate));
        known.behindReadMs = (readFrames - static_cast<double>(first)) / kRate * 1000;
        known.sinkMs = static_cast<double>(timing->sink_usec) / 1000;
        me->m_known = known;
        me->m_done.store(true);
    }

    Case m_case;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::uint64_t m_next = 0;  // frames written
    std::vector<std::uint64_t> m_changes;  // from each the tone turns to silence or back
    Known m_known;
    std::atomic<bool> m_done{false};
};

// The frames at which the tone stops (the first of 20 silent ones) and
// starts again, in turn, from `from` on, where the tone plays (before it a
// stream that starts may leave gaps).
std::vector<std::size_t> changesIn(const Bytes& bytes, std::size_t from)
{
    const std::size_t frames = bytes.size() / 2;
    auto quiet = [&](std::size_t f) { return std::abs(bytes[2 * f] - 128) <= 1 && std::abs(bytes[2 * f + 1] - 128) <= 1; };
    std::vector<std::size_t> found;
    std::size_t f = from;
    for (std::size_t run = 0; f < frames; ++f) {
        if (found.size() % 2 == 0) {
            run = quiet(f) ? run + 1 : 0;
            if (run == 20)
                found.push_back(f - 19);
        } else if (!quiet(f)) {
            found.push_back(f);
            run = 0;
        }
    }
    return found;
}

struct Trial {
    std::vector<double> errorsMs;     // recorder's time of each change minus its known moment
    std::vector<double> referencesMs; // the same from the 10-ms reference
    std::vector<Known> known;
};

// One change after the quiet, or in a series ten more, 1.2 s apart.
int changesOf(Case what) { return what == Case::Series ? 11 : 1; }
double secondsOf(Case what) { return 5.25 + 1.2 * (changesOf(what) - 1) + 3; }

template <class Recorder>
void place(const Recorder& recorder, const Bytes& bytes, const std::vector<Known>& known, std::vector<double>& errors)
{
    if (known.empty())
        return;
    // Searched from a second before the first change, by the recorder's own
    // placement: it is not that far off.
    const double zeroMs = duration<double, std::milli>(recorder.timeOf(0) - known.front().heard).count();
    const double from = (-zeroMs - 1000) * kRate / 1000;
    const std::vector<std::size_t> found = changesIn(bytes, from > 0 ? static_cast<std::size_t>(from) : 0);
    for (std::size_t k = 0; k < known.size(); ++k)
        errors.push_back(k < found.size() ? duration<double, std::milli>(recorder.timeOf(found[k]) - known[k].heard).count() : NAN);
}

template <class Recorder>
Trial runTrial(Recorder& recorder, Case what, bool withReference)
{
    Trial trial;
    std::unique_ptr<MonitorRecording> reference;
    if (withReference)
        reference = std::make_unique<MonitorRecording>(secondsOf(what), 10);
    if (!recorder.waitLive() || (reference && !reference->waitLive()))
        return trial;
    {
        ToneWriter writer(what);
        // Not always at the same point of the sink's render cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(5000 + std::rand() % 250));
        for (int k = 0; k < changesOf(what); ++k) {
            if (k > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            const std::optional<Known> known = writer.rewrite();
            if (!known)
                return trial;
            trial.known.push_back(*known);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    place(recorder, recorder.finish(), trial.known, trial.errorsMs);
    if (reference)
        place(*reference, reference->finish(), trial.known, trial.referencesMs);
    return trial;
}

Trial trialOn(bool pipewire, Case what, bool withReference)
{
    if (pipewire) {
        MonitorRecording recorder(secondsOf(what), "pw-record --target " + sinkName() +
                                                       " -P stream.capture.sink=true --format u8 --rate 44100 --channels 2 --latency 2048 -");
        return runTrial(recorder, what, withReference);
    }
    TimedMonitor recorder(secondsOf(what), milliseconds(250));
    return runTrial(recorder, what, withReference);
}

void summary(const char* what, std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    if (values.empty()) {
        std::printf("  %s: not found\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("  %s: median %+.1f ms (%+.1f..%+.1f, %zu trials)\n", what, median, values.front(), values.back(), n);
}

}  // namespace

int main(int argc, char** argv)
{
    bool withReference = false;
    int trials = 5;
    std::vector<std::pair<Case, const char*>> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reference") == 0)
            withReference = true;
        else if (std::strcmp(argv[i], "ahead") == 0)
            cases.emplace_back(Case::Ahead, "ahead");
        else if (std::strcmp(argv[i], "rewind") == 0)
            cases.emplace_back(Case::Rewind, "rewind");
        else if (std::strcmp(argv[i], "quick") == 0)
            cases.emplace_back(Case::Quick, "quick");
        else if (std::strcmp(argv[i], "series") == 0)
            cases.emplace_back(Case::Series, "series");
        else if (std::atoi(argv[i]) > 0)
            trials = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: deep_sink_check [--reference] [trials] [ahead|rewind|quick|series...]\n");
            return 2;
        }
    }
    if (cases.empty())
        cases = {{Case::Ahead, "ahead"}, {Case::Rewind, "rewind"}, {Case::Quick, "quick"}};
    const bool pipewire = serverIsPipeWire();
    std::printf("Recorder's time of a known change minus when it was heard, %s:\n",
                pipewire ? "PipeWire (pw-record, placed by arrival)" : "PulseAudio (250-ms recorder, placed by timing info)");
    for (const auto& [what, name] : cases) {
        std::vector<double> errors, references;
        for (int t = 0; t < trials; ++t) {
            const Trial trial = trialOn(pipewire, what, withReference);
            for (std::size_t k = 0; k < trial.known.size(); ++k) {
                const Known& known = trial.known[k];
                const double error = k < trial.errorsMs.size() ? trial.errorsMs[k] : NAN;
                std::printf("  %s #%d.%zu: %+.1f ms", name, t + 1, k + 1, error);
                if (withReference)
                    std::printf(" (reference %+.1f ms)", k < trial.referencesMs.size() ? trial.referencesMs[k] : NAN);
                std::printf("; heard %.1f ms after the write, %+.1f ms behind the read index, sink %.1f ms\n",
                            duration<double, std::milli>(known.heard - known.written).count(), known.behindReadMs, known.sinkMs);
                errors.push_back(error);
            }
            references.insert(references.end(), trial.referencesMs.begin(), trial.referencesMs.end());
            std::fflush(stdout);
        }
        summary(name, errors);
        if (withReference)
            summary((std::string(name) + ", reference").c_str(), references);
    }
    return 0;
}
