// The 720p x264 streams the decoder benchmarks read: ffmpeg's testsrc2 frames encoded by x264
// with one thread, high profile, no B pictures, CAVLC or CABAC, in a temporary folder removed
// afterwards.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The Annex B bytes of `frames` pictures (extraArgs added to x264's), empty when ffmpeg or
// x264 failed.
inline std::vector<uint8_t> KemH264Bench720pStream(bool cabac, int frames, const std::string& extraArgs)
{
    std::vector<uint8_t> bytes;
    char dir[] = "/tmp/kem-h264-bench-XXXXXX";
    if (!mkdtemp(dir))
        return bytes;
    const std::string yuv = std::string(dir) + "/in.yuv", out = std::string(dir) + "/out.264";
    const std::string make = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
                             std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + yuv;
    const std::string encode = "x264 --quiet --threads 1 --input-res 1280x720 --fps 30 --profile high --bframes 0 " +
                               extraArgs + (cabac ? " " : " --no-cabac ") + "-o " + out + " " + yuv + " 2> /dev/null";
    if (std::system(make.c_str()) == 0 && std::system(encode.c_str()) == 0)
    {
        std::ifstream f(out, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string s = ss.str();
        bytes.assign(s.begin(), s.end());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return bytes;
}
