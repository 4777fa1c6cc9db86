// Reading little-endian binary data files through stdio.

#ifndef ORVIXSDK_SUPPORT_BINARYREADER_H
#define ORVIXSDK_SUPPORT_BINARYREADER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace OrvixSDK {

// A stdio file closed when it goes out of scope.
using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

class BinaryReader
{
public:
    // Opens a file for reading; the handle is empty when it cannot be opened.
    static FileHandle open(const char* path);

    // Each reader returns false at the end of the file.
    static bool readBytes(FILE* file, void* buffer, size_t count);
    static bool readInt32(FILE* file, int32_t& value);
    static bool readFloat(FILE* file, float& value);
    // Bytes left between the file's position and its end; 0 when unknown.
    // Readers compare counts read from a file with this before allocating.
    static uint64_t remainingBytes(FILE* file);
};

}  // namespace OrvixSDK

#endif
