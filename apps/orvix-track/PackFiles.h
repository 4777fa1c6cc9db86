// Files the command-line tools read: the data pack's configuration beside the
// program (build tree or installed SDK), and whether a file can be read at all.

#ifndef ORVIX_TRACK_PACKFILES_H
#define ORVIX_TRACK_PACKFILES_H

#include <string>

namespace OrvixTrack {

// Where the data pack's orvix-tracker.cfg is for a program or module whose
// file lies in folder: in the build tree, and once installed, where the pack
// is at installedPack relative to folder.
struct PackConfigPlaces
{
    std::string buildTree;
    std::string installed;
};
PackConfigPlaces packConfigPlaces(const std::string& folder, const std::string& installedPack);

// The data pack's orvix-tracker.cfg: <build>/data/ for a program in
// <build>/apps/, <prefix>/share/orvix-sdk/ for one installed in <prefix>/bin/
// (the first that exists; when neither does, the one of the program's own
// layout).  Empty when the program's own path is unknown.
std::string defaultConfig();

// A regular file that opens for reading.
bool isReadableFile(const std::string& path);

}  // namespace OrvixTrack

#endif
