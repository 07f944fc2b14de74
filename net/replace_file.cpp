#include "net/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit for a path lookup

std::string ErrnoText(int err)
{
    return std::strerror(err);
}

// Folder part of `name` ("." for a bare name).
std::string DirectoryOf(const std::string& name)
{
    const std::filesystem::path parent = std::filesystem::path(name).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Writes all of `data` to `fd`, retrying short writes.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The target's status; false when it does not exist (or cannot be looked at, which the
// creation of the temporary file then reports).
bool TargetStatus(const std::string& target, struct stat& info)
{
    return ::lstat(target.c_str(), &info) == 0;
}

void RefuseIfNotRegular(const std::string& name, const std::string& target)
{
    struct stat info {};
    if (TargetStatus(target, info) && !S_ISREG(info.st_mode)) {
        const std::string where = target == name ? "" : " ('" + target + "')";
        throw CFileError(name, "is " + FileKind(info.st_mode) + where +
                                   ", not a regular file: cannot replace it");
    }
}

// A new temporary file beside `target`: its descriptor, and its name in `temp`.
int CreateTemporary(const std::string& name, const std::string& target, std::string& temp)
{
    temp = DirectoryOf(target) + "/." + std::filesystem::path(target).filename().string() +
           ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw CFileError(name, "cannot create a file in '" + DirectoryOf(target) +
                                   "': " + ErrnoText(errno));
    return fd;
}

// Flushes the folder holding `target`, so that a rename in it is on the disk. Some file
// systems cannot flush a folder; the file itself is complete either way, so this is not an
// error.
void SyncDirectory(const std::string& target)
{
    const int fd = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

CFileError::CFileError(const std::string& path, const std::string& reason)
    : std::runtime_error("'" + path + "': " + reason), m_path(path), m_reason(reason)
{
}

std::string FileKind(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
    }
}

std::string ResolveWriteTarget(const std::string& name)
{
    std::string path = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        // st_size may be 0 (links under /proc) or stale: grow until the whole text fits.
        std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t n;
        while ((n = ::readlink(path.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<size_t>(n) >= link.size())
            link.resize(link.size() * 2);
        if (n < 0)
            return path;  // gone under us: the creation below reports what is wrong
        const std::string to(link.data(), static_cast<size_t>(n));
        path = !to.empty() && to.front() == '/' ? to : DirectoryOf(path) + "/" + to;
    }
    throw CFileError(name, ErrnoText(ELOOP));
}

void CheckReplaceable(const std::string& name)
{
    const std::string target = ResolveWriteTarget(name);
    RefuseIfNotRegular(name, target);
    std::string temp;
    const int fd = CreateTemporary(name, target, temp);
    ::close(fd);
    ::unlink(temp.c_str());
}

CFileReplacement::CFileReplacement(const std::string& name, std::string_view bytes)
    : m_name(name), m_target(ResolveWriteTarget(name))
{
    RefuseIfNotRegular(m_name, m_target);
    const int fd = CreateTemporary(m_name, m_target, m_temp);

    struct stat old {};
    if (TargetStatus(m_target, old) && S_ISREG(old.st_mode)) {
        // Only a privileged process may give the file away; otherwise it stays ours.
        [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
        ::fchmod(fd, old.st_mode & 07777);  // after fchown, which may clear set-id bits
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }

    const bool written = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int err = written ? errno : writeError;
        ::unlink(m_temp.c_str());
        m_temp.clear();
        throw CFileError(m_name, "cannot write: " + ErrnoText(err));
    }
}

CFileReplacement::~CFileReplacement()
{
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
}

void CFileReplacement::Commit()
{
    // The target may have changed since the check; rename itself refuses a directory.
    RefuseIfNotRegular(m_name, m_target);
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        const int err = errno;
        throw CFileError(m_name, "cannot replace the file: " + ErrnoText(err));
    }
    m_temp.clear();
    SyncDirectory(m_target);
}
