// SPDX-License-Identifier: GPL-3.0-or-later
// A stereo sound file at 44,100 Hz written through libsndfile into a
// ReplacingFile, from whatever source gives its samples.
#pragma once

#include "replacing_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quavira {

// How the samples are stored; the source always gives them at 16 bits.
enum class SoundFileEncoding {
    Flac16,
    Wav16,
    FlacS8,  // the 16-bit samples' high bytes, signed
    WavU8,   // the 16-bit samples' high bytes, unsigned
};

struct SoundFileRequest {
    std::uint64_t frames = 0;  // stereo frames at 44,100 Hz
    SoundFileEncoding encoding = SoundFileEncoding::Flac16;
    std::string title;
    std::string comment;
    std::string software;
    std::string targetPath;
};

enum class SoundFileStatus {
    Saved,
    Cancelled,
    NoSpace,          // the disk (or the user's quota) is full
    NoPermission,     // the folder or the file may not be written
    ReadOnlyDisk,     // the folder is on a file system mounted read-only
    FolderGone,       // the folder does not exist (any more)
    FileNotWritable,  // the file to be replaced may not be written
    NotRegularFile,   // the name is a folder, a device or a pipe
    Failed,           // anything else; the detail says what
};

struct SoundFileResult {
    SoundFileStatus status = SoundFileStatus::Saved;
    // The system's or libsndfile's own words, when there are any.
    std::string detail;
};

// Called after every second written, with the frames written so far.
using SoundFileProgress = std::function<void(std::uint64_t framesWritten, std::uint64_t frames)>;

// The file is asked for in pieces of this many frames (the last one may be
// shorter), in order: one second.
inline constexpr std::size_t kSoundFilePieceFrames = 44100;

// The samples of the piece of `frames` frames that starts at the file's
// frame `first`: left, right, left, ... The pointer is read until the
// source is asked for the next piece.
using SoundFileSource = std::function<const std::int16_t*(std::uint64_t first, std::size_t frames)>;

// Writes the request's frames from `source`, piece by piece, with the three
// texts as the file's title, comment and software tags (empty ones left
// out). The file is written through a ReplacingFile, its writing to the disk
// started as it grows, and renamed into place only when complete and
// flushed; `cancel` is looked at between pieces and while the flush is
// waited for, and holds up to the rename, the point of no return. Anything
// but Saved leaves the target as it was and no temporary file behind.
// Blocks for as long as the writing takes: call it from a worker thread.
SoundFileResult writeSoundFile(const SoundFileRequest& request, const SoundFileSource& source, Cancellation& cancel,
                               const SoundFileProgress& progress = {});

}  // namespace quavira
