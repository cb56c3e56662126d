#include "tools/output_set.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/messages.h"
#include "tools/temporary_files.h"

namespace vesk::tool {
namespace {

// Where a chain of symlinks ends; the path itself when it is not a link.
// False, with errno set, when the chain cannot be read or does not end.
bool FollowLinks(std::string& path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length < 0) return false;
        std::string next(target, std::size_t(length));
        if (next[0] != '/') {
            if (const auto slash = path.rfind('/'); slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        }
        path = next;
    }
    errno = ELOOP;
    return false;
}

// Writes through the stream and flushes it (and with `sync`, to the disk);
// false with errno holding the cause on any failure.
bool WriteAll(std::FILE* file, const Writer& write, bool sync) {
    errno = 0;
    if (!write(file)) return false;
    if (std::fflush(file) != 0 || std::ferror(file)) return false;
    return !sync || fsync(fileno(file)) == 0;
}

std::string Cause(int error) { return error ? std::strerror(error) : "the data could not be written"; }

// Writes through fd, which it closes; on failure error names the file and the cause.
bool WriteToDescriptor(int fd, const std::string& name, const Writer& write, bool sync, std::string& error) {
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        error = "cannot write " + name + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    const bool written = WriteAll(file, write, sync);
    const int cause = errno;
    if (std::fclose(file) == 0 && written) return true;
    error = "cannot write " + name + ": " + Cause(written ? errno : cause);
    return false;
}

}  // namespace

OutputSet::~OutputSet() {
    RemoveTemporaries();
    for (const Output& output : outputs_)
        if (output.folder >= 0) close(output.folder);
}

bool OutputSet::UsesStandardOutput() const {
    for (const Output& output : outputs_)
        if (output.kind == Kind::StandardOutput) return true;
    return false;
}

// The checks of Add by kind of output: each fills in what it finds and
// returns the cause of a failure, or nothing.

std::string OutputSet::CheckStandardOutput(Output& output) const {
    if (UsesStandardOutput()) return "only one output can be standard output";
    struct stat info;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(STDOUT_FILENO, &info) != 0)
        return std::string("standard output: ") + std::strerror(EBADF);
    if (isatty(STDOUT_FILENO)) return "standard output is a terminal; redirect it or name a file";
    output.kind = Kind::StandardOutput;
    output.identity = {info.st_dev, info.st_ino, ""};
    return {};
}

// A name that exists: a regular file is replaced at the path its links end
// at, anything else written through.
std::string OutputSet::CheckExisting(Output& output, const struct stat& info, std::string& path) {
    const char* name = output.name.c_str();
    if (S_ISDIR(info.st_mode)) return "it is a folder";
    if (S_ISSOCK(info.st_mode)) return "it is a socket";
    if (access(name, W_OK) != 0) return std::strerror(errno);
    output.identity = {info.st_dev, info.st_ino, ""};
    if (!S_ISREG(info.st_mode)) return CheckWrittenThrough(output, info);
    char* real = realpath(name, nullptr);
    if (!real) return std::strerror(errno);
    path = real;
    std::free(real);
    output.exists = true;
    output.mode = info.st_mode & 0777;
    output.owner = info.st_uid;
    output.group = info.st_gid;
    return {};
}

std::string OutputSet::CheckWrittenThrough(Output& output, const struct stat& info) {
    output.kind = Kind::WriteThrough;
    // A device is opened now, as the write will open it: /dev/tty without a
    // controlling terminal fails here, not after the render, and a terminal
    // (/dev/stdout on one, /dev/tty) is refused as "-" on one is. A FIFO is
    // not: opening it waits for a reader.
    if (!S_ISCHR(info.st_mode)) return {};
    const int fd = open(output.name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    const bool terminal = isatty(fd);
    close(fd);
    if (terminal) return "it is a terminal; redirect it or name a file";
    return {};
}

// A file replaced (or made) at `path`: the folder it is renamed in, and what
// the rename will meet there. Sets folder to that folder's name.
std::string OutputSet::CheckReplaced(Output& output, const std::string& path, std::string& folder) {
    output.base = path;
    if (const auto slash = path.rfind('/'); slash != std::string::npos) {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        output.base = path.substr(slash + 1);
    }
    if (output.base.empty() || output.base == "." || output.base == "..") return "it is a folder";
    struct stat folderInfo;
    if (stat(folder.c_str(), &folderInfo) != 0) return std::strerror(errno);
    if (!S_ISDIR(folderInfo.st_mode)) return std::strerror(ENOTDIR);
    if (access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    // In a sticky folder (/tmp) only the file's owner, the folder's or root
    // may replace a file, whoever may write it.
    const uid_t user = geteuid();
    if (output.exists && (folderInfo.st_mode & S_ISVTX) && user != 0 && output.owner != user &&
        folderInfo.st_uid != user)
        return "it is another user's, in a sticky folder: only its owner may replace it";
    if (!output.exists) {
        const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
        if (longest > 0 && output.base.size() > std::size_t(longest)) return std::strerror(ENAMETOOLONG);
        output.identity = {folderInfo.st_dev, folderInfo.st_ino, output.base};
    }
    return {};
}

bool OutputSet::Add(const std::string& name, Writer write, std::string& error) {
    Output output;
    output.name = name;
    output.write = std::move(write);
    auto fail = [&](const std::string& cause) {
        error = "cannot write " + name + ": " + cause;
        return false;
    };
    std::string path = name;  // with Replace: the file replaced, after every link
    std::string cause;
    struct stat info;
    if (name == "-")
        cause = CheckStandardOutput(output);
    else if (stat(name.c_str(), &info) == 0)
        cause = CheckExisting(output, info, path);
    else if (errno != ENOENT || !FollowLinks(path))
        cause = std::strerror(errno);
    std::string folder = ".";
    if (cause.empty() && output.kind == Kind::Replace) cause = CheckReplaced(output, path, folder);
    if (!cause.empty()) return fail(cause);

    for (const Output& other : outputs_) {
        if (other.identity == output.identity) {
            error = other.name + " and " + name + " are the same file";
            return false;
        }
    }
    for (const auto& [identity, input] : inputs_)
        if (identity == output.identity) return fail("it is the input " + input);
    if (output.kind == Kind::Replace) {
        output.folder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (output.folder < 0) return fail(std::strerror(errno));
    }
    outputs_.push_back(std::move(output));
    return true;
}

bool OutputSet::AddInput(const std::string& name, std::string& error) {
    struct stat info;
    if (name == "-" || stat(name.c_str(), &info) != 0) return true;
    const Identity identity{info.st_dev, info.st_ino, ""};
    for (const Output& output : outputs_)
        if (output.identity == identity) {
            error = "cannot write " + output.name + ": it is the input " + name;
            return false;
        }
    inputs_.emplace_back(identity, name);
    return true;
}

bool OutputSet::WriteTemporary(Output& output, std::string& error) {
    // A new file takes its mode from the umask (and the folder's default
    // ACL) as any new file does; a replaced one keeps the old file's.
    const int fd = CreateTemporary(output.folder, output.exists ? 0600 : 0666, output.pending);
    if (fd < 0) {
        error = "cannot write " + output.name + ": " + (errno ? std::strerror(errno) : "too many outputs at once");
        return false;
    }
    if (output.exists) {
        if (fchown(fd, output.owner, output.group) != 0) {
            // Only root may give a file away; the writer's own ownership is the fallback.
        }
        fchmod(fd, output.mode);
    }
    return WriteToDescriptor(fd, output.name, output.write, true, error);
}

bool OutputSet::Write(std::string& error) {
    bool ok = true;
    // Temporaries first, the likeliest to fail (a full disk); then what is
    // written through and cannot be taken back; the renames last.
    for (Output& output : outputs_)
        if (ok && output.kind == Kind::Replace) ok = WriteTemporary(output, error);
    for (Output& output : outputs_) {
        if (!ok || output.kind == Kind::Replace) continue;
        if (output.kind == Kind::StandardOutput) {
            ok = WriteAll(stdout, output.write, false);
            if (!ok) error = "cannot write " + output.name + " (standard output): " + Cause(errno);
            continue;
        }
        const int fd = open(output.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot write " + output.name + ": " + std::strerror(errno);
            ok = false;
        } else {
            ok = WriteToDescriptor(fd, output.name, output.write, false, error);
        }
    }
    if (ok) ok = Commit(error);
    RemoveTemporaries();
    return ok;
}

namespace {

// Holds an exclusive lock on each folder the set replaces files in, so that
// two runs writing one set commit one after the other, never interleaved.
// Taken before the signals are held, so that a run waiting for another can
// still be stopped; sorted, so that two runs never wait for each other. A
// folder that cannot be opened for reading (write and search rights alone) is
// not locked.
class FolderLocks {
public:
    explicit FolderLocks(const std::vector<int>& folders) {
        std::vector<std::pair<std::pair<dev_t, ino_t>, int>> order;
        for (const int folder : folders) {
            struct stat info;
            if (fstat(folder, &info) == 0) order.push_back({{info.st_dev, info.st_ino}, folder});
        }
        std::sort(order.begin(), order.end());
        order.erase(std::unique(order.begin(), order.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    order.end());
        for (const auto& entry : order) {
            const int fd = openat(entry.second, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            locks_.push_back(fd);
        }
    }
    ~FolderLocks() {
        for (const int fd : locks_) close(fd);  // and with it the lock
    }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

private:
    std::vector<int> locks_;
};

}  // namespace

// The renames, all or none. Each file that is there is exchanged with its
// temporary one (renameat2's RENAME_EXCHANGE), so that the old file stays
// under the temporary name until every output is in place: a rename that
// fails puts back those already made. The terminating signals are held for
// the whole commit and delivered after it, so that they never split a set.
bool OutputSet::Commit(std::string& error) {
    std::vector<int> folders;
    for (const Output& output : outputs_)
        if (output.pending >= 0) folders.push_back(output.folder);
    const FolderLocks locks(folders);
    SignalsHeld held;
    enum class Done { Nothing, Exchanged, Created, Replaced };
    std::vector<Done> done(outputs_.size(), Done::Nothing);
    bool ok = true;
    for (std::size_t i = 0; i < outputs_.size() && ok; ++i) {
        Output& output = outputs_[i];
        if (output.pending < 0) continue;
        const char* temporary = TemporaryName(output.pending);
        struct stat info;
        const bool there = fstatat(output.folder, output.base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        int cause = 0;
        if (there && !S_ISREG(info.st_mode)) {
            cause = S_ISDIR(info.st_mode) ? EISDIR : EEXIST;  // it changed since the start
        } else if (there && renameat2(output.folder, temporary, output.folder, output.base.c_str(),
                                      RENAME_EXCHANGE) == 0) {
            done[i] = Done::Exchanged;
        } else if (there && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            cause = errno;
        } else if (renameat(output.folder, temporary, output.folder, output.base.c_str()) == 0) {
            // A new file, or a file system that cannot exchange: this one cannot be put back.
            done[i] = there ? Done::Replaced : Done::Created;
        } else {
            cause = errno;
        }
        if (cause) {
            error = "cannot replace " + output.name + ": " + std::strerror(cause);
            ok = false;
        }
    }
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        Output& output = outputs_[i];
        if (output.pending < 0) continue;
        const char* temporary = TemporaryName(output.pending);
        if (!ok && done[i] == Done::Exchanged)
            renameat2(output.folder, temporary, output.folder, output.base.c_str(), RENAME_EXCHANGE);
        else if (!ok && done[i] == Done::Created)
            unlinkat(output.folder, output.base.c_str(), 0);
        // The temporary name holds the new file after a failure and the old one
        // after an exchange; after a rename it names nothing.
        if (done[i] == Done::Exchanged || !ok) unlinkat(output.folder, temporary, 0);
        if (done[i] != Done::Nothing || ok) {
            ForgetTemporary(output.pending);
            output.pending = -1;
        }
    }
    return ok;
}

void OutputSet::RemoveTemporaries() {
    for (Output& output : outputs_) {
        if (output.pending < 0) continue;
        RemoveTemporary(output.pending);
        output.pending = -1;
    }
}

int FinishRun(OutputSet& outputs, const std::string& summary, int written) {
    std::string error;
    if (!outputs.Write(error)) return Fail(1, error);
    // The outputs are written: a reader that has gone is a failed write of
    // the summary, not a signal that ends the run.
    std::signal(SIGPIPE, SIG_IGN);
    std::FILE* stream = outputs.UsesStandardOutput() ? stderr : stdout;
    std::fprintf(stream, "%s\n", EscapeControls(summary).c_str());
    // Standard error has nobody to tell that it failed.
    if (stream == stdout && (std::fflush(stream) != 0 || std::ferror(stream)))
        return Fail(1, std::string("cannot write the summary to standard output: ") + std::strerror(errno));
    return written;
}

void OccupyClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDONLY);  // takes the lowest free number: fd
}

}  // namespace vesk::tool
