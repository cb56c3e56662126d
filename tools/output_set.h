// The files a run writes at its end, written all or none. Each output is
// checked when it is added, so that a name that cannot work fails before any
// rendering; nothing is created until Write, when every regular file is
// written under a short temporary name beside its target and put in place
// only once every output has been written: under a lock on each folder, with
// the terminating signals held, each existing target exchanged with its
// temporary file so that a later failure can put the earlier ones back. A
// failure on the way keeps whatever the targets held before. The temporary
// files and the signals that must not leave one behind are temporary_files.h's.
//
// Names are taken as a user of other tools expects: a symlink is followed
// (the file it points to is replaced and the link stays), a target that exists
// and is not a regular file (device, FIFO, terminal) is written through
// directly, and "-" is standard output. Two names of one file are refused,
// however they are spelled, and so is an output that is one of the run's
// inputs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::tool {

// Writes one file's bytes to the stream; returns false when it could not,
// with errno holding the cause (or 0 when there is none to give).
using Writer = std::function<bool(std::FILE* file)>;

class OutputSet {
public:
    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    // Removes any temporary file still pending.
    ~OutputSet();

    // Checks that `name` can be written and is not an output already added.
    // On failure error holds one line naming the file and the cause.
    bool Add(const std::string& name, Writer write, std::string& error);

    // Records a file the run reads, so that no output may be it (however
    // named: the identity rules of two outputs); false with error set when an
    // output added already is. A name that cannot be found is left to its
    // reader to report.
    bool AddInput(const std::string& name, std::string& error);

    // True when an output goes to standard output, which then carries nothing else.
    bool UsesStandardOutput() const;

    // Writes every output; on failure error holds one line and no regular
    // target has been replaced (bytes already written through to a device,
    // FIFO or standard output cannot be taken back).
    bool Write(std::string& error);

private:
    enum class Kind { Replace, WriteThrough, StandardOutput };
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        std::string name;  // for a file that does not exist yet: its name in the folder named by device and inode
        bool operator==(const Identity&) const = default;
    };
    struct Output {
        std::string name;  // as given, for messages
        Kind kind = Kind::Replace;
        Identity identity;
        Writer write;
        // Replace only: the folder the file is replaced in and its name there,
        // whether it exists, and then the mode and owner the new file keeps.
        int folder = -1;
        std::string base;
        bool exists = false;
        mode_t mode = 0;
        uid_t owner = 0;
        gid_t group = 0;
        int pending = -1;  // slot of its temporary file (CreateTemporary), while there is one
    };

    // Add's checks, by kind of output.
    std::string CheckStandardOutput(Output& output) const;
    static std::string CheckExisting(Output& output, const struct stat& info, std::string& path);
    static std::string CheckWrittenThrough(Output& output, const struct stat& info);
    static std::string CheckReplaced(Output& output, const std::string& path, std::string& folder);

    bool WriteTemporary(Output& output, std::string& error);
    bool Commit(std::string& error);
    void RemoveTemporaries();

    std::vector<Output> outputs_;
    std::vector<std::pair<Identity, std::string>> inputs_;  // and their names as given
};

// The end of every run: writes the outputs, then the summary line (its
// control characters escaped, as Fail's), on standard error when an output
// took standard output (which then carries nothing else). Returns the exit
// status: `written` when all went well; 1, with one line on stderr, when an
// output could not be written or standard output cannot take the summary (a
// full disk, a closed pipe: SIGPIPE is ignored from here on).
int FinishRun(OutputSet& outputs, const std::string& summary, int written = 0);

// Puts a read-only /dev/null on each standard stream that is closed, so that
// no file opened later takes its number and a write to a closed standard
// output still fails.
void OccupyClosedStandardStreams();

}  // namespace vesk::tool
