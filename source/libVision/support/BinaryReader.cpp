/*
 * Reads raw bytes, little-endian 32-bit integers and floats from a stdio file, and each reader
 * reports failure through its return value. The float reader is built on the integer reader.
 * remainingBytes measures the rest of the file by seeking to its end and then back.
 */
#include "support/BinaryReader.h"

#include <cstring>

namespace OrvixSDK {

FileHandle BinaryReader::open(const char* path)
{
    return FileHandle(std::fopen(path, "rb"), &std::fclose);
}

bool BinaryReader::readBytes(FILE* file, void* buffer, size_t count)
{
    return count == 0 || std::fread(buffer, 1, count, file) == count;
}

bool BinaryReader::readInt32(FILE* file, int32_t& value)
{
    unsigned char b[4];
    if (!readBytes(file, b, 4))
        return false;
    // The bytes are put together least significant first, so the result does not depend on the
    // host's byte order: 01 00 00 00 gives 1.
    value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool BinaryReader::readFloat(FILE* file, float& value)
{
    int32_t bits;
    if (!readInt32(file, bits))
        return false;
    static_assert(sizeof(float) == sizeof(int32_t), "32-bit floats");
    std::memcpy(&value, &bits, sizeof(value));
    return true;
}

uint64_t BinaryReader::remainingBytes(FILE* file)
{
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(file);
    // The position is restored before the length is checked, so a bad length still leaves the file
    // where it was, provided the seek back succeeds.
    if (std::fseek(file, here, SEEK_SET) != 0 || end < here)
        return 0;
    return static_cast<uint64_t>(end - here);
}

}  // namespace OrvixSDK
