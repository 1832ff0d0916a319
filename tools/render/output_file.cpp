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

sf_count_t OutputFile::length(void* self)
{
    struct stat status
    {};
    return fstat(static_cast<OutputFile*>(self)->descriptor, &status) == 0 ? status.st_size : -1;
}

sf_count_t OutputFile::seek(sf_count_t offset, int whence, void* self)
{
    auto&       file     = *static_cast<OutputFile*>(self);
    const off_t position = lseek(file.descriptor, offset, whence);
    if (position < 0 && file.systemError == 0) {
        file.systemError = errno;
    }
    return position;
}

sf_count_t OutputFile::read(void* buffer, sf_count_t bytes, void* self)
{
    auto&      file = *static_cast<OutputFile*>(self);
    sf_count_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(file.descriptor, static_cast<char*>(buffer) + done,
                                 static_cast<std::size_t>(bytes - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t OutputFile::writeBytes(const void* buffer, sf_count_t bytes, void* self)
{
    auto&      file = *static_cast<OutputFile*>(self);
    sf_count_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(file.descriptor, static_cast<const char*>(buffer) + done,
                                  static_cast<std::size_t>(bytes - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (file.systemError == 0) {
                file.systemError = n < 0 ? errno : EIO;
            }
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t OutputFile::tell(void* self)
{
    return lseek(static_cast<OutputFile*>(self)->descriptor, 0, SEEK_CUR);
}

} // namespace halvory::render
