// SPDX-License-Identifier: GPL-3.0-or-later
// The media player's playback interface on the bus.
#include "mpris_player_adaptor.h"

#include "media_player_service.h"

MprisPlayerAdaptor::MprisPlayerAdaptor(MediaPlayerService* service) : QDBusAbstractAdaptor(service), m_service(service)
{
    // Passes the service's seeked signal on as the interface's Seeked. The value is already in
    // microseconds, so bus listeners learn of a jump in the program whoever made it.
    connect(service, &MediaPlayerService::seeked, this, &MprisPlayerAdaptor::Seeked);
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_service->position();
}

bool MprisPlayerAdaptor::canSeek() const
{
    return m_service->canSeek();
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_service->playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_service->metadata();
}

// Writes to Rate go to the service, which pauses on 0 and ignores any other value. Reads of Rate,
// MinimumRate and MaximumRate all come from rate(), always 1.0.
void MprisPlayerAdaptor::setRate(double rate)
{
    m_service->setRate(rate);
}

double MprisPlayerAdaptor::volume() const
{
    return m_service->volume();
}

void MprisPlayerAdaptor::setVolume(double level)
{
    m_service->setVolume(level);
}

// Returns before anything happens: the service acts later from the event loop, or replies Busy
// while a message box waits.
void MprisPlayerAdaptor::Play()
{
    m_service->play();
}

void MprisPlayerAdaptor::Pause()
{
    m_service->pause();
}

void MprisPlayerAdaptor::PlayPause()
{
    m_service->playPause();
}

void MprisPlayerAdaptor::Stop()
{
    m_service->stop();
}

// Nothing to skip to; CanGoNext and CanGoPrevious say false.
void MprisPlayerAdaptor::Next() {}

void MprisPlayerAdaptor::Previous() {}

void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    m_service->seek(Offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    // The path goes on as a plain string; the service ignores a stale track, a negative position
    // or one past the seekable end.
    m_service->setPosition(TrackId.path(), Position);
}

// Any address is accepted and ignored.
void MprisPlayerAdaptor::OpenUri(const QString&) {}
