#include "PackFiles.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace OrvixTrack {

std::string defaultConfig()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::string();
    return (exe.parent_path() / ".." / "data" / "orvix-tracker.cfg").lexically_normal().string();
}

bool isReadableFile(const std::string& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

}  // namespace OrvixTrack
