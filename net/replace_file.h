// Writing a file so that it is either wholly the old one or wholly the new one.
//
// The bytes go to a temporary file beside the target, are flushed to the disk, and the
// temporary file is renamed over the target; then the directory is flushed too, so the
// rename survives a crash. A name that is a symbolic link is written through: the link stays
// and its final target is replaced. A target that exists and is not a regular file (a
// device, a FIFO, a socket, a directory) is refused, never replaced. An existing file keeps
// its permission bits (and, where the process may, its owner); a new one gets 0666 less the
// umask.
//
// Use:
//   CFileReplacement weights(path, bytes);   // throws CFileError; nothing replaced yet
//   CFileReplacement curve(csvPath, csv);    // every output written before any is replaced
//   weights.Commit(); curve.Commit();
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A file that could not be read or written: names the file and the reason.
class CFileError : public std::runtime_error {
public:
    CFileError(const std::string& path, const std::string& reason);
    const std::string& Path() const { return m_path; }
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_path;
    std::string m_reason;
};

// The file that writing to `name` must replace: `name` with every symbolic link followed
// (relative links from the link's own folder), up to the first part that does not exist.
// Throws CFileError for a loop of links.
std::string ResolveWriteTarget(const std::string& name);

// What kind of file `mode` is, for messages: "a FIFO", "a directory", "a character device"...
std::string FileKind(unsigned mode);

// Throws CFileError unless `name` could be replaced now: its target, if it exists, is a
// regular file, and a file can be created in the target's folder (one is created and
// removed again).
void CheckReplaceable(const std::string& name);

// A new version of a file, written and flushed but not yet in place.
class CFileReplacement {
public:
    // Writes `bytes` to a temporary file beside the target of `name`. Throws CFileError
    // (naming `name`) when the target is not a regular file or the data cannot be written;
    // nothing is left behind then.
    CFileReplacement(const std::string& name, std::string_view bytes);
    // Removes the temporary file unless Commit succeeded.
    ~CFileReplacement();
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Renames the new version over the target and flushes the folder. Throws CFileError if
    // the rename fails (the old file is then untouched and the temporary file removed).
    void Commit();

private:
    std::string m_name;    // as the caller gave it, for messages
    std::string m_target;  // the file replaced
    std::string m_temp;    // the new version; empty once renamed or removed
};
