// SPDX-License-Identifier: GPL-3.0-or-later
// A wave-out that falls back to a second back end when the first finds no
// device.
#include "fallback_wave_out.h"

#include "portaudio_wave_out.h"
#include "pulse_wave_out.h"

namespace quavira {

// The active back end starts as the preferred one, so any call made before the first open goes
// there; both back ends are owned here for the object's whole life.
FallbackWaveOut::FallbackWaveOut(std::unique_ptr<WaveOut> preferred, std::unique_ptr<WaveOut> fallback)
    : m_preferred(std::move(preferred)), m_fallback(std::move(fallback)), m_active(m_preferred.get())
{
}

MmResult FallbackWaveOut::open(WaveOutHandle* handle, std::uint32_t deviceId, const WaveFormatEx& format)
{
    // Each open starts again from the preferred back end, so a preferred device that has come back
    // is used by the next open.
    m_active = m_preferred.get();
    const MmResult result = m_preferred->open(handle, deviceId, format);
    // Only the wave mapper with no device at all falls back: an explicit device id, or any other
    // result from the preferred back end, is returned as it is.
    if (result != kMmSysBadDeviceId || deviceId != kWaveMapper)
        return result;
    // Set before the fallback's open, so even if that open fails, later calls go to the fallback
    // and not to the preferred back end.
    m_active = m_fallback.get();
    return m_fallback->open(handle, deviceId, format);
}

MmResult FallbackWaveOut::prepareHeader(WaveOutHandle handle, WaveHdr* header, std::uint32_t headerSize)
{
    // Every handle call goes to whichever back end the last open chose, which is the one that
    // issued the handle.
    return m_active->prepareHeader(handle, header, headerSize);
}

MmResult FallbackWaveOut::write(WaveOutHandle handle, WaveHdr* header, std::uint32_t headerSize)
{
    return m_active->write(handle, header, headerSize);
}

MmResult FallbackWaveOut::reset(WaveOutHandle handle)
{
    return m_active->reset(handle);
}

MmResult FallbackWaveOut::close(WaveOutHandle handle)
{
    return m_active->close(handle);
}

void FallbackWaveOut::loopChanged(WaveOutHandle handle)
{
    m_active->loopChanged(handle);
}

void FallbackWaveOut::expectChanges(WaveOutHandle handle)
{
    m_active->expectChanges(handle);
}

double FallbackWaveOut::volume(WaveOutHandle handle)
{
    return m_active->volume(handle);
}

void FallbackWaveOut::setVolume(WaveOutHandle handle, double level)
{
    m_active->setVolume(handle, level);
}

void FallbackWaveOut::fadeLevel(WaveOutHandle handle, double depth, std::uint64_t frames)
{
    m_active->fadeLevel(handle, depth, frames);
}

void FallbackWaveOut::setNoise(WaveOutHandle handle, std::optional<NoiseColour> colour, double levelDb)
{
    m_active->setNoise(handle, colour, levelDb);
}

void FallbackWaveOut::setProgram(WaveOutHandle handle, VoiceSource* program)
{
    m_active->setProgram(handle, program);
}

void FallbackWaveOut::setVolumeListener(std::function<void()> listener)
{
    // Copied into the preferred back end before being moved into the fallback, so both get a
    // working listener.
    m_preferred->setVolumeListener(listener);
    m_fallback->setVolumeListener(std::move(listener));
}

std::unique_ptr<WaveOut> makeSystemWaveOut()
{
    // The sound-server back end is preferred, and PortAudio is used only when it reports no
    // device.
    return std::make_unique<FallbackWaveOut>(std::make_unique<PulseWaveOut>(), std::make_unique<PortAudioWaveOut>());
}

}  // namespace quavira
