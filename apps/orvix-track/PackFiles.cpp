/*
 * Finds the data pack's configuration from the running program's own path, read through
 * /proc/self/exe, trying the build-tree place before the installed one. isReadableFile checks for
 * a regular file and also opens it, so a directory or an unopenable file counts as absent.
 */
#include "PackFiles.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace OrvixTrack {

PackConfigPlaces packConfigPlaces(const std::string& folder, const std::string& installedPack)
{
    // In the build tree programs sit in <build>/apps/ and the Python module
    // in <build>/python/, both one level below <build>/data/.
    const fs::path base(folder);
    // lexically_normal folds the ".." in the text only, so folder /b/apps gives
    // /b/data/orvix-tracker.cfg whether or not that folder exists.
    return PackConfigPlaces{(base / ".." / "data" / "orvix-tracker.cfg").lexically_normal().string(),
                            (base / installedPack / "orvix-tracker.cfg").lexically_normal().string()};
}

std::string defaultConfig()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::string();
    const fs::path bin = exe.parent_path();
    const PackConfigPlaces places = packConfigPlaces(bin.string(), ORVIX_PACK_FROM_BINDIR);
    if (isReadableFile(places.buildTree))
        return places.buildTree;
    if (isReadableFile(places.installed))
        return places.installed;
    // When neither file exists, a program in a folder named apps reports the build-tree path and
    // any other program the installed one, so the error names the place its layout expects.
    return bin.filename() == "apps" ? places.buildTree : places.installed;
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
