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
    const fs::path bin = exe.parent_path();
    // In the build tree the tools sit in <build>/apps/ and the pack in
    // <build>/data/; installed, they sit in <prefix>/bin/ and the pack in
    // <prefix>/share/orvix-sdk/.
    const fs::path buildTree = (bin / ".." / "data" / "orvix-tracker.cfg").lexically_normal();
    const fs::path installed = (bin / ORVIX_PACK_FROM_BINDIR / "orvix-tracker.cfg").lexically_normal();
    if (isReadableFile(buildTree.string()))
        return buildTree.string();
    if (isReadableFile(installed.string()))
        return installed.string();
    return (bin.filename() == "apps" ? buildTree : installed).string();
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
