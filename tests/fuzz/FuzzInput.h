// Helpers shared by the fuzz targets: the readers under test take file
// paths, so each input is handed over as a file in memory.

#ifndef ORVIX_FUZZ_FUZZINPUT_H
#define ORVIX_FUZZ_FUZZINPUT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace OrvixFuzz {

// The input as an anonymous file in memory, reached through a link in a
// folder of its own: files the input names relative to its own folder are
// looked for there (where there is nothing else), not among the process's
// descriptors, some of which would block a reader.
class MemoryFile
{
public:
    MemoryFile(const uint8_t* data, size_t size) : fd(memfd_create("fuzz-input", 0))
    {
        size_t written = 0;
        while (fd >= 0 && written < size) {
            const ssize_t n = write(fd, data + written, size - written);
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        const std::string link = path();
        unlink(link.c_str());
        if (fd >= 0 && symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~MemoryFile()
    {
        if (fd >= 0)
            close(fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd >= 0; }
    // The folder with a trailing slash, the file's name, and both.
    static const std::string& folder()
    {
        static const std::string made = makeFolder();
        return made;
    }
    std::string name() const { return "input"; }
    std::string path() const { return folder() + name(); }

private:
    static std::string makeFolder()
    {
        char pattern[] = "/tmp/orvix-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return made != nullptr ? std::string(made) + "/" : std::string("/tmp/");
    }

    int fd;
};

// The readers report bad files on standard output; a fuzzing run would
// drown in those lines.
inline void silenceStandardOutput()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::fclose(stdout);
}

// Hands the input to read as a file; always 0 (libFuzzer's "keep going").
template <typename Read>
int readAsFile(const uint8_t* data, size_t size, Read read)
{
    MemoryFile file(data, size);
    if (file.ok())
        read(file);
    return 0;
}

}  // namespace OrvixFuzz

// The fuzzer's set-up for targets whose readers print their complaints.
#define ORVIX_FUZZ_QUIET_READERS                          \
    extern "C" int LLVMFuzzerInitialize(int*, char***)    \
    {                                                     \
        OrvixFuzz::silenceStandardOutput();               \
        return 0;                                         \
    }

#endif
