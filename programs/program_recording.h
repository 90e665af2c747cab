// SPDX-License-Identifier: GPL-3.0-or-later
// A program recorded as a 16-bit stereo sound file, as the player renders it.
#pragma once

#include "timeline.h"

#include <replacing_file.h>
#include <sound_file.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quavira::programs {

struct ProgramRecordingRequest {
    Timeline timeline;  // the recording's own copy: the program may change meanwhile
    // How long to record a program that plays on; a program that ends is
    // recorded whole and this is not looked at.
    std::optional<double> lengthSec;
    SoundFileEncoding encoding = SoundFileEncoding::Wav16;
    std::string title;
    std::string comment;
    std::string software;
    std::string targetPath;
    // The noise's stream: the same request gives the same file.
    std::uint64_t noiseSeed = 1;
};

// The frames of a recording: the whole program, to the player's last frame,
// for one that ends; else `lengthSec` (rounded up to a frame), none without it.
std::uint64_t recordingFrames(const Timeline& timeline, std::optional<double> lengthSec);

// Writes the program from its start as a ProgramPlayer with the request's
// seed renders it, rounded by toS16, through writeSoundFile (with its
// temporary file, cancel, progress and point of no return). A program that
// ends is written sample for sample as played, its own fades included; one
// that plays on is cut at the length asked for, fading out over the last
// kFileFadeOutFrames on the curve of fade_curve.h, as a saved tone does, to
// silence at its last frame.
// Blocks for as long as the writing takes: call it from a worker thread.
SoundFileResult recordProgram(const ProgramRecordingRequest& request, Cancellation& cancel,
                              const SoundFileProgress& progress = {});

}  // namespace quavira::programs
