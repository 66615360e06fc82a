// The benches' camera picture: one JPEG frame of ffmpeg's testsrc2 (q 5, 4:2:0) at a size, made
// once per size when first asked for. Empty when ffmpeg cannot make it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tsbench {

inline const std::vector<uint8_t>& CameraPicture(int width, int height) {
    static std::map<std::pair<int, int>, std::vector<uint8_t>> pictures;
    auto& bytes = pictures[{width, height}];
    if (bytes.empty()) {
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(width) +
            "x" + std::to_string(height) + " -frames:v 1 -q:v 5 -f mjpeg -";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            uint8_t chunk[65536];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
                bytes.insert(bytes.end(), chunk, chunk + n);
            pclose(p);
        }
    }
    return bytes;
}

}  // namespace tsbench
