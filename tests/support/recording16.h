// SPDX-License-Identifier: GPL-3.0-or-later
// A recording of the test server's 16-bit null sink's monitor.
#pragma once

#include "monitor_recording.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quavira::sound {

constexpr const char* kSink16 = "quavira_test16";

// The 16-bit sink's monitor, left channel and right, as parec gives it.
class Recording16 {
public:
    explicit Recording16(double seconds)
    {
        const auto bytes = static_cast<std::size_t>(seconds * kRate) * 4;
        const std::string command = "timeout " + std::to_string(static_cast<int>(seconds) + 20) +
                                    " parec --device=" + kSink16 +
                                    ".monitor --format=s16le --channels=2 --rate=44100 --raw --latency-msec=10"
                                    " 2>/dev/null | head -c " +
                                    std::to_string(bytes);
        m_pipe = ::popen(command.c_str(), "r");
        m_reader = std::thread([this] {
            std::int16_t chunk[2048];
            std::size_t n;
            while (m_pipe && (n = std::fread(chunk, sizeof chunk[0], std::size(chunk), m_pipe)) > 0) {
                m_samples.insert(m_samples.end(), chunk, chunk + n);
                m_received.store(m_samples.size());
            }
        });
        // Until a quarter of a second arrived: an idle null sink renders in
        // 2-s blocks, a recorded one keeps pace.
        for (const auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end && m_received.load() < 44100;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Recording16() { finish(); }
    const std::vector<std::int16_t>& finish()
    {
        if (m_reader.joinable())
            m_reader.join();
        if (m_pipe)
            ::pclose(std::exchange(m_pipe, nullptr));
        return m_samples;
    }

private:
    FILE* m_pipe = nullptr;
    std::thread m_reader;
    std::vector<std::int16_t> m_samples;
    std::atomic<std::size_t> m_received{0};
};

}  // namespace quavira::sound
