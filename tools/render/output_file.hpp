#pragma once

#include <sndfile.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace halvory::render
{

// The libsndfile format that a file name's extension names (.wav, .flac, ...), or nothing.
std::optional<int> formatForName(const std::string& path);

// A sound file that appears under its name only once it is whole. It is written beside that name
// under a temporary one; commit() closes it, checking every write libsndfile made, flushes it to
// the disk and renames it. Destroyed uncommitted, or when the process is killed by SIGINT,
// SIGTERM or SIGHUP meanwhile, it removes the temporary and leaves the name as it was.
// One at a time: the signal handler knows a single temporary.
// A 32-bit float WAV gets the fmt chunk's cbSize field, which libsndfile leaves out and sox warns
// of; its samples are libsndfile's, byte for byte.
class OutputFile
{
public:
    // Null with `error` set when the temporary cannot be made or libsndfile refuses `info`.
    static std::unique_ptr<OutputFile> create(const std::string& path, SF_INFO info,
                                              std::string& error);
    ~OutputFile() { abandon(); }
    OutputFile(const OutputFile&)            = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with `error` set when not every frame was written.
    bool write(const float* interleaved, sf_count_t frames, std::string& error);
    // Close, flush and rename; on failure the temporary is removed and the name left alone.
    bool commit(std::string& error);
    void abandon() noexcept;

    // The format holds integers: samples beyond full scale are clipped, not wrapped.
    bool               clipsAtFullScale() const { return clipping; }
    const std::string& name() const { return path; }

private:
    explicit OutputFile(std::string name) : path(std::move(name)) {}

    // What went wrong, for "cannot write OUT: ...": the system's reason if a write, seek or
    // flush failed, else libsndfile's.
    std::string failure(const std::string& fallback) const;
    bool        fail(const std::string& reason, std::string& error);

    static sf_count_t length(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* buffer, sf_count_t bytes, void* self);
    static sf_count_t writeBytes(const void* buffer, sf_count_t bytes, void* self);
    static sf_count_t tell(void* self);

    // Every byte written, or as many as were before a failure (then systemError says why).
    sf_count_t writeFully(const char* bytes, sf_count_t count);
    // An offset of libsndfile's, which does not count the cbSize, on the disk; and back.
    sf_count_t onDisk(sf_count_t offset) const;
    sf_count_t asWritten(sf_count_t offset) const;

    std::string path;
    int         descriptor  = -1;
    SNDFILE*    sound       = nullptr;
    int         systemError = 0; // errno of the first failed call libsndfile made through us
    bool        clipping    = false;
    bool        withCbSize  = false; // a float WAV's header came: the cbSize goes in after fmt
};

} // namespace halvory::render
