#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace halvory::render
{

namespace
{

// The temporary that a signal must remove. Written only while the signals are blocked, so the
// handler never sees half a name.
char                  pendingTemporary[PATH_MAX];
volatile sig_atomic_t temporaryExists = 0;

constexpr int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporaryAndDie(int signalNumber)
{
    // Only async-signal-safe calls here: unlink, signal, raise.
    if (temporaryExists != 0) {
        unlink(pendingTemporary);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber); // delivered as the handler returns: the process dies of the signal
}

void installSignalHandlers()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action
    {};
    action.sa_handler = removeTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : kCleanedUpSignals) {
        sigaddset(&action.sa_mask, s);
    }
    for (int s : kCleanedUpSignals) {
        struct sigaction previous
        {};
        // A signal that was ignored when we started (nohup) stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(s, &action, nullptr);
        }
    }
}

// Blocks the cleaned-up signals while the temporary's record changes.
class SignalsBlocked
{
public:
    SignalsBlocked()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int s : kCleanedUpSignals) {
            sigaddset(&blocked, s);
        }
        sigprocmask(SIG_BLOCK, &blocked, &saved);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
    SignalsBlocked(const SignalsBlocked&)            = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved{};
};

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// libsndfile writes a float WAV's fmt chunk as the 16 bytes of a PCM one, at offset 12, without
// the cbSize that ends the fmt chunk of every format but PCM: sox warns "wave header missing
// extended part of fmt chunk". So a cbSize of 0 goes in at the chunk's end, offset 36, and
// every later offset moves by two. (An extensible fmt chunk would not do: sox warns of it too,
// and ecasound does not read it.)
constexpr sf_count_t kCbSizeAt    = 36;
constexpr sf_count_t kCbSizeBytes = 2;

std::uint32_t littleEndian32(const char* bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

void storeLittleEndian32(char* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i) & 0xffu);
    }
}

// The start of a RIFF WAVE whose 16-byte fmt chunk is WAVE_FORMAT_IEEE_FLOAT (3).
bool isFloatWavHeader(const char* bytes, sf_count_t count)
{
    return count >= kCbSizeAt && std::memcmp(bytes, "RIFF", 4) == 0 &&
           std::memcmp(bytes + 8, "WAVEfmt ", 8) == 0 && littleEndian32(bytes + 16) == 16 &&
           bytes[20] == 3 && bytes[21] == 0;
}

bool holdsIntegers(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: return true;
    default: return false;
    }
}

} // namespace

std::optional<int> formatForName(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return std::nullopt;
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Format
    {
        const char* extension;
        int         format;
    };
    constexpr Format formats[] = {
        {"wav",  SF_FORMAT_WAV | SF_FORMAT_FLOAT  },
        {"w64",  SF_FORMAT_W64 | SF_FORMAT_FLOAT  },
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        {"aif",  SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        {"caf",  SF_FORMAT_CAF | SF_FORMAT_FLOAT  },
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"ogg",  SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        {"oga",  SF_FORMAT_OGG | SF_FORMAT_VORBIS },
    };
    for (const Format& f : formats) {
        if (extension == f.extension) {
            return f.format;
        }
    }
    return std::nullopt;
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, SF_INFO info,
                                               std::string& error)
{
    if (!sf_format_check(&info)) {
        error = "this libsndfile cannot write " + path + " with " + std::to_string(info.channels) +
                " channels at " + std::to_string(info.samplerate) + " Hz";
        return nullptr;
    }
    const std::string directory = directoryOf(path);
    const std::string pattern   = directory + "/.halvory-render-XXXXXX";
    if (pattern.size() >= sizeof pendingTemporary) {
        error = "cannot write " + path + ": " + std::strerror(ENAMETOOLONG);
        return nullptr;
    }
    if (temporaryExists != 0) {
        error = "cannot write " + path + ": another output file is still open";
        return nullptr;
    }

    std::unique_ptr<OutputFile> file(new OutputFile(path));
    installSignalHandlers();
    {
        const SignalsBlocked blocked;
        std::memcpy(pendingTemporary, pattern.c_str(), pattern.size() + 1);
        file->descriptor = mkostemp(pendingTemporary, O_CLOEXEC);
        if (file->descriptor < 0) {
            error = "cannot write in " + directory + ": " + std::strerror(errno);
            return nullptr;
        }
        temporaryExists = 1;
    }
    // mkostemp makes the file private; OUT gets the mode any new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(file->descriptor, 0666 & ~mask) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return nullptr;
    }

    SF_VIRTUAL_IO io{&OutputFile::length, &OutputFile::seek, &OutputFile::read,
                     &OutputFile::writeBytes, &OutputFile::tell};
    file->sound = sf_open_virtual(&io, SFM_WRITE, &info, file.get());
    if (file->sound == nullptr) {
        error = "cannot write " + path + ": " + file->failure(sf_strerror(nullptr));
        return nullptr;
    }
    if (holdsIntegers(info.format)) {
        sf_command(file->sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        file->clipping = true;
    }
    return file;
}

bool OutputFile::write(const float* interleaved, sf_count_t frames, std::string& error)
{
    if (sound == nullptr) {
        return fail("it was abandoned after an earlier failure", error);
    }
    const sf_count_t written = sf_writef_float(sound, interleaved, frames);
    if (written == frames && systemError == 0) {
        return true;
    }
    const std::string shortBy =
        "libsndfile wrote " + std::to_string(written) + " of " + std::to_string(frames) + " frames";
    return fail(failure(sf_error(sound) != SF_ERR_NO_ERROR ? sf_strerror(sound) : shortBy), error);
}

bool OutputFile::commit(std::string& error)
{
    if (sound == nullptr) {
        return fail("it was abandoned after an earlier failure", error);
    }
    // sf_close writes what the encoder still holds and the final header, through our write
    // callback: systemError tells whether that reached the file.
    const int closed = sf_close(sound);
    sound            = nullptr;
    if (closed != 0 || systemError != 0) {
        return fail(failure(sf_error_number(closed)), error);
    }
    if (fsync(descriptor) != 0) {
        return fail(std::strerror(errno), error);
    }
    const int fd = descriptor;
    descriptor   = -1;
    if (close(fd) != 0) {
        return fail(std::strerror(errno), error);
    }
    {
        const SignalsBlocked blocked;
        if (std::rename(pendingTemporary, path.c_str()) != 0) {
            const int reason = errno;
            return fail(std::strerror(reason), error);
        }
        temporaryExists = 0;
    }
    // The rename itself reaches the disk with the directory; a file system that cannot sync a
    // directory still holds a whole file under either name.
    const int directory = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return true;
}

void OutputFile::abandon() noexcept
{
    if (sound != nullptr) {
        sf_close(sound);
        sound = nullptr;
    }
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
    const SignalsBlocked blocked;
    if (temporaryExists != 0) {
        unlink(pendingTemporary);
        temporaryExists = 0;
    }
}

std::string OutputFile::failure(const std::string& fallback) const
{
    return systemError != 0 ? std::strerror(systemError) : fallback;
}

bool OutputFile::fail(const std::string& reason, std::string& error)
{
    error = "cannot write " + path + ": " + reason;
    abandon();
    return false;
}

// libsndfile's virtual I/O: every byte it writes passes here, so that a failure it would not
// report (the encoder's last block and the header are written inside sf_close) is still seen.
// It sees the file without the cbSize.

sf_count_t OutputFile::onDisk(sf_count_t offset) const
{
    return withCbSize && offset >= kCbSizeAt ? offset + kCbSizeBytes : offset;
}

sf_count_t OutputFile::asWritten(sf_count_t offset) const
{
    return !withCbSize || offset <= kCbSizeAt ? offset : std::max(kCbSizeAt, offset - kCbSizeBytes);
}

sf_count_t OutputFile::length(void* self)
{
    const auto& file = *static_cast<OutputFile*>(self);
    struct stat status
    {};
    return fstat(file.descriptor, &status) == 0 ? file.asWritten(status.st_size) : -1;
}

sf_count_t OutputFile::seek(sf_count_t offset, int whence, void* self)
{
    auto&      file   = *static_cast<OutputFile*>(self);
    sf_count_t target = offset;
    if (whence == SEEK_CUR) {
        target += tell(self);
    } else if (whence == SEEK_END) {
        target += length(self);
    }
    const off_t position = lseek(file.descriptor, file.onDisk(target), SEEK_SET);
    if (position < 0) {
        if (file.systemError == 0) {
            file.systemError = errno;
        }
        return position;
    }
    return file.asWritten(position);
}

sf_count_t OutputFile::read(void* buffer, sf_count_t bytes, void* self)
{
    auto&            file = *static_cast<OutputFile*>(self);
    const sf_count_t at   = tell(self);
    sf_count_t       done = 0;
    while (done < bytes) {
        // Up to the cbSize, then from past it.
        sf_count_t count = bytes - done;
        if (file.withCbSize && at + done < kCbSizeAt) {
            count = std::min(count, kCbSizeAt - (at + done));
        }
        const ssize_t n = pread(file.descriptor, static_cast<char*>(buffer) + done,
                                static_cast<std::size_t>(count), file.onDisk(at + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    lseek(file.descriptor, file.onDisk(at + done), SEEK_SET);
    return done;
}

sf_count_t OutputFile::writeFully(const char* bytes, sf_count_t count)
{
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(descriptor, bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (systemError == 0) {
                systemError = n < 0 ? errno : EIO;
            }
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t OutputFile::writeBytes(const void* buffer, sf_count_t bytes, void* self)
{
    auto&            file = *static_cast<OutputFile*>(self);
    const char*      data = static_cast<const char*>(buffer);
    const sf_count_t at   = tell(self);
    if (at == 0 && isFloatWavHeader(data, bytes)) {
        file.withCbSize = true;
    }
    if (!file.withCbSize) {
        return file.writeFully(data, bytes);
    }
    sf_count_t done = 0;
    if (at < kCbSizeAt) {
        // The header's start, its RIFF and fmt chunks' sizes counting the cbSize.
        char head[kCbSizeAt];
        done = std::min(bytes, kCbSizeAt - at);
        std::memcpy(head, data, static_cast<std::size_t>(done));
        constexpr auto grown = static_cast<std::uint32_t>(kCbSizeBytes);
        if (at == 0 && done >= 8) {
            storeLittleEndian32(head + 4, littleEndian32(head + 4) + grown);
        }
        if (at == 0 && done >= 20) {
            storeLittleEndian32(head + 16, 16u + grown);
        }
        const sf_count_t written = file.writeFully(head, done);
        if (written < done) {
            return written;
        }
    }
    if (done < bytes) {
        if (lseek(file.descriptor, 0, SEEK_CUR) == kCbSizeAt) {
            constexpr char cbSize[kCbSizeBytes] = {0, 0};
            if (file.writeFully(cbSize, kCbSizeBytes) < kCbSizeBytes) {
                return done;
            }
        }
        done += file.writeFully(data + done, bytes - done);
    }
    return done;
}

sf_count_t OutputFile::tell(void* self)
{
    const auto& file = *static_cast<OutputFile*>(self);
    return file.asWritten(lseek(file.descriptor, 0, SEEK_CUR));
}

} // namespace halvory::render
