// SPDX-License-Identifier: GPL-3.0-or-later
// A sound file written through libsndfile into a ReplacingFile.
#include "sound_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quavira {

namespace {

// How much audio is written between asking the disk to start on it: some
// three megabytes at 16 bits.
constexpr std::uint64_t kWritebackFrames = 16 * kSoundFilePieceFrames;

// Maps an errno value to what the user is told; quota exhaustion (EDQUOT) counts as a full disk,
// and any value not listed becomes Failed, leaving the detail text to say what happened.
SoundFileStatus statusOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return SoundFileStatus::NoSpace;
    case EACCES:
    case EPERM:
        return SoundFileStatus::NoPermission;
    case EROFS:
        return SoundFileStatus::ReadOnlyDisk;
    case ENOENT:
    case ENOTDIR:
        return SoundFileStatus::FolderGone;
    default:
        return SoundFileStatus::Failed;
    }
}

// Turns a ReplacingFile or sink error into a result. ECANCELED and create()'s two negative codes
// are matched first, since statusOf would report them only as Failed.
SoundFileResult systemFailure(int error)
{
    if (error == ECANCELED)
        return {SoundFileStatus::Cancelled, {}};
    if (error == kTargetNotRegular)
        return {SoundFileStatus::NotRegularFile, {}};
    if (error == kTargetNotWritable)
        return {SoundFileStatus::FileNotWritable, {}};
    // The returned text is copied into the result's std::string before the buffer goes out of
    // scope.
    char buffer[256];
    // The GNU strerror_r: thread-safe, returns the text (not always in buffer).
    return {statusOf(error), ::strerror_r(error, buffer, sizeof buffer)};
}

// libsndfile's output, going to the temporary file's descriptor. It keeps
// the first system error: libsndfile itself only says that a write failed,
// and the user needs to hear why.
struct DescriptorSink {
    int descriptor = -1;
    int error = 0;

    // Only the first error is kept, so a later failure, such as a seek after a failed write,
    // cannot replace the cause the user needs to hear.
    void fail(int e)
    {
        if (error == 0)
            error = e;
    }
};

// Gives the file's current size from fstat, or -1 after recording errno.
sf_count_t sinkLength(void* user)
{
    auto* sink = static_cast<DescriptorSink*>(user);
    struct stat status {};
    if (::fstat(sink->descriptor, &status) != 0) {
        sink->fail(errno);
        return -1;
    }
    return status.st_size;
}

// Returns lseek's result as it is: a negative position tells libsndfile the seek failed, and errno
// is kept.
sf_count_t sinkSeek(sf_count_t offset, int whence, void* user)
{
    auto* sink = static_cast<DescriptorSink*>(user);
    const off_t position = ::lseek(sink->descriptor, offset, whence);
    if (position < 0)
        sink->fail(errno);
    return position;
}

sf_count_t sinkTell(void* user)
{
    return sinkSeek(0, SEEK_CUR, user);
}

// Reads until the request is filled, the end of the file is reached (a count of 0) or an error
// occurs. EINTR is retried, and a short total tells libsndfile the rest is missing.
sf_count_t sinkRead(void* to, sf_count_t bytes, void* user)
{
    auto* sink = static_cast<DescriptorSink*>(user);
    sf_count_t done = 0;
    while (done < bytes) {
        const ssize_t count =
            ::read(sink->descriptor, static_cast<char*>(to) + done, static_cast<std::size_t>(bytes - done));
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            sink->fail(errno);
            break;
        }
        done += count;
    }
    return done;
}

// Loops because write(2) may take fewer bytes than asked. A short total tells libsndfile the write
// failed, while the reason stays in the sink.
sf_count_t sinkWrite(const void* from, sf_count_t bytes, void* user)
{
    auto* sink = static_cast<DescriptorSink*>(user);
    sf_count_t done = 0;
    while (done < bytes) {
        const ssize_t count =
            ::write(sink->descriptor, static_cast<const char*>(from) + done, static_cast<std::size_t>(bytes - done));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            sink->fail(errno);
            break;
        }
        done += count;
    }
    return done;
}

// What went wrong after libsndfile reported a failure: the system's reason
// when the file itself failed, libsndfile's words otherwise.
SoundFileResult writeFailure(const DescriptorSink& sink, const char* libraryText)
{
    // The system's reason wins whenever the sink recorded one.
    if (sink.error != 0)
        return systemFailure(sink.error);
    return {SoundFileStatus::Failed, libraryText ? libraryText : ""};
}

// Lets every early return close the libsndfile handle, which may still write through the sink as
// it closes.
struct SoundFileCloser {
    void operator()(SNDFILE* sound) const { sf_close(sound); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// Maps each encoding to libsndfile's container and sample format: 8-bit WAV uses unsigned samples
// and 8-bit FLAC signed ones. A value outside the enum gives 0.
int formatOf(SoundFileEncoding encoding)
{
    switch (encoding) {
    case SoundFileEncoding::Flac16:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFileEncoding::Wav16:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SoundFileEncoding::FlacS8:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_S8;
    case SoundFileEncoding::WavU8:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    }
    return 0;
}

}  // namespace

SoundFileResult writeSoundFile(const SoundFileRequest& request, const SoundFileSource& source, Cancellation& cancel,
                               const SoundFileProgress& progress)
{
    // Refused before anything is created, so the target is untouched.
    if (request.frames == 0 || !source)
        return {SoundFileStatus::Failed, "There is nothing to write."};

    // Declared before sink and sound, so on an early return sf_close still finds the descriptor
    // open and the sink alive. Afterwards the file's destructor removes the unfinished new file.
    ReplacingFile file(request.targetPath);
    if (const int error = file.create())
        return systemFailure(error);
    DescriptorSink sink{file.descriptor()};
    SF_VIRTUAL_IO io{sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell};
    SF_INFO info{};
    // 44,100 Hz, the same number as a piece's frames.
    info.samplerate = static_cast<int>(kSoundFilePieceFrames);
    info.channels = 2;
    info.format = formatOf(request.encoding);
    SoundFile sound(sf_open_virtual(&io, SFM_WRITE, &info, &sink));
    if (!sound)
        return writeFailure(sink, sf_strerror(nullptr));

    // Before the first sample: FLAC keeps its tags in the header.
    for (const auto& [kind, text] : {std::pair{SF_STR_TITLE, &request.title},
                                     std::pair{SF_STR_COMMENT, &request.comment},
                                     std::pair{SF_STR_SOFTWARE, &request.software}}) {
        if (text->empty())
            continue;
        if (const int error = sf_set_string(sound.get(), kind, text->c_str()))
            return writeFailure(sink, sf_error_number(error));
    }

    // The first writeback comes after 705,600 frames, which is 16 pieces or 2,822,400 bytes at 16
    // bits. Each later one comes 705,600 frames after the last.
    std::uint64_t writebackDue = kWritebackFrames;
    for (std::uint64_t written = 0; written < request.frames;) {
        if (cancel.cancelled())
            return {SoundFileStatus::Cancelled, {}};
        // For example, 100,000 frames give pieces of 44,100, 44,100 and 11,800.
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(kSoundFilePieceFrames, request.frames - written));
        const std::int16_t* piece = source(written, count);
        const auto frames = static_cast<sf_count_t>(count);
        // sink.error is checked as well, because a system failure the sink recorded may not show
        // in the returned frame count.
        if (sf_writef_short(sound.get(), piece, frames) != frames || sink.error != 0)
            return writeFailure(sink, sf_strerror(sound.get()));
        written += count;
        if (written >= writebackDue) {
            file.startWriteback();
            writebackDue = written + kWritebackFrames;
        }
        if (progress)
            progress(written, request.frames);
    }
    // A cancel during the last piece is honoured before closing, sparing the final header write.
    if (cancel.cancelled())
        return {SoundFileStatus::Cancelled, {}};

    // Closing writes FLAC's last frame and both formats' final header.
    if (const int error = sf_close(sound.release()); error != 0 || sink.error != 0)
        return writeFailure(sink, sf_error_number(error));
    // Flushes, then renames unless cancelled; ECANCELED becomes Cancelled through systemFailure.
    if (const int error = file.commit(cancel))
        return systemFailure(error);
    // An empty result means Saved, with no detail.
    return {};
}

}  // namespace quavira
