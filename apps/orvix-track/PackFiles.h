// Files the command-line tools read: the data pack's configuration beside the
// program in the build tree, and whether a file can be read at all.

#ifndef ORVIX_TRACK_PACKFILES_H
#define ORVIX_TRACK_PACKFILES_H

#include <string>

namespace OrvixTrack {

// <bin>/data/orvix-tracker.cfg for a program in <bin>/apps/; empty when the
// program's own path is unknown.
std::string defaultConfig();

// A regular file that opens for reading.
bool isReadableFile(const std::string& path);

}  // namespace OrvixTrack

#endif
