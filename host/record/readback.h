// Reads a recording back with the same libraries that wrote it: its streams, every
// picture with its time, and the sound. Used to check recordings.
//
//     platform::host::Readback r;
//     std::string error;
//     if (platform::host::read_recording("ending.mkv", r, error)) use(r.pictures[0].rgb);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::host {

struct Readback {
    std::string video_codec, audio_codec;  // empty: no such stream
    int width = 0, height = 0;             // as stored
    int sample_rate = 0;
    struct Picture {
        double time_s = 0;
        std::vector<uint8_t> rgb;  // RGB, as decoded (or scaled to the size asked for)
    };
    std::vector<Picture> pictures;
    std::vector<int16_t> sound;  // mono, at sample_rate
    double video_end_s = 0;      // the latest end (time + duration) of a video packet
    double audio_end_s = 0;
};

// Decodes the file; pictures are scaled to w x h by nearest neighbour when both are set.
// False with a message when the file cannot be read.
bool read_recording(const std::string& path, Readback& out, std::string& error, int w = 0,
                    int h = 0);

}  // namespace platform::host
